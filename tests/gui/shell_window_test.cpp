// The program as a Japanese desktop program: Qt's own texts, the system menu
// and its prompts, cascading and placing windows, scroll bars of the client
// area, exit with the help window open, dialog owners, long and odd paths.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "app/childframe.h"
#include "app/helpwindow.h"
#include "app/mainframe.h"
#include "docs/doctypes.h"
#include "export/exportsettings.h"
#include "export/ui/settingsdialog.h"
#include "framework/commandui.h"
#include "framework/dialogowner.h"
#include "framework/promptbox.h"
#include "framework/recentfiles.h"
#include "framework/resources.h"
#include "gui_app.h"
#include "res/resource.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

using ui::CChildFrame;

std::string WriteGif(const std::string& path, int w, int h) {
    GifBuilder b = GifBuilder::Standard(uint16_t(w), uint16_t(h));
    b.GraphicControl(10).Image(uint16_t(w), uint16_t(h), PatternPixels(w, h, 5)).Trailer();
    EXPECT_TRUE(b.Write(path));
    return path;
}

bool HasJapanese(const QString& s) {
    for (QChar c : s)
        if (c.unicode() >= 0x3040) return true;
    return false;
}

// "..." and arrows are no words to translate.
bool HasLetters(const QString& s) {
    for (QChar c : s)
        if (c.isLetter()) return true;
    return false;
}

QStringList VisibleButtonTexts(QWidget* w) {
    QStringList out;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty()) out << b->text();
    return out;
}

// Every labelled button and every label that is Qt's own (not a file name
// or a number) reads in Japanese.
void ExpectQtTextsJapanese(QWidget* w, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(HasJapanese(w->windowTitle())) << w->windowTitle().toStdString();
    const QStringList buttons = VisibleButtonTexts(w);
    EXPECT_FALSE(buttons.isEmpty());
    for (const QString& t : buttons)
        if (HasLetters(t)) {
            EXPECT_TRUE(HasJapanese(t)) << t.toStdString();
        }
    EXPECT_TRUE(buttons.contains(QStringLiteral("キャンセル"))) << buttons.join('|').toStdString();
}

TEST(ShellJapanese, FileAndPrintDialogsShowQtTextsInJapanese) {
    StartedApp s({QString::fromStdString(DataPath("mov/cvid.mov"))});
    ASSERT_TRUE(s.started);
    const QString sized = QString::fromStdString(TempPath("sized.bin"));
    ASSERT_TRUE(WriteFileBytes(sized.toStdString(), std::string(1800, 'x')));
    // The real dialogs, not the scripted ones.
    ui::FileDialogResponder scripted = ui::SetFileDialogResponder(nullptr);
    WithModal([&] { s.Frame().ExecuteCommand(57601); }, [&](QWidget* w) {
        ExpectQtTextsJapanese(w, "open");
        QStringList labels;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty()) labels << l->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("ファイル名(&N):"))) << labels.join('|').toStdString();
        for (const QString& l : labels) EXPECT_TRUE(HasJapanese(l)) << l.toStdString();
        // The file list's headers and the type of a folder.
        auto* model = w->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        for (int col = 0; col < model->columnCount(); ++col)
            EXPECT_TRUE(HasJapanese(model->headerData(col, Qt::Horizontal).toString())) << col;
        const QString folder = QString::fromStdString(TempDir());
        EXPECT_EQ(model->type(model->index(folder)), QStringLiteral("フォルダー"));
        // The date column as the list shows it: Japanese dates whatever LANG
        // says ("2026/12/20 23:19", not "20 Dec 2026 23:19:07").
        auto* list = w->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        auto shownText = [&](const QString& path, int column) {
            QModelIndex at = model->index(path);
            if (auto* proxy = qobject_cast<QAbstractProxyModel*>(list->model())) at = proxy->mapFromSource(at);
            return list->model()->data(at.siblingAtColumn(column)).toString();
        };
        const QString date = shownText(folder, 3);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}$")).match(date).hasMatch())
            << date.toStdString() << " (system locale " << QLocale::system().name().toStdString() << ")";
        // A size with a fraction: a point, as in Japanese ("1,76 KiB" under de_DE).
        EXPECT_EQ(shownText(sized, 1), QStringLiteral("1.76 KiB"))
            << " (system locale " << QLocale::system().name().toStdString() << ")";
    });
    WithModal([&] { s.Frame().ExecuteCommand(32788); }, [](QWidget* w) {
        ExpectQtTextsJapanese(w, "save");
        EXPECT_EQ(w->windowTitle(), QStringLiteral("名前を付けて保存"));
    });
    ui::SetFileDialogResponder(scripted);
    WithModal([&] { s.Frame().ExecuteCommand(57607); }, [](QWidget* w) {
        ExpectQtTextsJapanese(w, "print");
        // Every text of the dialog, its options' page too (hidden until
        // "オプション" is pressed): the page range, two-sided printing.
        QStringList texts;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) texts << b->text() << b->toolTip();
        for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
        for (QGroupBox* g : w->findChildren<QGroupBox*>()) texts << g->title();
        for (QWidget* c : w->findChildren<QWidget*>()) texts << c->toolTip();
        for (QTabWidget* t : w->findChildren<QTabWidget*>())
            for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
        EXPECT_TRUE(texts.contains(QStringLiteral("ページ指定"))) << texts.join('|').toStdString();
        for (const QString& t : texts)
            if (HasLetters(t)) {
                EXPECT_TRUE(HasJapanese(t)) << t.toStdString();
            }
    });
    WithModal([&] { s.Frame().ExecuteCommand(57609); }, [](QWidget* w) {
        SCOPED_TRACE("preview");
        EXPECT_TRUE(HasJapanese(w->windowTitle())) << w->windowTitle().toStdString();
        // The preview's tool buttons carry their texts as tooltips.
        QStringList tips;
        for (QAction* a : w->findChildren<QAction*>())
            if (!a->toolTip().isEmpty() && !a->isSeparator()) tips << a->toolTip();
        EXPECT_FALSE(tips.isEmpty());
        for (const QString& t : tips) EXPECT_TRUE(HasJapanese(t)) << t.toStdString();
    });
}

