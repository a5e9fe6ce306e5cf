// The program's main window: the main and playback toolbars side by side,
// the status bar with the prompt, frame and size panes, the child frames.
#pragma once

#include "framework/mdiframe.h"

class QLabel;
class QStatusBar;
class QToolBar;

namespace zent::ui {

class CChildFrame;

class CMainFrame : public CMDIFrameBase {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;
    // Builds the bars; false when one could not be made.
    bool OnCreate();

    CChildFrame* ActiveChild() const;
    // Puts a new document window into the MDI area.
    void AddChild(CChildFrame* child);
    // The size, place and maximised state of the last session (the first
    // time: three quarters of the screen, centred), always within the
    // screen's available area; kept when the window closes.
    void RestorePlacement();
    void SavePlacement() const;
    // Moves and shrinks the window into its screen's available area when it
    // reaches past it (once shown: the frame's size is known then).
    void FitOnScreen();
    // Shows the menu of the active document type, or menu 128 with none.
    void SyncMenu();
    QList<CChildFrame*> Children() const;
    QToolBar* ToolBar() const { return m_wndToolBar; }
    QToolBar* PlayBar() const { return m_wndPlayBar; }
    QLabel* FramePane() const { return m_pFramePane; }
    QLabel* SizePane() const { return m_pSizePane; }

    std::vector<CCmdTarget*> ActiveTargets() const override;
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CmdUI& ui) override;

signals:
    void closing();

protected:
    void OnIdleUpdate() override;
    void OnActiveChildChanged(QMdiSubWindow* sub) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void OnViewToolBar();
    QLabel* MakePane(int stringId);

    // Members in the order the frame declares them.
    QToolBar* m_wndPlayBar = nullptr;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QLabel* m_pFramePane = nullptr;
    QLabel* m_pSizePane = nullptr;
};

}  // namespace zent::ui
