// The Qt shell shared by the four views: a client area that shows the view's
// Canvas, the horizontal scroll bar, the timers, and the forwarding of paint,
// size, timer, scroll and command events to the Qt-free CViewCore.
#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "framework/cmdtarget.h"
#include "views/viewcore.h"

class QScrollBar;
class QMdiSubWindow;

namespace zent::ui {

class CViewClient;

class CViewWidget : public QWidget, public IViewWindow, public CCmdTarget {
    Q_OBJECT
public:
    CViewWidget(CDocumentBase& doc, QWidget* parent = nullptr);
    ~CViewWidget() override;

    CViewCore& Core() { return *m_pCore; }
    const CViewCore& Core() const { return *m_pCore; }
    QWidget* ClientWidget() const;
    QScrollBar* ScrollBar() const { return m_pScrollBar; }

    // Called once after the document opened: scroll range and fitting.
    void OnInitialUpdate();

    // IViewWindow
    RECT GetClientRect() const override;
    Canvas& GetCanvas() override;
    void SetScrollRange(int min, int max) override;
    void SetScrollPos(int pos) override;
    int GetScrollPos() const override;
    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void UpdateWindow() override;
    void ResizeClient(int w, int h) override;
    void OnFrameChanged() override;

    // CCmdTarget: the view's commands, then the save and settings commands.
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CmdUI& ui) override;

    // Scroll-bar action (QAbstractSlider::SliderAction) as the view sees it.
    void OnScrollAction(int action);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void showEvent(QShowEvent* e) override;
    // Space plays or stops, Left/Right step one frame, Home/End go to the
    // first or last, +/- zoom through the zoom table; each shows the prompt
    // of the command it stands for.
    void keyPressEvent(QKeyEvent* e) override;
    // Over the picture and the scroll bar: a frame a notch; with Ctrl, the zoom.
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // A type's own commands (the movie view's printing); false when not handled.
    virtual bool OnOwnCommand(int) { return false; }
    virtual bool OnOwnUpdate(int, CmdUI&) { return false; }

private:
    void LayoutChildren();
    // The prompt of command id in the main window's prompt pane.
    void ShowPrompt(int id);
    bool OnWheel(QWheelEvent* e);
    QMdiSubWindow* SubWindow() const;
    void EditSettings();
    void SaveImage();

    Canvas m_canvas;
    CViewClient* m_pClient;
    QScrollBar* m_pScrollBar;
    std::map<int, int> m_timers;  // view timer id -> Qt timer id
    std::unique_ptr<CViewCore> m_pCore;
    bool m_bScrollShown = false;
    QSize m_pendingClient;  // client size to apply once the window is shown
    int m_nWheelRest = 0;   // wheel movement short of a notch
};

}  // namespace zent::ui