TEST(ShellJapanese, SystemMenuIsJapaneseWithPromptsAndNoStayOnTop) {
    StartedApp s;
    CChildFrame* c = s.app->OpenDocumentFile(WriteGif(TempPath("sysmenu.gif"), 40, 30));
    ASSERT_NE(c, nullptr);
    QMenu* menu = c->systemMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"元に戻す(&R)", "移動(&M)", "サイズ変更(&S)", "最小化(&N)", "最大化(&X)", "閉じる(&C)"}));
    // Highlighting an item shows its prompt in the first pane (greyed items,
    // here "restore", cannot be highlighted); closing the menu takes it away.
    const std::map<QString, int> prompts = {{"元に戻す(&R)", 61202}, {"移動(&M)", 61185}, {"サイズ変更(&S)", 61184},
                                            {"最小化(&N)", 61186},   {"最大化(&X)", 61187}, {"閉じる(&C)", 61190}};
    c->showSystemMenu();
    int highlighted = 0;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const std::string want = ui::CommandPrompt(prompts.at(a->text()));
        EXPECT_FALSE(want.empty()) << a->text().toStdString();
        EXPECT_EQ(a->statusTip().toStdString(), want);
        if (!a->isEnabled()) continue;
        menu->setActiveAction(a);
        EXPECT_EQ(s.Frame().statusBar()->currentMessage().toStdString(), want) << a->text().toStdString();
        ++highlighted;
    }
    EXPECT_EQ(highlighted, 5);
    menu->hide();
    EXPECT_EQ(s.Frame().statusBar()->currentMessage(), "");
    // Maximising and restoring rebuilds nothing: the item stays away.
    c->showMaximized();
    c->showNormal();
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->text().contains(QStringLiteral("手前"))) << a->text().toStdString();

    // The string table has the system-menu and all recent-file prompts.
    for (int id : {61184, 61185, 61186, 61187, 61188, 61189, 61190, 61202, 61203, 61215})
        EXPECT_TRUE(HasJapanese(QString::fromStdString(ui::LoadString(id)))) << id;
    for (int id = 57616; id <= 57631; ++id) EXPECT_EQ(ui::LoadString(id), "指定のﾌｧｲﾙを開く") << id;
}

// The step between cascaded windows: the title bar, measured on screen as the
// rows of the window above its view.
int MeasuredTitleBar(QMdiSubWindow* sub) { return sub->widget()->geometry().top(); }

