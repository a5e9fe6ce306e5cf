// A movie read through libavformat in the real program, with Qt's own file
// dialogs (not the scripted ones): the Open dialog lists the type for every
// movie and opens an MP4 with it; the movie is stepped, then saved as a
// bitmap through the save dialog, and the bitmap is ffmpeg's frame 2. The
// same test runs on a real X server too (MovieWindow.OnX11).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "export/saveloop.h"
#include "gui_app.h"
#include "res/resource.h"
#include "support/ffmpeg_reference.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

// Until the folder's listing shows at least `rows` entries (a listing arriving
// later would select files and retype the name), at most 3 seconds.
void WaitForListing(QFileDialog* dlg, int rows) {
    auto* model = dlg->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    QElapsedTimer t;
    t.start();
    // Files of other types are not in the listing.
    auto listed = [&] { return model->rowCount(model->index(dlg->directory().absolutePath())); };
    while (listed() < rows && t.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ProcessEvents();
}

// Picks the type whose description starts with `type` by the keyboard, types
// `name` and presses the dialog's accept button.
void Choose(QWidget* w, const QString& type, const QString& name) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    WaitForListing(dlg, 0);
    auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dlg->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(types && edit && buttons);
    int wanted = -1;
    for (int i = 0; i < types->count(); ++i)
        if (types->itemText(i).startsWith(type)) wanted = i;
    ASSERT_GE(wanted, 0) << type.toStdString();
    while (types->currentIndex() < wanted) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(types, &down);
    }
    // The files of the type chosen are listed (an open needs its file there).
    WaitForListing(dlg, dlg->acceptMode() == QFileDialog::AcceptOpen ? 1 : 0);
    edit->setText(name);
    ProcessEvents();
    QPushButton* accept = buttons->button(dlg->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                                        : QDialogButtonBox::Save);
    ASSERT_NE(accept, nullptr);
    accept->click();
}

TEST(MovieWindow, OpenDialogOpensAnMp4ThatIsSteppedAndSaved) {
    const std::string folder = TempPath("moviewindow");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string movie = folder + "/phone.mp4";
    ASSERT_TRUE(WriteFileBytes(movie, ReadFileBytes(DataPath("video/h264_rotated90.mp4"))));
    FfmpegFrames ref;
    ASSERT_TRUE(DecodeWithFfmpeg(movie, 0, ref));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder));

    StartedApp s;
    ASSERT_TRUE(s.started);
    ui::FileDialogResponder scripted = ui::SetFileDialogResponder(nullptr);
    WithModal([&] { s.Frame().ExecuteCommand(id::ID_FILE_OPEN); }, [&](QWidget* w) {
        auto* types = w->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        ASSERT_EQ(types->count(), 7);
        EXPECT_TRUE(types->itemText(5).startsWith(QString::fromUtf8("すべてのﾑｰﾋﾞｰ (")));
        EXPECT_TRUE(types->itemText(5).contains("*.mp4")) << types->itemText(5).toStdString();
        Choose(w, QString::fromUtf8("すべてのﾑｰﾋﾞｰ"), QString::fromStdString(movie));
        EXPECT_FALSE(w->isVisible());
    });
    ProcessEvents();
    ui::CChildFrame* child = s.Frame().ActiveChild();
    ASSERT_NE(child, nullptr) << (s.ui.prompts.empty() ? "" : s.ui.prompts[0]);
    CDocumentBase& doc = child->Document();
    EXPECT_EQ(doc.Type(), DocType::Video);
    EXPECT_EQ(doc.m_nFrameCount, int(ref.frames.size()));

    s.Frame().ExecuteCommand(id::ID_NEXT_FRAME);
    ProcessEvents();
    EXPECT_EQ(doc.m_nCurFrame, 1);

    WithModal([&] { s.Frame().ExecuteCommand(id::ID_SAVE_IMAGE); },
              [&](QWidget* w) { Choose(w, QString::fromUtf8("BMPファイル(ﾌﾙｶﾗｰ)"), "frame2"); });
    QElapsedTimer t;
    t.start();
    while (SaveLoopRunning(child->View()->Core()) && t.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ProcessEvents();
    int w = 0, h = 0;
    const std::string saved = BmpFileAsBgr24(ReadFileBytes(folder + "/frame2.bmp"), w, h);
    EXPECT_EQ(w, ref.width);
    EXPECT_EQ(h, ref.height);
    EXPECT_TRUE(saved == ref.frames[1]);
    EXPECT_TRUE(s.ui.prompts.empty());

    ui::SetFileDialogResponder(scripted);
    QDir::setCurrent(cwd);
}

}  // namespace
}  // namespace zent::test
