/*
 * Builds the toolbars and status panes of the main window and keeps them, the menu and the title
 * in step with the active document window. OnCreate must succeed before the window is used; its
 * bars and accelerators all feed ExecuteCommand. Idle updates and changes of the active child both
 * go through SyncMenu, which picks the menu. The window's place is read from the profile at
 * start-up, corrected against the screen once shown, and written back on close.
 */
#include "app/mainframe.h"

#include <QCloseEvent>
#include <algorithm>
#include <QLabel>
#include <QGuiApplication>
#include <QMdiArea>
#include <QScreen>
#include <QSettings>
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
    // The list is a copy, so deleting a window, which takes it out of the MDI area, does not
    // disturb the loop.
    const QList<QMdiSubWindow*> subs = MdiArea()->subWindowList();
    for (QMdiSubWindow* s : subs) delete s;
}

QLabel* CMainFrame::MakePane(int stringId) {
    auto* pane = new QLabel(this);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // As wide as the pane's string, plus the pane's own border.
    const QString sample = QString::fromStdString(LoadString(stringId));
    // The frame and margin count on both sides, plus 6 pixels: a frame width of 1 and a margin of
    // 0 add 2 + 0 + 6 = 8.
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
    // A bar without actions counts as a failed build; InitInstance then ends the program with exit
    // code 1.
    if (m_wndToolBar->actions().isEmpty() || m_wndPlayBar->actions().isEmpty()) return false;

    m_wndStatusBar = statusBar();
    m_pFramePane = MakePane(zent::id::ID_INDICATOR_FRAME);
    m_pSizePane = MakePane(zent::id::ID_INDICATOR_SIZE);
    m_wndStatusBar->addPermanentWidget(m_pFramePane);
    m_wndStatusBar->addPermanentWidget(m_pSizePane);
    // The panes start blank but keep the fixed width measured from their strings.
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
    // A new window is large enough for both bars in one row (as the screen allows).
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

// Without an active document window the list is empty. The pointers are borrowed from the child
// frame and must not outlive it.
std::vector<CCmdTarget*> CMainFrame::ActiveTargets() const {
    CChildFrame* c = ActiveChild();
    if (!c) return {};
    return {c->View(), c->DocumentTarget(), c};
}

void CMainFrame::OnViewToolBar() {
    if (!m_wndToolBar || !m_wndPlayBar) return;
    // The main bar alone decides for both: if it is hidden while the playback bar shows, both
    // become visible.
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

// Without an active view both strings stay empty, which blanks the panes; a label is touched only
// when its text differs.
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

// When document windows exist but none is active, neither branch runs and the menu stays as it
// was.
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
    // The call is queued because destroyed is emitted from inside the child's destructor; by the
    // time the event loop runs it, the window is gone and Children() no longer finds it.
    connect(child, &QObject::destroyed, this, [this] {
        SyncMenu();
        UpdateTitle();
    }, Qt::QueuedConnection);
}

namespace {
const QString kPlaceKey = QStringLiteral("Main Window/Place");  // the geometry inside the frame, when not maximised
const QString kMaximizedKey = QStringLiteral("Main Window/Maximized");
QSettings Profile() { return QSettings(QStringLiteral("Quorvane"), QStringLiteral("Zent")); }
}  // namespace

// A saved place is applied without checking it against the screen, so the caller runs FitOnScreen
// once the window is shown. With nothing stored, toRect() gives an invalid rectangle and the
// first-run size is used.
void CMainFrame::RestorePlacement() {
    const QRect saved = Profile().value(kPlaceKey).toRect();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    if (saved.isValid()) {
        setGeometry(saved);
        // The normal geometry is set before the maximised state, so the window has a place to
        // return to.
        if (Profile().value(kMaximizedKey).toBool()) setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        // Three quarters of the screen, large enough for both bars in one
        // row where the screen allows, with room left for the frame.
        const QSize want(area.width() * 3 / 4, area.height() * 3 / 4);
        // On an 800 x 600 area, three quarters is 600 x 450 and the minimum is 720 x 540 (nine
        // tenths, below 760 x 560), so the window becomes 720 x 540. A 1024 x 768 area gives 768 x
        // 576.
        resize(want.expandedTo(QSize(std::min(760, area.width() * 9 / 10), std::min(560, area.height() * 9 / 10))));
        move(area.center() - rect().center());
    }
}

void CMainFrame::FitOnScreen() {
    if (isMaximized() || isMinimized()) return;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // On a smaller screen than last time (or at a larger scale): within its
    // available area, frame and status bar in sight.
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry(), inner = geometry();
    // A window that already fits is left alone, so InitInstance can call this again after the
    // window manager has added its frame.
    if (area.contains(frame)) return;
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    // setGeometry works without the frame, so the available area is reduced by the frame's
    // thickness on each side first.
    const QRect room = area.marginsRemoved(margins);
    QRect r(inner.topLeft(), inner.size().boundedTo(room.size()));
    // QRect::right() is left + width - 1, hence the + 1. With room from 0 to 999 and a width of
    // 640, the largest left is 360, so a window at 500 moves there. std::max keeps the upper bound
    // from falling below the lower one, as std::clamp requires.
    r.moveLeft(std::clamp(r.left(), room.left(), std::max(room.left(), room.right() + 1 - r.width())));
    r.moveTop(std::clamp(r.top(), room.top(), std::max(room.top(), room.bottom() + 1 - r.height())));
    setGeometry(r);
}

void CMainFrame::SavePlacement() const {
    // The place to come back to from maximised too.
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    QSettings profile = Profile();
    // An invalid rectangle leaves the place stored earlier untouched.
    if (normal.isValid()) profile.setValue(kPlaceKey, normal);
    profile.setValue(kMaximizedKey, isMaximized());
}

// The place is saved while the window is still open. The closing signal comes after the documents
// were told to close; the application answers it by closing the help window and writing the
// recent-file list.
void CMainFrame::closeEvent(QCloseEvent* e) {
    SavePlacement();
    MdiArea()->closeAllSubWindows();
    emit closing();
    e->accept();
}

}  // namespace zent::ui