TEST(ShellWindows, CascadeKeepsSizesAndStepsByTheTitleBar) {
    StartedApp s;
    s.Frame().resize(900, 700);
    ProcessEvents();
    std::vector<CChildFrame*> kids;
    for (int i = 0; i < 3; ++i) {
        kids.push_back(s.app->OpenDocumentFile(WriteGif(TempPath("casc" + std::to_string(i) + ".gif"), 60 + 30 * i, 40 + 10 * i)));
        ASSERT_NE(kids.back(), nullptr);
    }
    // A size the user chose stays, even one as wide as the client area.
    kids[1]->resize(s.Frame().MdiArea()->viewport()->width(), 200);
    kids[0]->move(400, 300);
    std::vector<QSize> sizes;
    for (CChildFrame* k : kids) sizes.push_back(k->size());
    s.Frame().ExecuteCommand(57650);
    const int step = MeasuredTitleBar(kids[0]);
    EXPECT_GT(step, 10);
    // In stacking order, the active (last opened) window in front and lowest.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kids[size_t(i)]->size(), sizes[size_t(i)]) << i;
        EXPECT_EQ(kids[size_t(i)]->pos(), QPoint(i * step, i * step)) << i;
    }
    EXPECT_EQ(s.Frame().ActiveChild(), kids[2]);
}

// New windows follow the cascade's rule: a title bar down and right of the
// one before, back to the top left once a title bar would leave the client
// area, and never exactly over another window's title; a window larger than
// the area opens with its top left in view.
TEST(ShellWindows, NewWindowsCascadeAndNeverOpenOverAnotherTitle) {
    StartedApp s;
    s.Frame().resize(700, 500);
    ProcessEvents();
    const QSize area = s.Frame().MdiArea()->viewport()->size();
    std::vector<QPoint> at;
    int step = 0;
    for (int i = 0; i < 3; ++i) {
        CChildFrame* c = s.app->OpenDocumentFile(WriteGif(TempPath("place" + std::to_string(i) + ".gif"), 200, 150));
        ASSERT_NE(c, nullptr);
        if (!step) step = MeasuredTitleBar(c);
        at.push_back(c->pos());
    }
    EXPECT_EQ(at[0], QPoint(0, 0));
    EXPECT_EQ(at[1], QPoint(step, step));
    EXPECT_EQ(at[2], QPoint(2 * step, 2 * step));
    // Two windows larger than the client area (a 1280 x 720 movie's).
    for (int i = 0; i < 2; ++i) {
        CChildFrame* c = s.app->OpenDocumentFile(WriteGif(TempPath("large" + std::to_string(i) + ".gif"), 1280, 720));
        ASSERT_NE(c, nullptr);
        ProcessEvents();
        EXPECT_GT(c->width(), area.width());
        EXPECT_LT(c->x() + step, area.width()) << i;
        EXPECT_LT(c->y() + step, area.height()) << i;
        at.push_back(c->pos());
    }
    // No two windows share a top left: every title stays in sight.
    for (size_t a = 0; a < at.size(); ++a)
        for (size_t b = a + 1; b < at.size(); ++b) EXPECT_NE(at[a], at[b]) << a << " " << b;
}

TEST(ShellWindows, ClientAreaScrollsToAWindowPartlyOutside) {
    StartedApp s;
    s.Frame().resize(600, 450);
    ProcessEvents();
    CChildFrame* c = s.app->OpenDocumentFile(WriteGif(TempPath("scroll.gif"), 100, 80));
    ASSERT_NE(c, nullptr);
    ProcessEvents();
    QMdiArea* area = s.Frame().MdiArea();
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    c->move(area->viewport()->width() - 30, area->viewport()->height() - 20);
    ProcessEvents();
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    // Scrolled to the end, the whole window is in view.
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    ProcessEvents();
    EXPECT_TRUE(area->viewport()->rect().contains(c->geometry())) << c->geometry().x() << "," << c->geometry().y();
}

