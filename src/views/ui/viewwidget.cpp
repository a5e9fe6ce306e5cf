#include "views/ui/viewwidget.h"

#include <QAbstractSlider>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>
#include <QLayout>
#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>

#include "export/exportsettings.h"
#include "export/ui/saveimage.h"
#include "framework/mdiframe.h"
#include "framework/resources.h"
#include "res/resource.h"

namespace zent::ui {

// The client area: paints the Canvas through a QImage that wraps its pixels.
class CViewClient : public QWidget {
public:
    CViewClient(Canvas& canvas, CViewWidget& view) : QWidget(&view), m_canvas(canvas), m_view(view) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
    }
    bool InPaint() const { return m_bInPaint; }

protected:
    void paintEvent(QPaintEvent* e) override {
        // The paint cycle draws the current frame afresh, then shows the surface.
        m_bInPaint = true;
        m_view.Core().DrawFrame();
        m_bInPaint = false;
        QPainter p(this);
        if (m_canvas.Width() > 0 && m_canvas.Height() > 0) {
            const QImage img(reinterpret_cast<const uchar*>(m_canvas.Pixels()), m_canvas.Width(),
                             m_canvas.Height(), m_canvas.Width() * 4, QImage::Format_RGB32);
            p.drawImage(QPoint(0, 0), img);
        }
        // Whatever the surface does not cover gets the window background.
        QRegion rest = QRegion(e->rect()) - QRegion(0, 0, m_canvas.Width(), m_canvas.Height());
        for (const QRect& r : rest) p.fillRect(r, Qt::white);
    }

private:
    Canvas& m_canvas;
    CViewWidget& m_view;
    bool m_bInPaint = false;
};

CViewWidget::CViewWidget(CDocumentBase& doc, QWidget* parent)
    : QWidget(parent), m_pClient(new CViewClient(m_canvas, *this)),
      m_pScrollBar(new QScrollBar(Qt::Horizontal, this)) {
    m_pCore = std::make_unique<CViewCore>(doc, *this);
    m_pScrollBar->hide();
    m_pScrollBar->setPageStep(10);
    m_pScrollBar->setSingleStep(1);
    // Qt's own menu of the bar ("Scroll here" and the rest) would move the
    // bar without the view's scroll handling: the bar has none.
    m_pScrollBar->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_pScrollBar, &QAbstractSlider::actionTriggered, this, &CViewWidget::OnScrollAction);
    // The wheel over the picture and over the bar steps frames.
    m_pClient->installEventFilter(this);
    m_pScrollBar->installEventFilter(this);
    connect(m_pScrollBar, &QAbstractSlider::sliderReleased, this, [this] {
        m_pCore->OnHScroll(zent::id::SB_THUMBPOSITION, m_pScrollBar->sliderPosition());
        m_pCore->OnHScroll(zent::id::SB_ENDSCROLL, 0);
    });
    setFocusPolicy(Qt::StrongFocus);
}

CViewWidget::~CViewWidget() {
    for (auto& [id, qtId] : m_timers) killTimer(qtId);
    m_timers.clear();
    // The behaviour goes before the window it talks to.
    m_pCore.reset();
}

QWidget* CViewWidget::ClientWidget() const { return m_pClient; }

void CViewWidget::OnInitialUpdate() { m_pCore->OnInitialUpdate(); }

void CViewWidget::LayoutChildren() {
    const int sbh = m_bScrollShown ? m_pScrollBar->sizeHint().height() : 0;
    const int ch = std::max(0, height() - sbh);
    m_pClient->setGeometry(0, 0, width(), ch);
    if (m_bScrollShown) m_pScrollBar->setGeometry(0, ch, width(), sbh);
}

void CViewWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const QSize before = m_pClient->size();
    LayoutChildren();
    if (m_pClient->size() != before) {
        GetCanvas();
        m_pCore->OnSize();
        m_pClient->update();
    }
}

RECT CViewWidget::GetClientRect() const {
    const int sbh = m_bScrollShown ? m_pScrollBar->sizeHint().height() : 0;
    return RECT{0, 0, width(), std::max(0, height() - sbh)};
}

Canvas& CViewWidget::GetCanvas() {
    const RECT rc = GetClientRect();
    const int w = rc.right - rc.left + 1, h = rc.bottom - rc.top + 1;
    if (m_canvas.Width() < w || m_canvas.Height() < h)
        m_canvas.Resize(std::max(w, m_canvas.Width()), std::max(h, m_canvas.Height()));
    return m_canvas;
}

void CViewWidget::SetScrollRange(int min, int max) {
    // An empty range (one frame) hides the bar, as the platform does.
    const bool show = max > min;
    m_pScrollBar->setRange(min, std::max(min, max));
    if (show != m_bScrollShown) {
        m_bScrollShown = show;
        m_pScrollBar->setVisible(show);
        LayoutChildren();
    }
}

void CViewWidget::SetScrollPos(int pos) { m_pScrollBar->setValue(pos); }
int CViewWidget::GetScrollPos() const { return m_pScrollBar->value(); }

void CViewWidget::SetTimer(int id, int ms) {
    KillTimer(id);
    m_timers[id] = startTimer(std::max(ms, 1), Qt::PreciseTimer);
}

void CViewWidget::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CViewWidget::timerEvent(QTimerEvent* e) {
    for (const auto& [id, qtId] : m_timers)
        if (qtId == e->timerId()) {
            const int viewId = id;
            m_pCore->OnTimer(viewId);
            return;
        }
    QWidget::timerEvent(e);
}

void CViewWidget::UpdateWindow() {
    // While painting, the surface is shown by that paint itself.
    if (!m_pClient->InPaint()) m_pClient->update();
}

