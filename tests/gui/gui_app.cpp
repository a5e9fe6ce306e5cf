/*
 * Brings the program up inside a test and drives it with nobody at the screen. Responders stand in
 * for prompts and file dialogs while a ScriptedUi lives, and a timer answers real modal dialogs.
 * StartedApp's ui member is built before its constructor body runs, so prompts raised during
 * start-up are recorded too.
 */
#include "gui_app.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdlib>

#include "app/mainframe.h"
#include "framework/translations.h"
#include "support/testdata.h"

namespace zent::test {

QApplication& GuiApp() {
    // QApplication keeps references to argc and argv, so both must outlive it.
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        // The 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
        // As the program does: Qt's own texts in Japanese.
        ui::InstallQtTranslations();
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

void ProcessEvents() {
    for (int i = 0; i < 5; ++i) {
        // processEvents() alone can leave deferred deletes pending, so they are sent explicitly;
        // handlers may post more, hence the rounds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    // open() blocks in the dialog's own event loop, where this timer still fires. Only the first
    // modal dialog is handled.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || seen) return;
        seen = true;
        inspect(w);
        if (!w->isVisible()) return;
        if (auto* box = qobject_cast<QMessageBox*>(w); box && !box->buttons().isEmpty())
            box->buttons().front()->click();
        else if (auto* dlg = qobject_cast<QDialog*>(w))
            dlg->reject();
        else
            w->close();
    });
    poll.start();
    open();
    poll.stop();
    EXPECT_TRUE(seen) << "no modal dialog came up";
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
    // Comes before the app is made, since QSettings objects that already exist keep their old
    // path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(TempDir()));
    app = std::make_unique<ui::CZentApp>();
    started = app->InitInstance(args);
    ProcessEvents();
}

StartedApp::~StartedApp() {
    // The app goes first, while ui still has its responders installed.
    app.reset();
    ProcessEvents();
}

ui::CMainFrame& StartedApp::Frame() const { return *app->MainFrame(); }

}  // namespace zent::test