TEST(ShellHelp, ExitClosesTheHelpWindowAndKeysCloseIt) {
    {
        StartedApp s;
        s.Frame().ExecuteCommand(57670);
        ASSERT_TRUE(s.app->HelpWindow() && s.app->HelpWindow()->isVisible());
        s.Frame().ExecuteCommand(57665);
        ProcessEvents();
        EXPECT_FALSE(s.app->HelpWindow()->isVisible());
        // Nothing of the program is left on screen, so the event loop ends.
        for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    }
    StartedApp s;
    for (QKeySequence keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        s.Frame().ExecuteCommand(57670);
        ui::CHelpWindow* help = s.app->HelpWindow();
        ASSERT_TRUE(help->isVisible());
        QKeyEvent press(QEvent::KeyPress, keys[0].key(), keys[0].keyboardModifiers());
        QApplication::sendEvent(help, &press);
        EXPECT_FALSE(help->isVisible());
    }
    EXPECT_TRUE(s.Frame().isVisible());
}

TEST(ShellDialogs, MessageBoxesAndSettingsBelongToTheMainWindow) {
    StartedApp s({QString::fromStdString(WriteGif(TempPath("owner.gif"), 32, 24))});
    ASSERT_TRUE(s.started);
    ui::CMainFrame* main = &s.Frame();
    EXPECT_EQ(ui::MainWindow(), main);
    // No window is active (the user clicked elsewhere): still the main window.
    QApplication::setActiveWindow(nullptr);
    QWidget* settings = nullptr;
    ui::InstallSettingsDialogService();
    WithModal([&] { main->ExecuteCommand(32800); }, [&](QWidget* w) {
        settings = w;
        EXPECT_EQ(w->parentWidget(), main);
        // A question asked from inside that dialog sits over it.
        WithModal([] { ui::MessageBoxPrompt("内側", PromptIcon::Question, PromptButtons::YesNo); },
                  [&](QWidget* box) { EXPECT_EQ(box->parentWidget(), settings); });
    });
    EXPECT_NE(settings, nullptr);
    SetSettingsDialogService({});
    WithModal([] { ui::MessageBoxPrompt("外側", PromptIcon::Warning, PromptButtons::Ok); }, [&](QWidget* box) {
        EXPECT_EQ(box->parentWidget(), main);
        EXPECT_EQ(VisibleButtonTexts(box), QStringList{"OK"});
    });
}

TEST(ShellPaths, LongJapanesePathsOpenWholeAndAmpersandsShowInMenus) {
    StartedApp s;
    // A folder chain of Japanese names: a path far beyond 260 bytes.
    std::string dir = TempDir();
    for (int i = 0; i < 5; ++i) {
        dir += "/とても長い日本語のフォルダ名の例です" + std::to_string(i);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    }
    const std::string gif = WriteGif(dir + "/動画ファイル.gif", 16, 12);
    ASSERT_GT(gif.size(), 370u);
    s.ui.nextDialog = {true, gif, 1};
    s.Frame().ExecuteCommand(57601);
    EXPECT_TRUE(s.ui.prompts.empty()) << s.ui.prompts.front();
    ASSERT_EQ(s.Frame().Children().size(), 1);
    EXPECT_EQ(s.Frame().Children().front()->Document().GetPathName(), gif);

    const std::string amp = WriteGif(TempPath("a&b.gif"), 16, 12);
    ASSERT_NE(s.app->OpenDocumentFile(amp), nullptr);
    QMenu* file = s.Frame().menuBar()->actions().front()->menu();
    emit file->aboutToShow();
    QAction* recent = nullptr;
    for (QAction* a : file->actions())
        if (ui::ActionId(a) == 57616) recent = a;
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->text(), QString::fromStdString("&1 " + amp).replace("a&b", "a&&b"));
    // Only the number is the item's key.
    EXPECT_EQ(QKeySequence::mnemonic(recent->text()), QKeySequence(Qt::ALT | Qt::Key_1));
    QMenu* window = nullptr;
    for (QAction* top : s.Frame().menuBar()->actions())
        if (top->text() == QStringLiteral("ｳｨﾝﾄﾞｳ(&W)")) window = top->menu();
    ASSERT_NE(window, nullptr);
    emit window->aboutToShow();
    QStringList listed;
    for (QAction* a : window->actions())
        if (a->property("zentWindowItem").toBool() && !a->isSeparator()) {
            listed << a->text();
            EXPECT_EQ(a->statusTip().toStdString(), ui::CommandPrompt(61215));
        }
    EXPECT_EQ(listed, (QStringList{"&1 動画ファイル.gif", "&2 a&&b.gif"}));
}

