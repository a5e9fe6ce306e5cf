// A file that cannot be opened is said in the program's real message box,
// whatever its type: an AVI whose header is cut short and a PNG picture
// named .avi, which the AVI reader refuses without a word of its own, get
// "… を開くことができません。" with the path and the reason; no window is made.
// A reader's own reason (a GIF screen too large) follows the text, and a
// damaged GIF's question names the file too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMdiArea>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include "app/mainframe.h"
#include "framework/promptbox.h"
#include "gui/gui_app.h"
#include "res/messages.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

TEST(OpenFailure, FilesTheReaderRefusesSilentlyAreSaidInAMessageBox) {
    StartedApp s;
    ASSERT_TRUE(s.started);
    const std::string avi = ReadFileBytes(DataPath("avi/keyint15.avi"));
    ASSERT_GT(avi.size(), 200u);
    // The first bytes of a PNG file: its signature and header chunk.
    static const char kPngHead[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0";
    const std::string png = std::string(kPngHead, sizeof kPngHead - 1) +
                            std::string(64, '\0');
    // A GIF whose screen (65535 x 65535) is more than can be held: the
    // reader's reason follows the text, with the size and the limit.
    const std::string gif = std::string("GIF89a\xFF\xFF\xFF\xFF\x80\0\0", 13) + std::string(6, '\0') +
                            std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
    const struct {
        const char* name;
        std::string bytes;
        QString says;
    } cases[] = {{"cut header.avi", avi.substr(0, 60), QString::fromUtf8(kMsgNotReadable)},
                 {"picture.avi", png, QString::fromUtf8(kMsgNotReadable)},
                 {"huge screen.gif", gif, QStringLiteral("65535 x 65535 pixels is too large to hold (at most 256 MiB")}};
    ui::InstallMessageBoxPrompt();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        QString shown;
        WithModal([&] { EXPECT_EQ(s.app->OpenDocumentFile(path), nullptr); },
                  [&](QWidget* modal) {
                      if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text();
                  });
        EXPECT_NE(shown.indexOf(QString::fromStdString(path) + QStringLiteral(" を開くことができません。")), -1)
            << shown.toStdString();
        EXPECT_NE(shown.indexOf(c.says), -1) << shown.toStdString();
        EXPECT_TRUE(s.Frame().MdiArea()->subWindowList().isEmpty());
    }
    SetFailureResponder(nullptr);
}

// A GIF cut short (ImageMagick's animation without its last bytes) asks
// whether to go on, in the real message box, naming the file above the
// question; No opens nothing and is not followed by a second message.
TEST(OpenFailure, TheDamagedGifQuestionNamesTheFile) {
    StartedApp s;
    ASSERT_TRUE(s.started);
    const std::string gif = ReadFileBytes(DataPath("gif/im_anim.gif"));
    ASSERT_GT(gif.size(), 100u);
    const std::string path = TempPath("cut anim.gif");
    ASSERT_TRUE(WriteFileBytes(path, gif.substr(0, gif.size() * 2 / 3)));
    ui::InstallMessageBoxPrompt();
    QString shown;
    // Any message after the answer is one too many: it is counted and closed.
    QStringList more;
    QTimer after;
    after.setInterval(10);
    QObject::connect(&after, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || shown.isEmpty() || !box->isVisible()) return;
        more << box->text();
        box->escapeButton()->click();
    });
    after.start();
    WithModal([&] { EXPECT_EQ(s.app->OpenDocumentFile(path), nullptr); },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  shown = box->text();
                  QAbstractButton* no = box->escapeButton();
                  ASSERT_NE(no, nullptr);
                  EXPECT_EQ(no->text(), QStringLiteral("いいえ(&N)"));
                  no->click();
              });
    EXPECT_EQ(shown, QString::fromStdString(path) + QStringLiteral("\n") + QString::fromUtf8(kMsgGifDamaged));
    after.stop();
    EXPECT_TRUE(more.isEmpty()) << more.join('|').toStdString();
    EXPECT_TRUE(s.Frame().MdiArea()->subWindowList().isEmpty());
    SetFailureResponder(nullptr);
}

}  // namespace
}  // namespace zent::test
