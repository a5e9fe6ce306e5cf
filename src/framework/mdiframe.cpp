#include "framework/mdiframe.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QToolBar>
#include <QUrl>

#include "framework/commandui.h"
#include "framework/recentfiles.h"
#include "framework/resources.h"
#include "res/resource.h"

namespace zent::ui {

namespace {
constexpr int kIdleIntervalMs = 150;
constexpr int kMruFirst = zent::id::ID_FILE_MRU_FILE1;
bool IsMruId(int id) { return id >= kMruFirst && id < kMruFirst + 16; }

// A file name in a menu: every '&' doubled so that it shows as itself and
// does not mark the next letter as the item's key.
QString MenuText(const QString& name) {
    QString s = name;
    return s.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The height of a window's title bar: the step between cascaded windows.
int TitleBarHeight(const QMdiSubWindow* sub) {
    QStyleOptionTitleBar opt;
    opt.initFrom(sub);
    opt.titleBarFlags = sub->windowFlags();
    opt.titleBarState = int(sub->windowState());
    return sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub);
}

// Cascade position k: k title bars down and right of the top left; back to
// the top left when the title bar would leave the client area there. A
// window larger than the rest of the area still steps (the scroll bars
// reach it) rather than hide the title of the one below it. Cascading and
// new windows share this rule.
QPoint CascadePosition(int& k, const QSize& area, int step) {
    QPoint at(k * step, k * step);
    if (k > 0 && (at.x() + step > area.width() || at.y() + step > area.height())) {
        k = 0;
        at = QPoint(0, 0);
    }
    return at;
}
}  // namespace

CMDIFrameBase::CMDIFrameBase(QWidget* parent)
    : QMainWindow(parent), m_pMdiArea(new QMdiArea(this)), m_router([this] { return Chain(); }),
      m_pPromptPane(new QLabel(this)) {
    setCentralWidget(m_pMdiArea);
    // Windows that reach past the client area can be scrolled to.
    m_pMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdiArea->setBackground(palette().brush(QPalette::Dark));
    statusBar()->addWidget(m_pPromptPane, 1);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        OnActiveChildChanged(sub);
    });
    connect(&m_idleTimer, &QTimer::timeout, this, &CMDIFrameBase::OnIdle);
    m_idleTimer.start(kIdleIntervalMs);
    setAcceptDrops(true);
}

CMDIFrameBase::~CMDIFrameBase() {
    // The derived frame is gone: no more activation or idle calls into it.
    m_idleTimer.stop();
    disconnect(m_pMdiArea, nullptr, this, nullptr);
}

// The current child even while the main window itself is not active.
QMdiSubWindow* CMDIFrameBase::ActiveSubWindow() const { return m_pMdiArea->currentSubWindow(); }

std::vector<CCmdTarget*> CMDIFrameBase::Chain() const {
    std::vector<CCmdTarget*> chain = ActiveTargets();
    chain.push_back(const_cast<CMDIFrameBase*>(this));
    chain.push_back(m_pAppTarget);
    return chain;
}

void CMDIFrameBase::SetMenuId(int menuId) {
    if (menuId == m_nMenuId) return;
    m_nMenuId = menuId;
    const QList<QMenu*> menus = BuildMenuBar(menuBar(), menuId, [this](int id) { ExecuteCommand(id); });
    for (QMenu* m : menus) {
        connect(m, &QMenu::aboutToShow, this, [this, m] { OnMenuAboutToShow(m); });
    }
    // Menus are kept current even before one is opened.
    for (QMenu* m : menus) OnMenuAboutToShow(m);
}

void CMDIFrameBase::OnMenuAboutToShow(QMenu* menu) {
    FillRecentFiles(menu);
    FillWindowList(menu);
    QList<QAction*> own;
    for (QAction* a : menu->actions())
        if (!a->menu()) own << a;
    UpdateActions(own, m_router);
}