// The main window's size, place and maximised state come back at the next
// start; the first start fits the screen.
TEST(ShellWindows, MainWindowPlacementSurvivesARestart) {
    QRect placed;
    {
        StartedApp a;
        ASSERT_TRUE(a.started);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(screen.contains(a.Frame().frameGeometry())) << "first start";
        a.Frame().setGeometry(QRect(screen.left() + 37, screen.top() + 29, 640, 470));
        ProcessEvents();
        placed = a.Frame().geometry();
        a.Frame().close();
        ProcessEvents();
    }
    {
        StartedApp b;
        ASSERT_TRUE(b.started);
        EXPECT_EQ(b.Frame().geometry(), placed);
        b.Frame().showMaximized();
        ProcessEvents();
        b.Frame().close();
        ProcessEvents();
    }
    {
        StartedApp c;
        ASSERT_TRUE(c.started);
        EXPECT_TRUE(c.Frame().isMaximized());
        c.Frame().showNormal();
        ProcessEvents();
    }
    QSettings(QStringLiteral("Quorvane"), QStringLiteral("Zent")).remove(QStringLiteral("Main Window"));
}

// The Window menu: only the active entry carries a check; choosing a
// minimised window restores it. A maximised window's name shows once in the
// title. The recent-file list is in the profile store as soon as a file
// opens, and the Open dialog starts in that file's folder.
TEST(ShellWindows, WindowListTitleRecentFilesAndOpenFolder) {
    StartedApp s;
    const std::string dir = TempPath("open-folder");
    QDir().mkpath(QString::fromStdString(dir));
    CChildFrame* a = s.app->OpenDocumentFile(WriteGif(dir + "/first.gif", 60, 40));
    CChildFrame* b = s.app->OpenDocumentFile(WriteGif(dir + "/second.gif", 60, 40));
    ASSERT_TRUE(a && b);
    ProcessEvents();

    QMenu* windowMenu = nullptr;
    for (QMenu* m : s.Frame().menuBar()->findChildren<QMenu*>())
        for (QAction* act : m->actions())
            if (act->property("zentCommandId").toInt() == zent::id::ID_WINDOW_CASCADE) windowMenu = m;
    ASSERT_NE(windowMenu, nullptr);
    a->showMinimized();
    s.Frame().MdiArea()->setActiveSubWindow(b);
    ProcessEvents();
    emit windowMenu->aboutToShow();
    QAction* entryA = nullptr;
    int checkable = 0;
    for (QAction* act : windowMenu->actions()) {
        if (!act->property("zentWindowItem").toBool() || act->isSeparator()) continue;
        if (act->isCheckable()) {
            ++checkable;
            EXPECT_TRUE(act->isChecked());
            EXPECT_NE(act->text().indexOf(b->windowTitle()), -1);
        }
        if (act->text().endsWith(a->windowTitle())) entryA = act;
    }
    EXPECT_EQ(checkable, 1);
    ASSERT_NE(entryA, nullptr);
    entryA->trigger();
    ProcessEvents();
    EXPECT_FALSE(a->isMinimized());
    EXPECT_EQ(s.Frame().ActiveChild(), a);

    a->showMaximized();
    ProcessEvents();
    ProcessEvents();
    EXPECT_EQ(s.Frame().windowTitle().count(a->windowTitle()), 1) << s.Frame().windowTitle().toStdString();
    a->showNormal();
    ProcessEvents();
    ProcessEvents();
    EXPECT_EQ(s.Frame().windowTitle().count(a->windowTitle()), 1) << s.Frame().windowTitle().toStdString();

    ui::CRecentFileList stored;
    stored.ReadList();
    ASSERT_FALSE(stored.Entries().empty());
    EXPECT_NE(stored.Entries().front().find("second.gif"), std::string::npos);

    s.ui.dialogs.clear();
    s.Frame().ExecuteCommand(zent::id::ID_FILE_OPEN);
    ASSERT_EQ(s.ui.dialogs.size(), 1u);
    EXPECT_EQ(QDir(QString::fromStdString(s.ui.dialogs.front().initialDir)).canonicalPath(),
              QDir(QString::fromStdString(dir)).canonicalPath());
}

}  // namespace
}  // namespace zent::test
