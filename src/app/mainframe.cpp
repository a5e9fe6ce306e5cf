#include "app/mainframe.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QStatusBar>
#include <QToolBar>

#include "app/childframe.h"
#include "framework/commandui.h"
#include "framework/doctemplate.h"
#include "framework/resources.h"
#include "res/resource.h"
#include "views/ui/viewwidget.h"

namespace zent::ui {

CMainFrame::CMainFrame(QWidget* parent) : CMDIFrameBase(parent) {
    setWindowTitle(QString::fromStdString(LoadString(zent::id::IDR_MAINFRAME)));
    SetIdleText(QString::fromStdString(LoadString(57345)));
}

CMainFrame::~CMainFrame() {
    // Documents close while the frame is still whole.
    disconnect(MdiArea(), nullptr, this, nullptr);
    const QList<QMdiSubWindow*> subs = MdiArea()->subWindowList();
    for (QMdiSubWindow* s : subs) delete s;
}

QLabel* CMainFrame::MakePane(int stringId) {
    auto* pane = new QLabel(this);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // As wide as the pane's string, plus the pane's own border.
    const QString sample = QString::fromStdString(LoadString(stringId));
    const int margin = 2 * pane->frameWidth() + 2 * pane->margin() + 6;
    pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(sample) + margin);
    return pane;
}

bool CMainFrame::OnCreate() {
    auto sink = [this](int id) { ExecuteCommand(id); };
    m_wndToolBar = new QToolBar(QStringLiteral("ﾂｰﾙ ﾊﾞｰ"), this);
    m_wndToolBar->setObjectName(QStringLiteral("toolbar130"));
    BuildToolBar(m_wndToolBar, zent::id::IDR_TOOLBAR, sink);
    m_wndPlayBar = new QToolBar(QStringLiteral("再生"), this);
    m_wndPlayBar->setObjectName(QStringLiteral("toolbar129"));
    BuildToolBar(m_wndPlayBar, zent::id::IDR_PLAYBAR, sink);
    if (m_wndToolBar->actions().isEmpty() || m_wndPlayBar->actions().isEmpty()) return false;

    m_wndStatusBar = statusBar();
    m_pFramePane = MakePane(zent::id::ID_INDICATOR_FRAME);
    m_pSizePane = MakePane(zent::id::ID_INDICATOR_SIZE);
    m_wndStatusBar->addPermanentWidget(m_pFramePane);
    m_wndStatusBar->addPermanentWidget(m_pSizePane);
    PromptPane()->clear();
    m_pFramePane->clear();
    m_pSizePane->clear();

    for (QToolBar* bar : {m_wndToolBar, m_wndPlayBar}) {
        bar->setFloatable(true);
        bar->setMovable(true);
        bar->setAllowedAreas(Qt::AllToolBarAreas);
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    // Same top row: the playback bar directly right of the main bar.
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    addToolBar(Qt::TopToolBarArea, m_wndPlayBar);

    SetMenuId(zent::id::IDR_MAINFRAME);
    AddAccelerators(this, sink);
    // A new window is large enough for both bars in one row.
    resize(sizeHint().expandedTo(QSize(760, 560)));
    return true;
}

CChildFrame* CMainFrame::ActiveChild() const { return qobject_cast<CChildFrame*>(ActiveSubWindow()); }

QList<CChildFrame*> CMainFrame::Children() const {
    QList<CChildFrame*> out;
    for (QMdiSubWindow* s : MdiArea()->subWindowList())
        if (auto* c = qobject_cast<CChildFrame*>(s)) out << c;
    return out;
}

std::vector<CCmdTarget*> CMainFrame::ActiveTargets() const {
    CChildFrame* c = ActiveChild();
    if (!c) return {};
    return {c->View(), c->DocumentTarget(), c};
}

void CMainFrame::OnViewToolBar() {
    if (!m_wndToolBar || !m_wndPlayBar) return;
    const bool v = !m_wndToolBar->isVisible();
    m_wndToolBar->setVisible(v);
    m_wndPlayBar->setVisible(v);
}

bool CMainFrame::OnCommand(int id) {
    if (id == zent::id::ID_VIEW_TOOLBAR) {
        OnViewToolBar();
        return true;
    }
    return CMDIFrameBase::OnCommand(id);
}

bool CMainFrame::OnUpdateCommand(int id, CmdUI& ui) {
    switch (id) {
    case zent::id::ID_VIEW_TOOLBAR:
        ui.enabled = true;
        ui.checked = m_wndToolBar && m_wndToolBar->isVisible();
        return true;
    case zent::id::ID_INDICATOR_FRAME:
    case zent::id::ID_INDICATOR_SIZE:
        // Blank panes when no view answers.
        ui.enabled = true;
        return true;
    default: return CMDIFrameBase::OnUpdateCommand(id, ui);
    }
}

void CMainFrame::OnIdleUpdate() {
    SyncMenu();
    CChildFrame* c = ActiveChild();
    QString frame, size;
    if (c && c->View()) {
        frame = QString::fromStdString(c->View()->Core().FramePaneText());
        size = QString::fromStdString(c->View()->Core().SizePaneText());
    }
    if (m_pFramePane && m_pFramePane->text() != frame) m_pFramePane->setText(frame);
    if (m_pSizePane && m_pSizePane->text() != size) m_pSizePane->setText(size);
}

void CMainFrame::SyncMenu() {
    // The active document's menu; the main menu once no document window is left.
    if (CChildFrame* c = ActiveChild())
        SetMenuId(c->Template().ResourceId());
    else if (Children().isEmpty())
        SetMenuId(zent::id::IDR_MAINFRAME);
}

void CMainFrame::OnActiveChildChanged(QMdiSubWindow* sub) {
    SyncMenu();
    CMDIFrameBase::OnActiveChildChanged(sub);
}

void CMainFrame::AddChild(CChildFrame* child) {
    MdiArea()->addSubWindow(child);
    connect(child, &QObject::destroyed, this, [this] {
        SyncMenu();
        UpdateTitle();
    }, Qt::QueuedConnection);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    MdiArea()->closeAllSubWindows();
    emit closing();
    e->accept();
}

}  // namespace zent::ui