// The recent files take the place of the "最新のﾌｧｲﾙ" placeholder; with no
// files the greyed placeholder stays.
void CMDIFrameBase::FillRecentFiles(QMenu* menu) {
    QList<QAction*> acts = menu->actions();
    int at = -1;
    for (int i = 0; i < acts.size(); ++i) {
        if (!IsMruId(ActionId(acts[i]))) continue;
        if (at < 0) at = i;
        menu->removeAction(acts[i]);
        acts[i]->deleteLater();
    }
    if (at < 0) return;
    QAction* before = nullptr;
    QList<QAction*> rest = menu->actions();
    if (at < rest.size()) before = rest[at];
    auto add = [&](int id, const QString& text) {
        auto* a = new QAction(text, menu);
        a->setProperty("zentCommandId", id);
        a->setStatusTip(QString::fromStdString(CommandPrompt(id)));
        connect(a, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
        menu->insertAction(before, a);
    };
    const std::vector<std::string> none;
    const std::vector<std::string>& files = m_pRecentFiles ? m_pRecentFiles->Entries() : none;
    if (files.empty()) {
        add(kMruFirst, QString::fromUtf8("最新のﾌｧｲﾙ"));
        return;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        QString path = QString::fromStdString(files[i]);
        add(kMruFirst + int(i), QStringLiteral("&%1 %2").arg(i + 1).arg(MenuText(path)));
    }
}

// The Window menu lists the open document windows after its own items, the
// active one checked.
void CMDIFrameBase::FillWindowList(QMenu* menu) {
    bool isWindowMenu = false;
    for (QAction* a : menu->actions()) {
        if (a->property("zentWindowItem").toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        } else if (ActionId(a) == zent::id::ID_WINDOW_CASCADE) {
            isWindowMenu = true;
        }
    }
    if (!isWindowMenu) return;
    const QList<QMdiSubWindow*> subs = m_pMdiArea->subWindowList();
    if (subs.isEmpty()) return;
    QAction* sep = menu->addSeparator();
    sep->setProperty("zentWindowItem", true);
    for (int i = 0; i < subs.size(); ++i) {
        QMdiSubWindow* sub = subs[i];
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(MenuText(sub->windowTitle())));
        a->setProperty("zentWindowItem", true);
        a->setStatusTip(QString::fromStdString(CommandPrompt(zent::id::IDS_MDICHILD)));
        // Only the active entry is checkable: the others show no empty box.
        if (sub == ActiveSubWindow()) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        connect(a, &QAction::triggered, this, [this, sub] {
            if (!m_pMdiArea->subWindowList().contains(sub)) return;
            if (sub->isMinimized()) sub->showNormal();
            m_pMdiArea->setActiveSubWindow(sub);
        });
    }
}

void CMDIFrameBase::OnIdle() {
    for (QToolBar* bar : findChildren<QToolBar*>()) UpdateActions(bar->actions(), m_router);
    if (m_pPromptPane->text().isEmpty() && !m_strIdle.isEmpty()) m_pPromptPane->setText(m_strIdle);
    OnIdleUpdate();
}

void CMDIFrameBase::OnActiveChildChanged(QMdiSubWindow*) { UpdateTitle(); }

void CMDIFrameBase::UpdateTitle() {
    QString title = QString::fromStdString(LoadString(zent::id::IDR_MAINFRAME));
    // A maximised child's name as Qt's own maximised form gives it (" -
    // [name]"), which Qt then leaves alone: the name shows once.
    if (QMdiSubWindow* sub = ActiveSubWindow())
        title += sub->isMaximized() ? QStringLiteral(" - [%1]").arg(sub->windowTitle())
                                    : QStringLiteral(" - ") + sub->windowTitle();
    setWindowTitle(title);
}

void CMDIFrameBase::CascadeWindows() {
    // Each window keeps its size and moves one title bar below and right of
    // the one behind it; the front window ends lowest, all titles in sight.
    // Back to the top left only when a title bar would leave the client area:
    // a window wider or taller than the rest of the area still steps (the
    // scroll bars reach it) instead of hiding the title below it.
    const QSize area = m_pMdiArea->viewport()->size();
    int k = 0;
    for (QMdiSubWindow* s : m_pMdiArea->subWindowList(QMdiArea::StackingOrder)) {
        if (!s->isVisible() || s->isMinimized()) continue;
        if (s->isMaximized()) s->showNormal();
        const int step = TitleBarHeight(s);
        s->move(CascadePosition(k, area, step));
        ++k;
    }
}