void CViewWidget::OnFrameChanged() {
    // The status panes show the frame on screen: the main frame's idle
    // update runs now, not at its next timer tick.
    if (auto* frame = qobject_cast<CMDIFrameBase*>(window())) frame->OnIdle();
}

QMdiSubWindow* CViewWidget::SubWindow() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) return sub;
    return nullptr;
}

void CViewWidget::ResizeClient(int w, int h) {
    QMdiSubWindow* sub = SubWindow();
    const int sbh = m_bScrollShown ? m_pScrollBar->sizeHint().height() : 0;
    const QSize want(w, h + sbh);  // the view: client area plus scroll bar
    if (!sub) {
        resize(want);
        return;
    }
    if (sub->isMaximized() || sub->isMinimized()) sub->showNormal();
    // A hidden window does not lay out its contents, so the frame is shown
    // first; then it is sized by what its borders and caption really take.
    if (!sub->isVisible()) sub->show();
    if (!sub->isVisible()) {
        // The main window is not shown yet (a file named at start-up): the
        // size is applied once the view becomes visible.
        m_pendingClient = QSize(w, h);
        return;
    }
    m_pendingClient = QSize();
    for (int pass = 0; pass < 3; ++pass) {
        if (sub->layout()) sub->layout()->activate();
        const QSize delta = want - size();
        if (delta.isNull()) break;
        sub->resize(sub->size() + delta);
    }
}

void CViewWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (m_pendingClient.isValid()) ResizeClient(m_pendingClient.width(), m_pendingClient.height());
}

void CViewWidget::ShowPrompt(int id) {
    if (auto* frame = qobject_cast<CMDIFrameBase*>(window()))
        frame->PromptPane()->setText(QString::fromStdString(CommandPrompt(id)));
}

void CViewWidget::keyPressEvent(QKeyEvent* e) {
    using namespace zent::id;
    CViewCore& core = *m_pCore;
    const int last = core.GetDocument().m_nFrameCount - 1;
    int prompt = 0;
    switch (e->key()) {
    case Qt::Key_Space: {
        const int id = core.m_bPlaying == 1 ? ID_STOP : ID_PLAY;
        CmdUI ui;
        if (core.OnUpdateCommand(id, ui) && ui.enabled && !SaveLoopRunning(core) && core.OnCommand(id)) prompt = id;
        break;
    }
    case Qt::Key_Left: if (core.StepExact(-1)) prompt = ID_PREV_FRAME; break;
    case Qt::Key_Right: if (core.StepExact(1)) prompt = ID_NEXT_FRAME; break;
    case Qt::Key_Home: if (core.ShowExact(0)) prompt = ID_FIRST_FRAME; break;
    case Qt::Key_End: if (core.ShowExact(last)) prompt = ID_LAST_FRAME; break;
    case Qt::Key_Plus: case Qt::Key_Equal: prompt = core.ZoomStep(1); break;
    case Qt::Key_Minus: prompt = core.ZoomStep(-1); break;
    default: QWidget::keyPressEvent(e); return;
    }
    if (prompt) ShowPrompt(prompt);
    e->accept();
}

bool CViewWidget::OnWheel(QWheelEvent* e) {
    using namespace zent::id;
    // A notch is 120; finer wheels add up to one.
    m_nWheelRest += e->angleDelta().y();
    const int notches = m_nWheelRest / 120;
    m_nWheelRest -= notches * 120;
    if (notches == 0) return true;
    int prompt = 0;
    if (e->modifiers() & Qt::ControlModifier) {
        for (int i = 0; i < std::abs(notches); ++i)
            if (const int id = m_pCore->ZoomStep(notches > 0 ? 1 : -1)) prompt = id;
    } else if (m_pCore->StepExact(-notches)) {  // the wheel turned toward the user goes on
        prompt = notches < 0 ? ID_NEXT_FRAME : ID_PREV_FRAME;
    }
    if (prompt) ShowPrompt(prompt);
    return true;
}

void CViewWidget::wheelEvent(QWheelEvent* e) {
    OnWheel(e);
    e->accept();
}

bool CViewWidget::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == m_pScrollBar || watched == m_pClient) && e->type() == QEvent::Wheel)
        return OnWheel(static_cast<QWheelEvent*>(e));
    return QWidget::eventFilter(watched, e);
}

bool CViewWidget::OnCommand(int id) {
    if (OnOwnCommand(id)) return true;
    if (id == zent::id::ID_SAVE_SETTINGS) {
        EditSettings();
        return true;
    }
    if (id == zent::id::ID_SAVE_IMAGE) {
        SaveImage();
        return true;
    }
    return m_pCore->OnCommand(id);
}

bool CViewWidget::OnUpdateCommand(int id, CmdUI& ui) {
    if (OnOwnUpdate(id, ui)) return true;
    return m_pCore->OnUpdateCommand(id, ui);
}

void CViewWidget::EditSettings() {
    Canvas& dc = GetCanvas();
    EditExportSettings(m_pCore->GetDocument(), &dc, GetClientRect());
}

void CViewWidget::SaveImage() { RunSaveImage(this, *m_pCore); }

void CViewWidget::OnScrollAction(int action) {
    using namespace zent::id;
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINERIGHT; break;
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINELEFT; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGERIGHT; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGELEFT; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    case QAbstractSlider::SliderToMinimum: code = SB_LEFT; break;
    case QAbstractSlider::SliderToMaximum: code = SB_RIGHT; break;
    default: return;
    }
    // The slider has moved its handle already; the view decides where it ends up.
    const int thumb = m_pScrollBar->sliderPosition();
    m_pCore->OnHScroll(code, thumb);
    m_pScrollBar->setSliderPosition(m_pScrollBar->value());
    if (code != SB_THUMBTRACK) m_pCore->OnHScroll(SB_ENDSCROLL, 0);
}

}  // namespace zent::ui
