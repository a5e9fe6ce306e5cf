// A save that fails in the program is said: a GIF whose writing fails midway
// (a disk that fills: a file-size limit) warns once its progress dialog has
// closed, a bitmap that cannot be written warns at once (through the real
// message box), and a save stopped with "中断" before its first frame says
// nothing. The target is as it was each time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "docs/doctypes.h"
#include "export/ui/saveimage.h"
#include "export/ui/saveprogressdlg.h"
#include "framework/promptbox.h"
#include "gui/gui_app.h"
#include "platform/file.h"
#include "res/messages.h"
#include "support/gif_builder.h"
#include "support/savefiles.h"
#include "support/testdata.h"
#include "views/ui/gifview.h"

namespace zent {
namespace {

// Writes of this process fail past limit bytes (EFBIG) while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {limit, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }

private:
    struct rlimit m_old {};
    void (*m_oldSignal)(int) = nullptr;
};

struct SaveWindow {
    std::unique_ptr<CDocumentBase> doc;
    QMainWindow main;
    ui::CGifView* view = nullptr;

    SaveWindow() {
        auto b = test::GifBuilder::Standard(160, 120, test::ColorfulTable(256, 5));
        for (int i = 0; i < 4; ++i) b.GraphicControl(10).Image(160, 120, test::PatternPixels(160, 120, uint32_t(i * 7 + 3)));
        b.Trailer();
        const std::string src = test::TempPath("fail-src.gif");
        EXPECT_TRUE(b.Write(src));
        doc = CreateDocument(DocType::Gif);
        EXPECT_TRUE(doc->OnOpenDocument(src));
        doc->m_nFrameRange = 0;
        main.resize(400, 300);
        view = new ui::CGifView(*doc, &main);
        main.setCentralWidget(view);
        main.show();
        view->OnInitialUpdate();
    }
    ~SaveWindow() {
        delete view;
        doc->OnCloseDocument();
    }
    // Runs the view's timer until its save has ended.
    void RunSave() {
        QElapsedTimer t;
        t.start();
        while (SaveLoopRunning(view->Core()) && t.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        EXPECT_FALSE(SaveLoopRunning(view->Core()));
    }
};

TEST(SaveFailure, GifThatCannotBeWrittenWarnsAfterTheProgressDialogCloses) {
    test::GuiApp();
    test::ScriptedUi scripted;
    SaveWindow w;
    const std::string dir = test::TempPath("gui-full");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";

    // The whole save, to know its size.
    scripted.nextDialog = {true, out, 1};
    ASSERT_EQ(ui::RunSaveImage(w.view, w.view->Core()), SaveResult::Started);
    w.RunSave();
    const size_t whole = test::ReadFileBytes(out).size();
    ASSERT_GT(whole, 2000u);
    ASSERT_EQ(::unlink(out.c_str()), 0);
    EXPECT_TRUE(scripted.prompts.empty());

    // Two bytes short: the last frame does not fit.
    bool dialogUp = true;
    auto previous = SetPromptResponder([&](const std::string& text, PromptIcon icon, PromptButtons) {
        scripted.prompts.push_back(text);
        EXPECT_EQ(icon, PromptIcon::Warning);
        ui::CSaveProgressDlg* dlg = w.main.findChild<ui::CSaveProgressDlg*>();
        dialogUp = dlg && dlg->isVisible();
        return PromptReply::Ok;
    });
    {
        FileSizeLimit limit(whole - 2);
        ASSERT_EQ(ui::RunSaveImage(w.view, w.view->Core()), SaveResult::Started);
        EXPECT_TRUE(scripted.prompts.empty());  // nothing until the save ends
        w.RunSave();
    }
    SetPromptResponder(std::move(previous));
    EXPECT_EQ(scripted.prompts, std::vector<std::string>{kMsgSaveFailed});
    EXPECT_FALSE(dialogUp);
    EXPECT_FALSE(PathExists(out));
    EXPECT_TRUE(test::SaveLeftovers(dir).empty());
}

TEST(SaveFailure, AbortBeforeTheFirstFrameSaysNothingAndWritesNothing) {
    test::GuiApp();
    test::ScriptedUi scripted;
    SaveWindow w;
    const std::string out = test::TempPath("gui-abort.gif");
    scripted.nextDialog = {true, out, 1};
    ASSERT_EQ(ui::RunSaveImage(w.view, w.view->Core()), SaveResult::Started);
    ui::CSaveProgressDlg* dlg = w.main.findChild<ui::CSaveProgressDlg*>();
    ASSERT_NE(dlg, nullptr);
    dlg->AbortButton()->click();
    w.RunSave();
    EXPECT_TRUE(scripted.prompts.empty());
    EXPECT_FALSE(PathExists(out));
}

// Through the program's own message box.
TEST(SaveFailure, BitmapThatCannotBeWrittenWarnsInAMessageBox) {
    test::GuiApp();
    test::ScriptedUi scripted;
    SaveWindow w;
    const std::string out = test::TempPath("gui-full.bmp");
    ASSERT_TRUE(test::WriteFileBytes(out, "the old bitmap"));
    scripted.nextDialog = {true, out, 2};
    scripted.reply = PromptReply::Yes;  // replace it
    ui::InstallMessageBoxPrompt();
    auto scriptedPrompt = SetPromptResponder([&](const std::string& text, PromptIcon icon, PromptButtons buttons) {
        if (buttons == PromptButtons::YesNo) return PromptReply::Yes;
        return ui::MessageBoxPrompt(text, icon, buttons);
    });
    QString shown;
    {
        FileSizeLimit limit(200);
        test::WithModal([&] { EXPECT_EQ(ui::RunSaveImage(w.view, w.view->Core()), SaveResult::WriteFailed); },
                        [&](QWidget* modal) {
                            if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text();
                        });
    }
    SetPromptResponder(std::move(scriptedPrompt));
    // The program's text, then why: the file and the system's reason.
    EXPECT_EQ(shown.toStdString().rfind(kMsgSaveFailed, 0), 0u) << shown.toStdString();
    EXPECT_NE(shown.indexOf(QString::fromStdString(out)), -1) << shown.toStdString();
    EXPECT_NE(shown.indexOf(QString::fromUtf8(std::strerror(EFBIG))), -1) << shown.toStdString();
    EXPECT_EQ(test::ReadFileBytes(out), "the old bitmap");
    EXPECT_TRUE(test::SaveLeftovers(test::TempDir()).empty());
}

// A folder where the file cannot be made (read-only; for root, who may write
// into any folder, the read-only sysfs): the GIF and both bitmap kinds say so
// in the program's real message box, with the path and the system's reason,
// and nothing is left.
TEST(SaveFailure, FolderWhereTheFileCannotBeMadeIsSaidInAMessageBox) {
    test::GuiApp();
    test::ScriptedUi scripted;
    SaveWindow w;
    std::string dir = test::TempPath("gui-readonly");
    if (::geteuid() == 0) {
        dir = "/sys";
    } else {
        ASSERT_EQ(::mkdir(dir.c_str(), 0555), 0);
    }
    const std::string out = dir + "/zent-cannot-be-made";
    ui::InstallMessageBoxPrompt();
    for (int filter : {1, 2, 3}) {
        SCOPED_TRACE(filter);
        scripted.nextDialog = {true, out + (filter == 1 ? ".gif" : ".bmp"), filter};
        QString shown;
        SaveResult result = SaveResult::Started;
        test::WithModal([&] { result = ui::RunSaveImage(w.view, w.view->Core()); },
                        [&](QWidget* modal) {
                            if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text();
                        });
        EXPECT_NE(result, SaveResult::Started);
        EXPECT_FALSE(SaveLoopRunning(w.view->Core()));
        EXPECT_EQ(shown.toStdString().rfind(kMsgWriteFileOpen, 0), 0u) << shown.toStdString();
        EXPECT_NE(shown.indexOf(QString::fromStdString(dir)), -1) << shown.toStdString();
        EXPECT_NE(shown.indexOf(QString::fromUtf8(std::strerror(EACCES))), -1) << shown.toStdString();
        EXPECT_FALSE(PathExists(scripted.nextDialog.path));
    }
    SetFailureResponder(nullptr);
}

}  // namespace
}  // namespace zent
