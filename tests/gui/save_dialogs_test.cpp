// The save command's dialogs and a whole GIF save from a Qt view: the
// progress dialog (centred, counter, "中断" and Escape), COverwriteDlg's
// start and radios, and the loop running on the view's timer 104.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include "docs/doctypes.h"
#include "export/ui/overwritedlg.h"
#include "export/ui/saveimage.h"
#include "export/ui/saveprogressdlg.h"
#include "gui/gui_app.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/ui/gifview.h"

namespace zent {
namespace {

TEST(SaveProgressDlg, CentredOverItsOwnerWithCounterAndAbort) {
    test::GuiApp();
    // Odd sizes halve downwards: 801 / 2 is 400 and 101 / 2 is 50, so the corner expected is (400,
    // 300).
    EXPECT_EQ(ui::CentredOver(QRect(100, 50, 801, 600), QSize(200, 101)), QPoint(100 + 400 - 100, 50 + 300 - 50));
    QMainWindow owner;
    owner.setGeometry(100, 100, 640, 480);
    owner.show();
    auto* dlg = new ui::CSaveProgressDlg(&owner);
    dlg->Start();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("画像の保存"));
    EXPECT_EQ(dlg->frameGeometry().topLeft(), ui::CentredOver(owner.frameGeometry(), dlg->frameGeometry().size()));
    ASSERT_NE(dlg->findChild<QLabel*>(QStringLiteral("1003")), nullptr);
    EXPECT_EQ(dlg->AbortButton()->text(), QStringLiteral("中断"));

    ui::CSaveProgressObserver observer(dlg);
    observer.SetCounterText("(ﾌﾚｰﾑ 1 / 10)");
    EXPECT_EQ(dlg->CounterText(), QStringLiteral("(ﾌﾚｰﾑ 1 / 10)"));
    EXPECT_FALSE(observer.AbortRequested());
    // The button only raises the flag and hides the dialog. The object has to stay alive, because
    // the observer still reads the request from it.
    dlg->AbortButton()->click();
    EXPECT_TRUE(observer.AbortRequested());
    EXPECT_FALSE(dlg->isVisible());  // hidden until the loop closes it

    // A fresh dialog, as the first one's flag is already set. No observer closes this one, so the
    // test deletes it.
    auto* other = new ui::CSaveProgressDlg(&owner);
    other->Start();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(other, &esc);
    EXPECT_EQ(other->m_bAbort, 1);
    delete other;

    // Close() may leave the deletion to the event loop, so events run before the observer is asked
    // again. With no dialog left it reports no abort, although one was requested earlier.
    observer.Close();
    test::ProcessEvents();
    EXPECT_FALSE(observer.AbortRequested());  // the dialog is gone
}

TEST(OverwriteDlg, StartsOnTheModeAndRadiosSetIt) {
    test::GuiApp();
    ui::COverwriteDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("ファイルの上書き方法の確認"));
    EXPECT_EQ(dlg.OverwriteButton()->text(), QStringLiteral("ファイルに上書きする"));
    EXPECT_EQ(dlg.AppendButton()->text(), QStringLiteral("ファイルに追加する"));
    dlg.show();
    EXPECT_TRUE(dlg.OverwriteButton()->isChecked());
    // Each click changes m_nWriteMode at once, with no accept step: 1 appends, 0 overwrites.
    dlg.AppendButton()->click();
    EXPECT_EQ(dlg.m_nWriteMode, 1);
    dlg.OverwriteButton()->click();
    EXPECT_EQ(dlg.m_nWriteMode, 0);
    dlg.hide();

    ui::COverwriteDlg second;
    // The mode is set before show(), and the shown dialog must have the matching radio checked.
    second.m_nWriteMode = 1;
    second.show();
    EXPECT_TRUE(second.AppendButton()->isChecked());
}

TEST(SaveImage, GifSaveRunsOnTheViewTimerWithItsProgressDialog) {
    test::GuiApp();
    test::ScriptedUi scripted;
    auto b = test::GifBuilder::Standard(24, 16);
    // Three frames with different pixel patterns (seeds 3, 4 and 5), so that no two neighbours are
    // built from the same seed.
    for (int i = 0; i < 3; ++i) b.GraphicControl(10).Image(24, 16, test::PatternPixels(24, 16, uint32_t(i + 3)));
    b.Trailer();
    const std::string src = test::TempPath("gui-src.gif");
    ASSERT_TRUE(b.Write(src));
    auto doc = CreateDocument(DocType::Gif);
    ASSERT_TRUE(doc->OnOpenDocument(src));
    // 0 saves every frame.
    doc->m_nFrameRange = 0;

    QMainWindow main;
    main.resize(400, 300);
    auto* view = new ui::CGifView(*doc, &main);
    main.setCentralWidget(view);
    main.show();
    view->OnInitialUpdate();

    const std::string out = test::TempPath("gui-out.gif");
    // The scripted answer is an accepted dialog, the target path and filter 1, the GIF type.
    scripted.nextDialog = {true, out, 1};
    // Started means only that the loop has been set up. The frames are written later from timer
    // events, so the progress dialog can be checked before the file is complete.
    EXPECT_EQ(ui::RunSaveImage(view, view->Core()), SaveResult::Started);
    ASSERT_EQ(scripted.dialogs.size(), 1u);
    EXPECT_EQ(scripted.dialogs[0].initialName, "gui-src");
    EXPECT_EQ(scripted.dialogs[0].defaultExt, "gif");
    EXPECT_EQ(scripted.dialogs[0].filter, kSaveFilterA);
    ui::CSaveProgressDlg* dlg = main.findChild<ui::CSaveProgressDlg*>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());

    QElapsedTimer t;
    t.start();
    // The save advances only while events are processed; the 5 second limit keeps a stuck loop
    // from hanging the test.
    while (SaveLoopRunning(view->Core()) && t.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_FALSE(SaveLoopRunning(view->Core()));
    test::ProcessEvents();
    EXPECT_EQ(main.findChild<ui::CSaveProgressDlg*>(), nullptr);
    const std::string bytes = test::ReadFileBytes(out);
    ASSERT_GT(bytes.size(), 800u);
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    EXPECT_EQ(uint8_t(bytes.back()), 0x3B);
    // Counts graphic control extensions (21 F9 04), one before each image. The scan starts at byte
    // 781, past the 13 bytes of header and screen descriptor and a 256-colour table of 768 bytes.
    // Compressed data could hold the same three bytes by chance, so the check is for at least 3.
    size_t images = 0;
    for (size_t p = 13 + 768; p + 10 < bytes.size(); ++p)
        if (bytes.compare(p, 3, "\x21\xF9\x04") == 0) ++images;
    EXPECT_GE(images, 3u);
    // The view works on the document, so it goes before the document is closed. Deleting it also
    // takes it out of main, which will not delete it again.
    delete view;
    doc->OnCloseDocument();
}

}  // namespace
}  // namespace zent
