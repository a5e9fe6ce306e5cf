// Pictures of the program's window, its system menu and Qt's dialogs, to be
// looked at, saved in the folder ZENT_SCREENSHOT_DIR names. Not part of the
// test suite: scripts/screenshots builds it and runs it on a virtual X
// display, so the pictures show what the screen shows.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMdiArea>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <cstdlib>

#include "app/childframe.h"
#include "app/helpwindow.h"
#include "app/mainframe.h"
#include "framework/dialogowner.h"
#include "framework/promptbox.h"
#include "gui_app.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

void Settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The main window's part of the screen as the X server shows it, dialogs and
// menus over it included (offscreen: the window's own drawing).
void Shoot(const std::string& dir, const char* name, QWidget* fallback) {
    Settle();
    const QRect r = ui::MainWindow() ? ui::MainWindow()->frameGeometry() : QRect(0, 0, 1024, 768);
    QPixmap shot = QApplication::platformName() == QLatin1String("offscreen")
                       ? fallback->window()->grab()
                       : QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(shot.save(QString::fromStdString(dir + "/" + name + ".png"))) << name;
}

TEST(ShellScreenshots, SaveWhenAsked) {
    const char* env = std::getenv("ZENT_SCREENSHOT_DIR");
    ASSERT_NE(env, nullptr) << "ZENT_SCREENSHOT_DIR names the folder for the pictures";
    const std::string dir = env;
    StartedApp s;
    ui::CMainFrame& f = s.Frame();
    f.setGeometry(20, 20, 900, 680);
    for (int i = 0; i < 3; ++i) {
        GifBuilder b = GifBuilder::Standard(160, 120);
        b.GraphicControl(10).Image(160, 120, PatternPixels(160, 120, uint32_t(7 + i))).Trailer();
        const std::string path = TempPath("画像" + std::to_string(i + 1) + (i == 2 ? "&b.gif" : ".gif"));
        ASSERT_TRUE(b.Write(path));
        ASSERT_NE(s.app->OpenDocumentFile(path), nullptr);
    }
    Shoot(dir, "windows_placed", &f);
    f.ExecuteCommand(57651);
    f.ActiveChild()->resize(300, 200);
    Shoot(dir, "windows_tiled", &f);
    f.ExecuteCommand(57650);
    Shoot(dir, "windows_cascaded", &f);

    ui::CChildFrame* c = f.ActiveChild();
    c->showSystemMenu();
    QMenu* menu = c->systemMenu();
    for (QAction* a : menu->actions())
        if (a->isEnabled() && !a->isSeparator()) {
            menu->setActiveAction(a);
            break;
        }
    Shoot(dir, "system_menu", &f);
    menu->hide();

    ui::FileDialogResponder scripted = ui::SetFileDialogResponder(nullptr);
    WithModal([&] { f.ExecuteCommand(57601); }, [&](QWidget* w) { Shoot(dir, "open_dialog", w); });
    WithModal([&] { f.ExecuteCommand(32788); }, [&](QWidget* w) { Shoot(dir, "save_dialog", w); });
    ui::SetFileDialogResponder(scripted);
    WithModal([] { ui::MessageBoxPrompt("ファイルはすでに存在します。\n上書きしますか?", PromptIcon::Question, PromptButtons::YesNo); },
              [&](QWidget* w) { Shoot(dir, "message_box", w); });

    // The print dialogs belong to the movie view.
    ASSERT_NE(s.app->OpenDocumentFile(DataPath("mov/cvid.mov")), nullptr);
    WithModal([&] { f.ExecuteCommand(57607); }, [&](QWidget* w) { Shoot(dir, "print_dialog", w); });
    WithModal([&] { f.ExecuteCommand(57609); }, [&](QWidget* w) { Shoot(dir, "print_preview", w); });

    f.ExecuteCommand(57670);
    s.app->HelpWindow()->move(200, 120);
    Shoot(dir, "help_window", s.app->HelpWindow());
}

}  // namespace
}  // namespace zent::test
