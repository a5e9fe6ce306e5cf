// Parts of the window: the file-dialog filters, dialog units and the About
// box, help, dropped files, fly-by prompts, the movie view's printout.
#include <algorithm>
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMdiArea>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextBrowser>
#include <QUrl>

#include "app/aboutdlg.h"
#include "app/childframe.h"
#include "app/helpwindow.h"
#include "app/mainframe.h"
#include "framework/dialogunits.h"
#include "framework/filedialog.h"
#include "gui_app.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/ui/zentview.h"
#include "docs/doctypes.h"
#include <QFile>
#include <QRegularExpression>

namespace zent::test {
namespace {

TEST(ShellParts, OpenFilterBecomesTheSixQtFiltersAndOneForEveryMovie) {
    const auto f = ui::ParseFilterString(ui::kOpenFilter);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0].description, "すべての画像ﾌｧｲﾙ (*.mov;*.avi;*.gif;*.bmp)");
    EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.mov", "*.avi", "*.gif", "*.bmp"}));
    EXPECT_EQ(ui::QtFilterLine(f[0]), "すべての画像ﾌｧｲﾙ (*.mov;*.avi;*.gif;*.bmp) (*.mov *.avi *.gif *.bmp)");
    EXPECT_EQ(f[4].description, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)");
    // "*.*" means every file, with or without a dot.
    // Every movie the program opens, those libavformat reads among them.
    EXPECT_EQ(f[5].description.rfind("すべてのﾑｰﾋﾞｰ (", 0), 0u);
    for (const char* p : {"*.mov", "*.avi", "*.mp4", "*.mkv", "*.webm", "*.ts"})
        EXPECT_NE(std::find(f[5].patterns.begin(), f[5].patterns.end(), p), f[5].patterns.end()) << p;
    EXPECT_EQ(ui::QtFilterLine(f[6]), "すべてのﾌｧｲﾙ (*.*) (*)");
    // Malformed strings give what pairs they hold and nothing more.
    EXPECT_TRUE(ui::ParseFilterString("").empty());
    EXPECT_TRUE(ui::ParseFilterString("||").empty());
    EXPECT_EQ(ui::ParseFilterString("A|*.a").size(), 1u);
    EXPECT_EQ(ui::ParseFilterString("A|*.a|B").size(), 1u);
}

TEST(ShellParts, DialogUnitsFollowTheFontMetrics) {
    GuiApp();
    const QFont f = ui::DialogFont();
    EXPECT_EQ(f.pointSize(), 9);
    EXPECT_EQ(f.families().front(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(f.families().at(1), "IPAPGothic");
    const ui::DialogBase b = ui::DialogBaseUnits(f);
    EXPECT_EQ(b.y, QFontMetrics(f).height());
    ASSERT_GT(b.x, 0);
    EXPECT_EQ(ui::DluRect(f, 40, 10, 119, 8), QRect(40 * b.x / 4, 10 * b.y / 8, 119 * b.x / 4, 8 * b.y / 8));
    EXPECT_EQ(ui::DluSize(f, 217, 55), QSize(217 * b.x / 4, 55 * b.y / 8));
}

TEST(ShellParts, AboutBoxIsLaidOutFromItsTemplate) {
    GuiApp();
    ui::CAboutDlg dlg;
    const QFont f = dlg.font();
    EXPECT_EQ(dlg.windowTitle(), "ﾊﾞｰｼﾞｮﾝ情報(Zent)");
    EXPECT_EQ(dlg.size(), ui::DluSize(f, 217, 55));
    QStringList texts;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    EXPECT_TRUE(texts.contains("Zent Version " ZENT_VERSION));
    EXPECT_EQ(texts.size(), 2);
    QPushButton* ok = dlg.findChild<QPushButton*>("id1");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), ui::DluRect(f, 178, 7, 32, 14));
    dlg.show();
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(ShellParts, HelpOpensAtTheContentsPageAndEveryLinkResolves) {
    StartedApp s;
    s.Frame().ExecuteCommand(57670);
    QTextBrowser* help = s.app->HelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->source(), QUrl("qrc:/help/index.html"));
    EXPECT_TRUE(help->toPlainText().contains("目次"));
    for (const char* page : {"index", "file", "view", "play", "window", "export"}) {
        QFile f(QStringLiteral(":/help/%1.html").arg(page));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << page;
        const QString html = QString::fromUtf8(f.readAll());
        QRegularExpression href("href=\"([^\"]+)\"");
        for (auto it = href.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            EXPECT_TRUE(QFile::exists(":/help/" + target)) << page << " -> " << target.toStdString();
        }
    }
    // Every command of the document menus is explained.
    QString all;
    for (const char* page : {"file", "view", "play", "window"}) {
        QFile f(QStringLiteral(":/help/%1.html").arg(page));
        f.open(QIODevice::ReadOnly);
        all += QString::fromUtf8(f.readAll());
    }
    for (const char* item : {"開く", "閉じる", "保存画像の設定", "画像の保存", "印刷ﾌﾟﾚﾋﾞｭｰ", "最新のﾌｧｲﾙ", "ｱﾌﾟﾘｹｰｼｮﾝの終了", "ｶﾞﾗｽ処理",
                             "色反転", "ﾂｰﾙ ﾊﾞｰ", "ｽﾃｰﾀｽ ﾊﾞｰ", "ｻｲｽﾞ変更", "再生", "停止", "繰り返す", "次を表示",
                             "前を表示", "先頭に移動", "最後に移動", "次のトラック", "前のトラック", "重ねて表示",
                             "並べて表示", "ｱｲｺﾝの整列", "目次", "ﾊﾞｰｼﾞｮﾝ情報"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(item))) << item;
}

