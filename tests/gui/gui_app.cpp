#include "gui_app.h"

#include <QSettings>
#include <cstdlib>

#include "app/mainframe.h"
#include "framework/translations.h"
#include "support/testdata.h"

namespace zent::test {

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
        // As the program does: Qt's own texts in Japanese.
        ui::InstallQtTranslations();
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

void ProcessEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

ScriptedUi::ScriptedUi() {
    m_oldPrompt = SetPromptResponder([this](const std::string& text, PromptIcon, PromptButtons) {
        prompts.push_back(text);
        return reply;
    });
    m_oldDialog = ui::SetFileDialogResponder([this](const ui::FileDialogRequest& r) {
        dialogs.push_back(r);
        return nextDialog;
    });
}

ScriptedUi::~ScriptedUi() {
    SetPromptResponder(m_oldPrompt);
    ui::SetFileDialogResponder(m_oldDialog);
}

StartedApp::StartedApp(const QStringList& args) {
    GuiApp();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(TempDir()));
    app = std::make_unique<ui::CZentApp>();
    started = app->InitInstance(args);
    ProcessEvents();
}

StartedApp::~StartedApp() {
    app.reset();
    ProcessEvents();
}

ui::CMainFrame& StartedApp::Frame() const { return *app->MainFrame(); }

}  // namespace zent::test
