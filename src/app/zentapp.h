// The application object: start-up, the four document types, opening paths
// (File > Open, recent files, dropped files, the command line), help and the
// About box. Runs on the QApplication that main() made.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "framework/cmdtarget.h"
#include "framework/doctemplate.h"
#include "framework/recentfiles.h"

namespace zent::ui {

class CHelpWindow;
class CMainFrame;
class CChildFrame;

// The filter string of File > Open.
extern const char* const kOpenFilter;

class CZentApp : public CCmdTarget {
public:
    CZentApp();
    ~CZentApp() override;
    CZentApp(const CZentApp&) = delete;
    CZentApp& operator=(const CZentApp&) = delete;

    // The start-up steps with the program's arguments (without the program
    // name). False ends the program with ExitCode().
    bool InitInstance(const QStringList& args);
    int ExitCode() const { return m_nExitCode; }
    // Saves the recent-file list; run when the program ends.
    void ExitInstance();

    // Opens a path (or activates the window that already shows it). Null when
    // the file could not be opened; no window is left then.
    CChildFrame* OpenDocumentFile(const std::string& path);

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }
    CDocManager& DocManager() { return m_docManager; }
    CRecentFileList& RecentFiles() { return m_recentFiles; }
    CHelpWindow* HelpWindow() const { return m_pHelpWnd.get(); }

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CmdUI& ui) override;

    void OnFileOpen();
    void OnHelpIndex();
    void OnAppAbout();

private:
    void OnOpenRecentFile(int index);

    CDocManager m_docManager;
    CRecentFileList m_recentFiles{4};
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CHelpWindow> m_pHelpWnd;
    int m_nExitCode = 0;
    bool m_bExited = false;
};

// --help text and --version text of the command line.
QString UsageText();
QString VersionText();

}  // namespace zent::ui