void CMDIFrameBase::PlaceNewChild(QMdiSubWindow* sub) {
    bool alone = true;
    for (QMdiSubWindow* s : m_pMdiArea->subWindowList())
        if (s != sub) alone = false;
    if (alone) m_nNextCascade = 0;
    // The next cascade position whose top left no other window takes (so
    // that no window opens exactly over another's title).
    const QSize area = m_pMdiArea->viewport()->size();
    const int step = TitleBarHeight(sub);
    int k = m_nNextCascade;
    QPoint at = CascadePosition(k, area, step);
    for (int tries = 0; tries < 64; ++tries) {
        bool taken = false;
        for (QMdiSubWindow* s : m_pMdiArea->subWindowList())
            if (s != sub && s->isVisible() && !s->isMinimized() && s->pos() == at) taken = true;
        if (!taken) break;
        ++k;
        at = CascadePosition(k, area, step);
    }
    sub->move(at);
    m_nNextCascade = k + 1;
    // The title follows the child's maximised state (shown once, not twice).
    connect(sub, &QMdiSubWindow::windowStateChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { UpdateTitle(); }); });
}

void CMDIFrameBase::TileWindows() {
    // One above another, each as wide as the client area.
    QList<QMdiSubWindow*> subs;
    for (QMdiSubWindow* s : m_pMdiArea->subWindowList())
        if (s->isVisible() && !s->isMinimized()) subs << s;
    if (subs.isEmpty()) return;
    QRect area = m_pMdiArea->viewport()->rect();
    int n = int(subs.size());
    int h = area.height() / n;
    for (int i = 0; i < n; ++i) {
        if (subs[i]->isMaximized()) subs[i]->showNormal();
        subs[i]->setGeometry(0, i * h, area.width(), i == n - 1 ? area.height() - i * h : h);
    }
}

void CMDIFrameBase::ArrangeIcons() {
    // Minimised windows in a row along the bottom edge, left to right.
    QRect area = m_pMdiArea->viewport()->rect();
    int x = 0, y = area.bottom() + 1;
    for (QMdiSubWindow* s : m_pMdiArea->subWindowList()) {
        if (!s->isMinimized()) continue;
        QSize sz = s->size();
        if (x > 0 && x + sz.width() > area.width()) {
            x = 0;
            y -= sz.height();
        }
        s->move(x, y - sz.height());
        x += sz.width();
    }
}

bool CMDIFrameBase::OnCommand(int id) {
    using namespace zent::id;
    switch (id) {
    case ID_VIEW_STATUS_BAR: statusBar()->setVisible(!statusBar()->isVisible()); return true;
    case ID_WINDOW_CASCADE: CascadeWindows(); return true;
    case ID_WINDOW_TILE_HORZ: TileWindows(); return true;
    case ID_WINDOW_ARRANGE: ArrangeIcons(); return true;
    default: return false;
    }
}

bool CMDIFrameBase::OnUpdateCommand(int id, CmdUI& ui) {
    using namespace zent::id;
    switch (id) {
    case ID_VIEW_STATUS_BAR: ui.checked = statusBar()->isVisible(); return true;
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE_HORZ:
    case ID_WINDOW_ARRANGE: ui.enabled = ActiveSubWindow() != nullptr; return true;
    default: return false;
    }
}

void CMDIFrameBase::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void CMDIFrameBase::dropEvent(QDropEvent* e) {
    if (DropFiles(e->mimeData())) e->acceptProposedAction();
}

bool CMDIFrameBase::DropFiles(const QMimeData* mime) {
    QStringList paths;
    if (mime)
        for (const QUrl& u : mime->urls())
            if (u.isLocalFile()) paths << u.toLocalFile();
    if (paths.isEmpty()) return false;
    activateWindow();
    emit filesDropped(paths);
    return true;
}

}  // namespace zent::ui
