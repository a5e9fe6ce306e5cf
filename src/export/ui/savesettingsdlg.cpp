/*
 * Gathers the settings pages under one tab bar and moves their values from and to the caller's
 * data. Each page works on its own copies, filled in OnInitDialog and written back in done, which
 * also deletes the pages. The dialog itself keeps the palette page in step with the quality page
 * and shows one page at a time, with m_nShownTab naming the visible one.
 */
#include "export/ui/savesettingsdlg.h"

#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include "export/ui/gifanimpage.h"
#include "export/ui/palettepage.h"
#include "export/ui/qualitypage.h"
#include "framework/dialogunits.h"

namespace zent::ui {

namespace {
// The tab control's body: a tab-widget frame below the tab row.
class CTabCtrl : public QWidget {
public:
    explicit CTabCtrl(QWidget* parent) : QWidget(parent) {}
    QTabBar* m_pBar = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionTabWidgetFrame opt;
        opt.initFrom(this);
        // bottom() is the bar's last pixel row, so the frame overlaps the bar by one pixel: a bar
        // 24 high at 0 starts it at 23.
        int top = m_pBar ? m_pBar->geometry().bottom() : 0;
        opt.rect = QRect(0, top, width(), height() - top);
        if (m_pBar) opt.tabBarSize = m_pBar->sizeHint();
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
    }
};
}  // namespace

// data is not owned and must stay valid until done has written to it.
CSaveSettingsDlg::CSaveSettingsDlg(SettingsDialogData* data, QWidget* parent)
    : QDialog(parent), m_pData(data) {
    SetupDialog(this, QStringLiteral("保存画像の設定"), 235, 271);
    auto* ok = new QPushButton(QString::fromUtf8(kTextOk), this);
    ok->setObjectName(QStringLiteral("idc1"));
    PlaceDlu(ok, 118, 251, 50, 14);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8(kTextCancel), this);
    cancel->setObjectName(QStringLiteral("idc2"));
    PlaceDlu(cancel, 174, 251, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* tab = new CTabCtrl(this);
    tab->setObjectName(QStringLiteral("idc1015"));
    PlaceDlu(tab, 4, 5, 220, 239);
    m_pTab = tab;
    m_pTabBar = new QTabBar(tab);
    // The bar draws no base line of its own, as CTabCtrl paints the frame.
    m_pTabBar->setDrawBase(false);
    m_pTabBar->setFocusPolicy(Qt::TabFocus);
    tab->m_pBar = m_pTabBar;
    OnInitDialog();
}

CSaveSettingsDlg::~CSaveSettingsDlg() = default;

// For each page the copies go in before its own OnInitDialog, which reads them to set the
// controls. All pages start hidden; OnSelChange at the end shows the first.
void CSaveSettingsDlg::OnInitDialog() {
    m_pPalettePage = new CPalettePage(m_pTab);
    m_pPalettePage->m_model.CopyIn(*m_pData);
    m_pPalettePage->OnInitDialog();
    m_pPalettePage->hide();
    m_pGifAnimPage = new CGifAnimPage(m_pTab);
    m_pGifAnimPage->m_values.CopyIn(*m_pData);
    m_pGifAnimPage->OnInitDialog();
    m_pGifAnimPage->hide();
    m_pQualityPage = new CQualityPage(m_pTab);
    m_pQualityPage->CopyIn(*m_pData);
    m_pQualityPage->OnInitDialog();
    m_pQualityPage->hide();
    // One rule for what goes together: the palette page follows the quality
    // page's clip palette and "only what changed" as they are ticked.
    auto follow = [this] {
        m_pPalettePage->ApplyQualityChoices(m_pQualityPage->Check(kQualityClipPalette)->isChecked(),
                                           m_pQualityPage->Check(kQualityOptimize)->isChecked());
    };
    for (int choice : {kQualityClipPalette, kQualityOptimize})
        connect(m_pQualityPage->Check(choice), &QCheckBox::toggled, this, follow);
    // The boxes were ticked before the connections existed, so the rule is applied once by hand.
    follow();

    // Each page's caption becomes its tab (at most 50 characters).
    for (int i = 0; i < 3; ++i) m_pTabBar->insertTab(i, Page(i)->windowTitle().left(50));
    m_pTabBar->setGeometry(0, 0, m_pTab->width(), m_pTabBar->sizeHint().height());
    m_pTabBar->setCurrentIndex(0);
    // Connected after the tabs are in, so that building them switches no page. The signal comes
    // when the current index has already changed; OnSelChanging therefore finds the old page
    // through m_nShownTab.
    connect(m_pTabBar, &QTabBar::currentChanged, this, [this](int) {
        OnSelChanging();
        OnSelChange();
    });
    OnSelChange();
}

QWidget* CSaveSettingsDlg::Page(int index) const {
    switch (index) {
    case 0: return m_pPalettePage;
    case 1: return m_pGifAnimPage;
    case 2: return m_pQualityPage;
    default: return nullptr;
    }
}

void CSaveSettingsDlg::OnSelChanging() {
    if (m_nShownTab >= 0 && Page(m_nShownTab)) Page(m_nShownTab)->hide();
}

void CSaveSettingsDlg::OnSelChange() {
    int index = m_pTabBar->currentIndex();
    QWidget* page = Page(index);
    if (!page) return;
    // Below and right of the first tab's item, in the tab control's coordinates.
    QRect item = m_pTabBar->tabRect(0).translated(m_pTabBar->pos());
    // If the first tab is 24 high and sits at 0,0, the page goes to 5,29. The first tab is used
    // for every page, so they all share one place.
    page->move(item.left() + 5, item.top() + item.height() + 5);
    page->show();
    page->setFocus();
    m_nShownTab = index;
}

// Both accept and reject come through here. The pages exist only until the first call that gets
// past the check below; the null tests let a later call skip them.
void CSaveSettingsDlg::done(int result) {
    // The order of the tests matters: ReadFocusedEdit can change values, so this check calls it
    // only for OK with a from-to range.
    if (m_pGifAnimPage && result == QDialog::Accepted && m_pGifAnimPage->m_values.m_nFrameRange == kFrameRangeFromTo &&
        m_pGifAnimPage->ReadFocusedEdit()) {
        // OK with an end frame typed before the start: the end is corrected
        // as on leaving the edit, and the dialog stays so that it is seen.
        m_pTabBar->setCurrentIndex(1);
        // Returning without QDialog::done keeps the dialog open and the pages alive.
        return;
    }
    if (m_pGifAnimPage) {
        // A number still being typed is taken in before the values are copied out.
        m_pGifAnimPage->ReadFocusedEdit();
        m_pGifAnimPage->m_values.CopyOut(*m_pData);
    }
    if (m_pPalettePage) m_pPalettePage->m_model.CopyOut(*m_pData);
    if (m_pQualityPage) m_pQualityPage->CopyOut(*m_pData);
    delete m_pPalettePage;
    delete m_pGifAnimPage;
    delete m_pQualityPage;
    m_pPalettePage = nullptr;
    m_pGifAnimPage = nullptr;
    m_pQualityPage = nullptr;
    // With no page left, a late tab change finds nothing to hide, and Page() gives null for each
    // index.
    m_nShownTab = -1;
    // Comes last, so that the data is complete when the dialog's finished signal goes out.
    QDialog::done(result);
}

}  // namespace zent::ui
