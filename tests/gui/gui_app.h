// The program under test: one QApplication for the whole test binary (made on
// first use, offscreen), the profile store in a scratch folder, and scripted
// prompts and file dialogs that record what they were asked.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/zentapp.h"
#include "framework/filedialog.h"
#include "platform/prompt.h"

namespace zent::test {

// The shared QApplication (QT_QPA_PLATFORM=offscreen is set by the test runner).
QApplication& GuiApp();
// Runs pending events (posted deletes, queued signals) a few times.
void ProcessEvents();

// Runs open(), which shows a modal dialog, hands that dialog to inspect once
// it is up, then closes it (a message box with its first button, a dialog
// with reject) unless inspect has already closed it.
void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect);

struct ScriptedUi {
    ScriptedUi();
    ~ScriptedUi();
    std::vector<std::string> prompts;   // texts the program showed
    std::vector<ui::FileDialogRequest> dialogs;
    ui::FileDialogResult nextDialog;    // answer to the next file dialog (cancel by default)
    PromptReply reply = PromptReply::Ok;

private:
    PromptResponder m_oldPrompt;
    ui::FileDialogResponder m_oldDialog;
};

// A started program (no file) with its own empty profile store.
struct StartedApp {
    explicit StartedApp(const QStringList& args = {});
    ~StartedApp();
    ScriptedUi ui;
    std::unique_ptr<ui::CZentApp> app;
    bool started = false;
    ui::CMainFrame& Frame() const;
};

}  // namespace zent::test