TEST(ShellParts, DroppedFilesAreOpened) {
    StartedApp s;
    const std::string gif = TempPath("dropped.gif");
    GifBuilder::Standard(12, 10).Image(12, 10, PatternPixels(12, 10, 3)).Trailer().Write(gif);
    const std::string missing = TempPath("gone.bmp");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(gif)), QUrl::fromLocalFile(QString::fromStdString(missing))});
    EXPECT_TRUE(s.Frame().DropFiles(&mime));
    ASSERT_EQ(s.Frame().Children().size(), 1);
    EXPECT_EQ(s.Frame().Children().front()->windowTitle(), "dropped.gif");
    // The file that could not be opened was reported and left no window.
    ASSERT_EQ(s.ui.prompts.size(), 1u);
    EXPECT_NE(s.ui.prompts[0].find("gone.bmp"), std::string::npos);
}

TEST(ShellParts, PromptsShowInTheFirstPaneAndIdleTextReturns) {
    StartedApp s;
    {
        QStatusTipEvent tip(QStringLiteral("動画を再生します"));
        QApplication::sendEvent(&s.Frame(), &tip);
        EXPECT_EQ(s.Frame().statusBar()->currentMessage(), "動画を再生します");
        QStatusTipEvent none{QString()};
        QApplication::sendEvent(&s.Frame(), &none);
        EXPECT_EQ(s.Frame().statusBar()->currentMessage(), "");
    }
    s.Frame().OnIdle();
    EXPECT_EQ(s.Frame().PromptPane()->text(), "ﾚﾃﾞｨ");
}

TEST(ShellParts, MovieViewPrintsThePictureScaledToThePage) {
    GuiApp();
    // A bitmap document in the movie view's shell: the printout only needs the picture.
    const std::string bmp = TempPath("print.bmp");
    ASSERT_TRUE(BmpBuilder(40, 20, 24).Write(bmp));
    std::unique_ptr<CDocumentBase> doc = CreateDocument(DocType::Bmp);
    ScriptedUi script;
    ASSERT_TRUE(doc->OnOpenDocument(bmp));
    {
        ui::CZentView view(*doc);
        view.resize(39, 19);
        view.Core().DrawFrame();
        const QImage pic = view.CurrentPicture();
        EXPECT_EQ(pic.size(), QSize(40, 20));
        QImage page(400, 400, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        view.PrintPicture(p, page.rect());
        p.end();
        // 40 x 20 scaled to 400 wide is 200 high, centred: rows 100..299.
        EXPECT_EQ(page.pixel(200, 50), qRgb(255, 255, 255));
        EXPECT_EQ(page.pixel(200, 350), qRgb(255, 255, 255));
        EXPECT_EQ(page.pixel(5, 105), pic.pixel(0, 0));
        EXPECT_EQ(page.pixel(395, 295), pic.pixel(39, 19));
    }
    doc->OnCloseDocument();
}

}  // namespace
}  // namespace zent::test
