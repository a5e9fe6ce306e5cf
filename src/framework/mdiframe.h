// The multiple-document main window: an MDI area for the child frames, the
// menu bar of the active document type, toolbars and status bar kept up to
// date at idle, the window-arrangement commands, dropped files.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include "framework/cmdtarget.h"

class QMdiArea;
class QMdiSubWindow;
class QLabel;
class QMenu;
class QMimeData;

namespace zent::ui {

class CRecentFileList;

class CMDIFrameBase : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CMDIFrameBase(QWidget* parent = nullptr);
    ~CMDIFrameBase() override;

    QMdiArea* MdiArea() const { return m_pMdiArea; }
    QMdiSubWindow* ActiveSubWindow() const;
    const CCmdRouter& Router() const { return m_router; }
    // Runs a command through the chain (what menus, buttons and keys do).
    bool ExecuteCommand(int id) { return m_router.Execute(id); }

    // The last target of the chain (the application object) and the recent
    // files shown in the File menu.
    void SetAppTarget(CCmdTarget* app) { m_pAppTarget = app; }
    void SetRecentFileList(CRecentFileList* list) { m_pRecentFiles = list; }

    // Shows menu menuId (128 with no document, the active document's otherwise).
    void SetMenuId(int menuId);
    int MenuId() const { return m_nMenuId; }
    // The prompt pane: idle text when nothing else is shown.
    QLabel* PromptPane() const { return m_pPromptPane; }
    void SetIdleText(const QString& text) { m_strIdle = text; }
    // One idle pass: toolbar buttons and status panes (also run by the timer).
    void OnIdle();

    // Window arrangement: cascade, tile one above another, icons along the bottom.
    void CascadeWindows();
    void TileWindows();
    void ArrangeIcons();
    // Moves a new window (already at its size) to the next cascade position.
    void PlaceNewChild(QMdiSubWindow* sub);

    // The view, document and child-frame targets of the active child, in
    // routing order (empty with no child).
    virtual std::vector<CCmdTarget*> ActiveTargets() const = 0;

    // Opens the local files of a drop (what dropping on the window does).
    bool DropFiles(const QMimeData* mime);

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CmdUI& ui) override;

signals:
    // Files dropped on the window, in the order given.
    void filesDropped(const QStringList& paths);

protected:
    virtual void OnIdleUpdate() {}
    // The active child changed (null: none is active).
    virtual void OnActiveChildChanged(QMdiSubWindow* sub);
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void UpdateTitle();

private:
    void OnMenuAboutToShow(QMenu* menu);
    void FillRecentFiles(QMenu* menu);
    void FillWindowList(QMenu* menu);
    std::vector<CCmdTarget*> Chain() const;

    QMdiArea* m_pMdiArea;
    CCmdRouter m_router;
    CCmdTarget* m_pAppTarget = nullptr;
    CRecentFileList* m_pRecentFiles = nullptr;
    int m_nMenuId = 0;
    QLabel* m_pPromptPane;
    QString m_strIdle;
    QTimer m_idleTimer;
    int m_nNextCascade = 0;  // cascade position of the next new window
};

}  // namespace zent::ui
