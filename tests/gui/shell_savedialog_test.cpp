// The save command through Qt's own file dialog (not the scripted one): the
// chosen type decides the kind of file, a name typed without extension takes
// the type's, an existing bitmap asks the bitmap question, and the dialog
// opens in the document's folder.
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
#include "export/savecommand.h"
#include "gui_app.h"
#include "res/messages.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

// As a user does: waits until the folder is listed (the listing arriving
// later selects files and retypes the name), picks type `index` with the
// keyboard, types `name` and presses the dialog's save button.
void ChooseAndSave(QWidget* w, int index, const QString& name) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    auto* model = dlg->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    QElapsedTimer t;
    t.start();
    while (model->rowCount(model->index(dlg->directory().absolutePath())) == 0 && t.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ProcessEvents();
    auto* types = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dlg->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(types && edit && buttons);
    ASSERT_EQ(types->count(), 3);
    EXPECT_EQ(types->currentIndex(), 0);
    for (int i = 0; i < index; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(types, &down);
    }
    ASSERT_EQ(types->currentIndex(), index);
    edit->setText(name);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    save->click();
}

void WaitForSaveLoop(ui::CMainFrame& f) {
    QElapsedTimer t;
    t.start();
    ui::CChildFrame* c = f.ActiveChild();
    while (c && SaveLoopRunning(c->View()->Core()) && t.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ProcessEvents();
}

int BmpBitCount(const std::string& bytes) {
    if (bytes.size() < 30 || bytes.compare(0, 2, "BM") != 0) return 0;
    return uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8;
}

TEST(SaveDialog, ChosenTypeDecidesTheFileAndItsExtension) {
    const std::string folder = TempPath("savedlg");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string src = folder + "/source.gif";
    GifBuilder b = GifBuilder::Standard(20, 14);
    for (int i = 0; i < 2; ++i) b.GraphicControl(10).Image(20, 14, PatternPixels(20, 14, uint32_t(i + 2)));
    ASSERT_TRUE(b.Trailer().Write(src));
    // The program runs elsewhere: the dialog must still open beside the file.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath());

    StartedApp s({QString::fromStdString(src)});
    ASSERT_TRUE(s.started);
    ui::FileDialogResponder scripted = ui::SetFileDialogResponder(nullptr);
    struct Case {
        int type;           // position in the list of types
        const char* typed;  // the name typed
        const char* file;   // the file that must appear
        int bits;           // 0 GIF, else the bitmap's bits per pixel
    };
    for (const Case& c : {Case{1, "full", "full.bmp", 24}, Case{2, "pal", "pal.bmp", 8}, Case{0, "anim", "anim.gif", 0},
                          Case{1, "shown.gif", "shown.gif", 24}}) {
        SCOPED_TRACE(c.file);
        WithModal([&] { s.Frame().ExecuteCommand(32788); }, [&](QWidget* w) {
            auto* dlg = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->directory().absolutePath().toStdString(), QDir(QString::fromStdString(folder)).absolutePath().toStdString());
            EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "source");
            ChooseAndSave(w, c.type, QString::fromUtf8(c.typed));
        });
        WaitForSaveLoop(s.Frame());
        const std::string bytes = ReadFileBytes(folder + "/" + c.file);
        if (c.bits == 0) {
            ASSERT_GT(bytes.size(), 6u);
            EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
            EXPECT_EQ(uint8_t(bytes.back()), 0x3B);
        } else {
            EXPECT_EQ(BmpBitCount(bytes), c.bits);
        }
    }
    EXPECT_TRUE(s.ui.prompts.empty());

    // Saving a bitmap over an existing file asks the bitmap question; No
    // leaves the file as it was.
    const std::string before = ReadFileBytes(folder + "/full.bmp");
    s.ui.reply = PromptReply::No;
    WithModal([&] { s.Frame().ExecuteCommand(32788); }, [&](QWidget* w) { ChooseAndSave(w, 2, "full"); });
    ASSERT_EQ(s.ui.prompts.size(), 1u);
    EXPECT_EQ(s.ui.prompts[0], kMsgBmpOverwrite);
    EXPECT_EQ(ReadFileBytes(folder + "/full.bmp"), before);

    ui::SetFileDialogResponder(scripted);
    QDir::setCurrent(cwd);
}

}  // namespace
}  // namespace zent::test
