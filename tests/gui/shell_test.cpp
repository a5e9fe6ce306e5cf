// The program's window with real widgets: start-up, menus and their states,
// toolbars, status panes, fitting and zoom, opening, recent files.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "framework/commandui.h"
#include "framework/resources.h"
#include "gui_app.h"
#include "res/resource.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

using ui::CChildFrame;
using ui::CMainFrame;

// Writes the GIF and returns its path. The function returns a value, so a failed write can only be
// an EXPECT: the test is marked failed but still goes on with the path it gets.
std::string MakeGif(const std::string& name, int w, int h, int frames) {
    GifBuilder b = GifBuilder::Standard(uint16_t(w), uint16_t(h));
    for (int i = 0; i < frames; ++i) {
        // In a GIF the graphic control block applies to the image after it, so the two are added
        // as a pair for each frame, control first. The pattern's last argument is i + 1, which
        // differs from frame to frame.
        b.GraphicControl(10);
        b.Image(uint16_t(w), uint16_t(h), PatternPixels(w, h, uint32_t(i + 1)));
    }
    b.Trailer();
    std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    return path;
}

std::string MakeBmp(const std::string& name, int w, int h) {
    std::string path = TempPath(name);
    EXPECT_TRUE(BmpBuilder(w, h, 24).Write(path));
    return path;
}

QStringList TopMenuTitles(QMenuBar* bar) {
    QStringList out;
    for (QAction* a : bar->actions()) out << a->text();
    return out;
}

// "text" for items, "-" for separators, "text>" then the items for popups.
void Flatten(QMenu* m, int depth, std::vector<std::pair<int, std::string>>& out) {
    // Separators are tested before submenus, and a popup's title is added before its items, so the
    // output is in reading order and depth alone tells where a popup ends. TableShape builds its
    // list by the same rules.
    for (QAction* a : m->actions()) {
        // The lists of open windows and recent files change as files open.
        if (a->property("zentWindowItem").toBool()) continue;
        // Skips the four ids 57616 to 57619. The shape is then the same whether the menu holds the
        // greyed placeholder or one to four recent files.
        if (ui::ActionId(a) >= 57616 && ui::ActionId(a) < 57620) continue;
        if (a->isSeparator())
            out.emplace_back(depth, "-");
        else if (a->menu()) {
            out.emplace_back(depth, a->text().toStdString() + ">");
            Flatten(a->menu(), depth + 1, out);
        } else
            out.emplace_back(depth, a->text().toStdString());
    }
}

// The bar's own titles get depth 0 and their items depth 1. Menu 128 therefore begins with the
// pair (0, "ﾌｧｲﾙ(&F)>"), followed by that popup's items.
std::vector<std::pair<int, std::string>> MenuShape(QMenuBar* bar) {
    std::vector<std::pair<int, std::string>> out;
    for (QAction* a : bar->actions()) {
        out.emplace_back(0, a->text().toStdString() + ">");
        Flatten(a->menu(), 1, out);
    }
    return out;
}

// Turns the menu table into the form MenuShape gives, so the two can be compared directly. Id 0
// becomes "-", kPopup adds ">", and 57616 is dropped because Flatten leaves the recent files out
// as well.
std::vector<std::pair<int, std::string>> TableShape(int menuId) {
    std::vector<std::pair<int, std::string>> out;
    for (const ui::MenuItemDef& d : ui::MenuTable(menuId))
        if (d.id != 57616) out.emplace_back(d.depth, d.id == 0 ? "-" : std::string(d.text) + (d.id == ui::kPopup ? ">" : ""));
    return out;
}

// A menu item's state as the user sees it when the menu opens.
QAction* OpenedAction(QMenu* m, int id) {
    // The signal makes the program bring the item states up to date without a menu appearing on
    // the screen. It has to come before the loop, or the states read would be those of an earlier
    // opening. Submenus get it too, through the recursion.
    emit m->aboutToShow();
    for (QAction* a : m->actions()) {
        if (a->menu()) {
            if (QAction* found = OpenedAction(a->menu(), id)) return found;
        } else if (ui::ActionId(a) == id) {
            return a;
        }
    }
    return nullptr;
}

// Searches the popups from left to right and returns the first item with the id, or null if no
// menu has it. A test that uses the result without checking it relies on the item being in the
// current menu.
QAction* OpenedMenuAction(CMainFrame& f, int id) {
    for (QAction* top : f.menuBar()->actions())
        if (QAction* a = OpenedAction(top->menu(), id)) return a;
    return nullptr;
}

// Unlike OpenedAction this refreshes nothing. Button states follow in the idle pass, so a test
// calls OnIdle before it reads whether a button is enabled or pressed.
QAction* ToolAction(QToolBar* bar, int id) {
    for (QAction* a : bar->actions())
        if (ui::ActionId(a) == id) return a;
    return nullptr;
}

TEST(Shell, StartsWithMainMenuNoChildAndEmptyPanes) {
    GuiApp();
    // Sends the settings to the temporary folder, so the user's own are neither read nor changed.
    // setPath has no effect on QSettings objects that already exist, so it must come before the
    // application object is made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(TempDir()));
    ui::CZentApp app;
    // Before the first idle pass all three panes are empty.
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame& f = *app.MainFrame();
    EXPECT_EQ(f.MenuId(), 128);
    EXPECT_TRUE(f.MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(TopMenuTitles(f.menuBar()), (QStringList{"ﾌｧｲﾙ(&F)", "表示(&V)", "ﾍﾙﾌﾟ(&H)"}));
    EXPECT_EQ(MenuShape(f.menuBar()), TableShape(128));
    EXPECT_EQ(f.windowTitle(), "Zent");
    // The idle pass fills the prompt pane. The frame and size panes stay empty, as there is no
    // document to describe.
    f.OnIdle();
    EXPECT_EQ(f.PromptPane()->text(), "ﾚﾃﾞｨ");
    EXPECT_EQ(f.FramePane()->text(), "");
    EXPECT_EQ(f.SizePane()->text(), "");
}

TEST(Shell, PaneWidthsFollowTheirStrings) {
    StartedApp s;
    CMainFrame& f = s.Frame();
    // The strings are measured in the pane's own font, so the test does not depend on which fonts
    // the machine has. A pane must hold its whole string, with less than 20 pixels to spare.
    const int frameText = f.FramePane()->fontMetrics().horizontalAdvance(QString::fromUtf8("フレームNo"));
    const int sizeText = f.SizePane()->fontMetrics().horizontalAdvance(QString::fromUtf8("表示画面のサイズ"));
    EXPECT_GE(f.FramePane()->width(), frameText);
    EXPECT_LT(f.FramePane()->width(), frameText + 20);
    EXPECT_GE(f.SizePane()->width(), sizeText);
    EXPECT_LT(f.SizePane()->width(), sizeText + 20);
    EXPECT_GT(f.SizePane()->width(), f.FramePane()->width());
}

TEST(Shell, NoDocumentGreysWhatNobodyHandles) {
    StartedApp s;
    CMainFrame& f = s.Frame();
    // Menu 128: open, exit, help, about, bars enabled; the recent placeholder greyed.
    for (int id : {57601, 57665, 57670, 57664, 59392, 59393}) {
        QAction* a = OpenedMenuAction(f, id);
        ASSERT_NE(a, nullptr) << id;
        EXPECT_TRUE(a->isEnabled()) << id;
    }
    // With no recent files the placeholder carries id 57616, the same id the newest recent file
    // has once there is one.
    QAction* mru = OpenedMenuAction(f, 57616);
    ASSERT_NE(mru, nullptr);
    EXPECT_EQ(mru->text(), "最新のﾌｧｲﾙ");
    EXPECT_FALSE(mru->isEnabled());
    EXPECT_TRUE(OpenedMenuAction(f, 59392)->isChecked());
    EXPECT_TRUE(OpenedMenuAction(f, 59393)->isChecked());
    // Toolbar buttons: every playback and document button greyed.
    f.OnIdle();
    // Actions with id 0, such as separators, are not commands and are passed over.
    for (QAction* a : f.PlayBar()->actions())
        if (ui::ActionId(a)) {
            EXPECT_FALSE(a->isEnabled()) << ui::ActionId(a);
        }
    for (int id : {32788, 32800, 32796, 32798}) EXPECT_FALSE(ToolAction(f.ToolBar(), id)->isEnabled()) << id;
    EXPECT_TRUE(ToolAction(f.ToolBar(), 57601)->isEnabled());
    EXPECT_TRUE(ToolAction(f.ToolBar(), 57670)->isEnabled());
}

TEST(Shell, ToolbarsSitSideBySideAndToggleTogether) {
    StartedApp s;
    CMainFrame& f = s.Frame();
    EXPECT_EQ(f.toolBarArea(f.ToolBar()), Qt::TopToolBarArea);
    EXPECT_EQ(f.toolBarArea(f.PlayBar()), Qt::TopToolBarArea);
    // No break before the playback bar means that it shares the main bar's row. The equal y and
    // the smaller x below confirm it in the actual layout.
    EXPECT_FALSE(f.toolBarBreak(f.PlayBar()));
    EXPECT_EQ(f.ToolBar()->y(), f.PlayBar()->y());
    EXPECT_LT(f.ToolBar()->x(), f.PlayBar()->x());
    EXPECT_EQ(f.PlayBar()->allowedAreas(), Qt::AllToolBarAreas);
    EXPECT_TRUE(f.PlayBar()->isFloatable());
    EXPECT_EQ(f.ToolBar()->iconSize(), QSize(38, 30));

    // One command works on both bars: it looks at whether the main bar is visible and gives both
    // the opposite state. isVisible is true only while the window itself is shown, so these checks
    // need a window on display.
    f.ExecuteCommand(59392);
    EXPECT_FALSE(f.ToolBar()->isVisible());
    EXPECT_FALSE(f.PlayBar()->isVisible());
    EXPECT_FALSE(OpenedMenuAction(f, 59392)->isChecked());
    f.ExecuteCommand(59392);
    EXPECT_TRUE(f.ToolBar()->isVisible());
    EXPECT_TRUE(f.PlayBar()->isVisible());
    // With only the playback bar closed, the main bar decides: both hide.
    f.PlayBar()->hide();
    f.ExecuteCommand(59392);
    EXPECT_FALSE(f.ToolBar()->isVisible());
    EXPECT_FALSE(f.PlayBar()->isVisible());
}

TEST(Shell, ToolButtonsCarryTooltipsAndPrompts) {
    StartedApp s;
    QAction* play = ToolAction(s.Frame().PlayBar(), 32773);
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->toolTip(), "再生");
    EXPECT_EQ(play->statusTip(), "動画を再生します");
    QAction* glass = ToolAction(s.Frame().ToolBar(), 32796);
    EXPECT_EQ(glass->toolTip(), "ｶﾞﾗｽ表示");
    EXPECT_TRUE(glass->isCheckable());
    // The order of the buttons, separators included.
    std::vector<int> ids;
    // Writing 0 for a separator lets one list check order and grouping together: two buttons, then
    // four, then one.
    for (QAction* a : s.Frame().PlayBar()->actions()) ids.push_back(a->isSeparator() ? 0 : ui::ActionId(a));
    EXPECT_EQ(ids, (std::vector<int>{32773, 32774, 0, 32780, 32772, 32771, 32789, 0, 32803}));
}

TEST(Shell, GifDocumentShowsMenu131AndItsStates) {
    const std::string gif = MakeGif("anim.gif", 40, 30, 10);
    // The path is handed over as a command line argument, so the document is opened during
    // start-up and not by a command.
    StartedApp s({QString::fromStdString(gif)});
    ASSERT_TRUE(s.started);
    CMainFrame& f = s.Frame();
    ASSERT_EQ(f.Children().size(), 1);
    EXPECT_EQ(f.MenuId(), 131);
    EXPECT_EQ(MenuShape(f.menuBar()), TableShape(131));
    EXPECT_EQ(f.windowTitle(), "Zent - anim.gif");
    EXPECT_EQ(f.Children().front()->windowTitle(), "anim.gif");
    for (int id : {32773, 32771, 32772, 32780, 32789, 32803, 32796, 32798, 32800, 32788, 32808, 32811, 57602})
        EXPECT_TRUE(OpenedMenuAction(f, id)->isEnabled()) << id;
    // 32774 is stop, greyed because nothing is playing yet. 32786 needs a later track to go to,
    // which the animation does not have.
    for (int id : {32774, 32786, 32787}) EXPECT_FALSE(OpenedMenuAction(f, id)->isEnabled()) << id;

    // Playing greys play, next, previous and save; stop is enabled.
    f.ExecuteCommand(32773);
    for (int id : {32773, 32771, 32772, 32788}) EXPECT_FALSE(OpenedMenuAction(f, id)->isEnabled()) << id;
    EXPECT_TRUE(OpenedMenuAction(f, 32774)->isEnabled());
    // Playback is stopped again so that the commands below run on a resting view.
    f.ExecuteCommand(32774);

    // Check marks in the menu and pressed buttons on the toolbar.
    f.ExecuteCommand(32796);
    f.ExecuteCommand(32803);
    // The toolbar checks below need this idle pass. The menu checks do not, because
    // OpenedMenuAction refreshes the menu itself.
    f.OnIdle();
    EXPECT_TRUE(OpenedMenuAction(f, 32796)->isChecked());
    EXPECT_TRUE(ToolAction(f.ToolBar(), 32796)->isChecked());
    EXPECT_TRUE(ToolAction(f.PlayBar(), 32803)->isChecked());
    EXPECT_FALSE(ToolAction(f.ToolBar(), 32798)->isChecked());
    // Zoom items never carry a check mark.
    f.ExecuteCommand(32808);
    EXPECT_FALSE(OpenedMenuAction(f, 32808)->isChecked());
    EXPECT_FALSE(OpenedMenuAction(f, 32808)->isCheckable());
}

TEST(Shell, BmpDocumentGreysPlaybackButKeepsEffects) {
    const std::string bmp = MakeBmp("still.bmp", 32, 24);
    StartedApp s({QString::fromStdString(bmp)});
    ASSERT_TRUE(s.started);
    CMainFrame& f = s.Frame();
    EXPECT_EQ(f.MenuId(), 132);
    f.OnIdle();
    for (QAction* a : f.PlayBar()->actions())
        if (ui::ActionId(a)) {
            EXPECT_FALSE(a->isEnabled()) << ui::ActionId(a);
        }
    for (int id : {32786, 32787, 32773}) EXPECT_FALSE(OpenedMenuAction(f, id)->isEnabled()) << id;
    for (int id : {32796, 32798, 32788, 32800}) EXPECT_TRUE(ToolAction(f.ToolBar(), id)->isEnabled()) << id;
    // A single picture has no frames to move between, so the bar stays hidden.
    // AnimationFitsWithItsScrollBarShown checks the opposite case.
    EXPECT_FALSE(f.Children().front()->View()->ScrollBar()->isVisible());
}

// A bitmap's size, the zoom command to run (0 for none, which checks the size given at opening)
// and the expected client size. The client is one pixel smaller each way than the drawing area.
struct ZoomCase {
    int w, h, zoomId, clientW, clientH;
};

// The zoomed size is worked out first, in whole pixels, and one is then taken off. For 161 x 121
// at 200 % the drawing area is 322 x 242 and the client 321 x 241; at 50 % it is 80.5 x 60.5, cut
// to 80 x 60, and the client 79 x 59.
TEST(Shell, FittingAndZoomGiveTheClientSizes) {
    const ZoomCase cases[] = {
        {320, 240, 0, 319, 239},       // fitting at open
        {320, 240, 32808, 159, 119},   // 50 %: drawing area 160 x 120
        {161, 121, 32808, 79, 59},     // 50 % truncates: 80 x 60
        {161, 121, 32811, 321, 241},   // 200 %
        {161, 121, 32805, 160, 120},   // back to 100 %
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " cmd " << c.zoomId);
        const std::string bmp = MakeBmp("zoom.bmp", c.w, c.h);
        StartedApp s({QString::fromStdString(bmp)});
        ASSERT_TRUE(s.started);
        CMainFrame& f = s.Frame();
        // Gives the child window ample room around the largest case, a drawing area of 322 x 242.
        f.resize(1200, 900);
        ui::CViewWidget* v = f.Children().front()->View();
        if (c.zoomId) f.ExecuteCommand(c.zoomId);
        ProcessEvents();
        EXPECT_EQ(v->ClientWidget()->size(), QSize(c.clientW, c.clientH));
        f.OnIdle();
        // The pane names the drawing area, not the client, and puts the height first. A client of
        // 319 x 239 reads "240 x 320", which is why one is added to each number and the two are
        // swapped.
        EXPECT_EQ(f.SizePane()->text().toStdString(),
                  "ｻｲｽﾞ " + std::to_string(c.clientH + 1) + " x " + std::to_string(c.clientW + 1));
        EXPECT_EQ(f.FramePane()->text(), "ﾌﾚｰﾑ 1");
    }
}

TEST(Shell, AnimationFitsWithItsScrollBarShown) {
    const std::string gif = MakeGif("fit.gif", 320, 240, 3);
    StartedApp s({QString::fromStdString(gif)});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    ProcessEvents();
    EXPECT_TRUE(v->ScrollBar()->isVisible());
    // Scroll positions count from 0, so three frames give the range 0 to 2.
    EXPECT_EQ(v->ScrollBar()->maximum(), 2);
    // The client is as large as for a bitmap of 320 x 240, so the visible scroll bar takes nothing
    // from the picture.
    EXPECT_EQ(v->ClientWidget()->size(), QSize(319, 239));
    // The right arrow steps one frame; the pane shows it 1-based.
    v->OnScrollAction(QAbstractSlider::SliderSingleStepAdd);
    s.Frame().OnIdle();
    EXPECT_EQ(s.Frame().FramePane()->text(), "ﾌﾚｰﾑ 2");
    EXPECT_EQ(v->ScrollBar()->value(), 1);
    v->OnScrollAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(v->ScrollBar()->value(), 2);
    // A step past the last frame stays at 2; it does not wrap round to the first.
    v->OnScrollAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(v->ScrollBar()->value(), 2);
}

TEST(Shell, SecondOpenOfTheSamePathActivatesTheFirstWindow) {
    const std::string a = MakeGif("a.gif", 20, 20, 1);
    const std::string b = MakeBmp("b.bmp", 20, 20);
    StartedApp s;
    CChildFrame* first = s.app->OpenDocumentFile(a);
    ASSERT_NE(first, nullptr);
    CChildFrame* second = s.app->OpenDocumentFile(b);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(s.Frame().ActiveChild(), second);
    EXPECT_EQ(s.Frame().MenuId(), 132);
    // The same file under another spelling of its path.
    const std::string other = TempDir() + "/./a.gif";
    // A plain comparison of the two strings would find them different and open a second window.
    // The pointer to the first window must come back, and the menu changes from the bitmap's 132
    // to the GIF's 131 along with the activation.
    EXPECT_EQ(s.app->OpenDocumentFile(other), first);
    EXPECT_EQ(s.Frame().Children().size(), 2);
    EXPECT_EQ(s.Frame().ActiveChild(), first);
    EXPECT_EQ(s.Frame().MenuId(), 131);
    // Switching menus leaves only the popups of the menu shown.
    ProcessEvents();
    // Popups left behind by menu 132 would still be children of the bar and raise this count above
    // five.
    EXPECT_EQ(s.Frame().menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 5);
}

TEST(Shell, FailedOpenLeavesNoWindow) {
    StartedApp s;
    const std::string bad = TempPath("broken.gif");
    // A valid signature followed by one byte: the header ends before the screen size is complete,
    // so the file exists but cannot be read as a GIF.
    ASSERT_TRUE(WriteFileBytes(bad, "GIF89a\x01"));
    EXPECT_EQ(s.app->OpenDocumentFile(bad), nullptr);
    EXPECT_EQ(s.app->OpenDocumentFile(TempPath("missing.bmp")), nullptr);
    ProcessEvents();
    EXPECT_TRUE(s.Frame().MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(s.Frame().MenuId(), 128);
    // The missing file was reported by the base open's message.
    ASSERT_FALSE(s.ui.prompts.empty());
    // The missing file was tried last, so its message is at the end, whatever the broken GIF may
    // have reported before it.
    EXPECT_NE(s.ui.prompts.back().find("missing.bmp"), std::string::npos);
    EXPECT_TRUE(s.app->RecentFiles().Entries().empty());
}

TEST(Shell, CommandLineFileThatCannotBeOpenedEndsStartUp) {
    StartedApp s({QString::fromStdString(TempPath("nothing-here.gif"))});
    EXPECT_FALSE(s.started);
    EXPECT_NE(s.app->ExitCode(), 0);
    // Exactly one message: the failure is reported once and not again when start-up gives up.
    EXPECT_EQ(s.ui.prompts.size(), 1u);
}

TEST(Shell, OtherExtensionsGoToTheMovieType) {
    StartedApp s;
    const std::string jpeg = TempPath("photo.jpg");
    // The first four bytes are those a JPEG file begins with; the zeros after them hold no
    // picture. The type is chosen by name, and the opening below still fails.
    ASSERT_TRUE(WriteFileBytes(jpeg, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, '\0')));
    const ui::CDocTemplate* t = s.app->DocManager().MatchTemplate(jpeg);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ResourceId(), 129);
    // The extension is compared without regard to case, and the file need not exist for a match.
    EXPECT_EQ(s.app->DocManager().MatchTemplate("x.GIF")->ResourceId(), 131);
    // The dot belongs to the folder's name, so "x" has no extension and goes to type 129, which
    // takes what the other types do not claim.
    EXPECT_EQ(s.app->DocManager().MatchTemplate("dir.bmp/x")->ResourceId(), 129);
    EXPECT_EQ(s.app->OpenDocumentFile(jpeg), nullptr);
    EXPECT_TRUE(s.Frame().Children().isEmpty());
}

// GCC 12 at -O3 reports a false -Wrestrict overlap inside libstdc++ for a
// string concatenation here (GCC bug 105329); the code is correct.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(Shell, RecentFilesHoldFourAndPersist) {
    std::vector<std::string> paths;
    {
        // The inner block destroys the first program before its settings are read and a second one
        // starts. The paths are declared outside it because they are still needed afterwards.
        StartedApp s;
        for (int i = 0; i < 6; ++i) {
            paths.push_back(MakeGif("r" + std::to_string(i) + ".gif", 8, 8, 1));
            ASSERT_NE(s.app->OpenDocumentFile(paths.back()), nullptr);
        }
        const auto& e = s.app->RecentFiles().Entries();
        ASSERT_EQ(e.size(), 4u);
        // The newest file comes first. Opening r0 to r5 leaves r5, r4, r3, r2; r0 and r1 have
        // dropped off the end.
        EXPECT_EQ(e.front(), paths[5]);
        EXPECT_EQ(e.back(), paths[2]);
        // The File menu lists them in place of the placeholder.
        QAction* first = OpenedMenuAction(s.Frame(), 57616);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->text().toStdString(), "&1 " + paths[5]);
        EXPECT_TRUE(first->isEnabled());
        s.Frame().close();  // the list is written when the program ends
    }
    QSettings st(QStringLiteral("Quorvane"), QStringLiteral("Zent"));
    st.beginGroup(QStringLiteral("Recent File List"));
    // The keys count from 1 in the order of the list, so File1 is r5 and File4 is r2. A File5
    // would mean that more than four entries were written.
    EXPECT_EQ(st.value("File1").toString().toStdString(), paths[5]);
    EXPECT_EQ(st.value("File4").toString().toStdString(), paths[2]);
    EXPECT_FALSE(st.contains("File5"));
    StartedApp again;
    EXPECT_EQ(again.app->RecentFiles().Entries().size(), 4u);
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(Shell, OpenDialogUsesTheFilterAndOpensTheChoice) {
    StartedApp s;
    const std::string gif = MakeGif("chosen.gif", 10, 10, 1);
    // The scripted answer stands in for the user: the dialog is accepted with this path. What the
    // program asked for is recorded in dialogs and checked after the command.
    s.ui.nextDialog = {true, gif, 4};
    s.Frame().ExecuteCommand(57601);
    ASSERT_EQ(s.ui.dialogs.size(), 1u);
    EXPECT_FALSE(s.ui.dialogs[0].save);
    EXPECT_EQ(s.ui.dialogs[0].filter, ui::kOpenFilter);
    EXPECT_EQ(s.Frame().Children().size(), 1);
    // Cancel does nothing.
    s.ui.nextDialog = {};
    s.Frame().ExecuteCommand(57601);
    EXPECT_EQ(s.Frame().Children().size(), 1);
}

TEST(Shell, AcceleratorsThatDoNothingLeaveTheDocumentAlone) {
    const std::string gif = MakeGif("keys.gif", 10, 10, 2);
    // Read before the program starts, so that any later write to the file shows up in the
    // comparison at the end.
    const std::string before = ReadFileBytes(gif);
    StartedApp s({QString::fromStdString(gif)});
    ASSERT_TRUE(s.started);
    std::map<std::string, int> keys;
    // The map is keyed by the shortcut's text, so two actions with the same shortcut would count
    // once. Looking up a missing key below adds it with id 0, but the comparison with the expected
    // id then fails.
    for (QAction* a : s.Frame().actions())
        if (!a->shortcut().isEmpty()) keys[a->shortcut().toString().toStdString()] = ui::ActionId(a);
    EXPECT_EQ(keys["Ctrl+O"], 57601);
    EXPECT_EQ(keys["Ctrl+S"], 57603);
    EXPECT_EQ(keys["Shift+F6"], 57681);
    EXPECT_EQ(keys.size(), 14u);
    // ExecuteCommand returns false when nothing handles the id. 57607 is among these because the
    // movie view answers it and the GIF view does not.
    for (int id : {57600, 57603, 57643, 57635, 57634, 57637, 57680, 57681, 57607})
        EXPECT_FALSE(s.Frame().ExecuteCommand(id)) << id;
    // Triggers the Ctrl+S action itself, the way the key would, and not just the command behind
    // it. The file must keep its bytes even so.
    for (QAction* a : s.Frame().actions())
        if (ui::ActionId(a) == 57603) a->trigger();
    EXPECT_EQ(ReadFileBytes(gif), before);
    EXPECT_EQ(s.Frame().Children().size(), 1);
    EXPECT_TRUE(s.ui.prompts.empty());
}

TEST(Shell, CloseAndWindowCommands) {
    StartedApp s;
    CChildFrame* a = s.app->OpenDocumentFile(MakeGif("w1.gif", 30, 20, 1));
    CChildFrame* b = s.app->OpenDocumentFile(MakeBmp("w2.bmp", 30, 20));
    ASSERT_TRUE(a && b);
    s.Frame().resize(800, 600);
    s.Frame().ExecuteCommand(57651);
    // 57651 tiles the windows one above the other: each takes the full width, so the left edges
    // agree and the tops differ.
    EXPECT_EQ(a->width(), s.Frame().MdiArea()->viewport()->width());
    EXPECT_EQ(a->x(), b->x());
    EXPECT_NE(a->y(), b->y());
    s.Frame().ExecuteCommand(57650);
    s.Frame().ExecuteCommand(57649);
    // The Window menu lists both windows, the active one checked; choosing one activates it.
    QMenu* windowMenu = nullptr;
    for (QAction* top : s.Frame().menuBar()->actions())
        if (top->text() == "ｳｨﾝﾄﾞｳ(&W)") windowMenu = top->menu();
    ASSERT_NE(windowMenu, nullptr);
    // The list of windows is brought up to date when the menu opens, so the signal has to be sent
    // before the items are read.
    emit windowMenu->aboutToShow();
    QStringList listed;
    QAction* firstItem = nullptr;
    for (QAction* act : windowMenu->actions())
        if (act->property("zentWindowItem").toBool() && !act->isSeparator()) {
            // The star stands for the check mark. w2.bmp was opened last and is active, so the
            // expected list has the star on the second entry.
            listed << act->text() + (act->isChecked() ? "*" : "");
            if (!firstItem) firstItem = act;
        }
    EXPECT_EQ(listed, (QStringList{"&1 w1.gif", "&2 w2.bmp*"}));
    firstItem->trigger();
    EXPECT_EQ(s.Frame().ActiveChild(), a);
    // Choosing the first entry has just activated w1.gif, so w2.bmp is made active again for the
    // close command to act on it.
    s.Frame().MdiArea()->setActiveSubWindow(b);
    s.Frame().ExecuteCommand(57602);  // closes the active (b)
    ProcessEvents();
    ASSERT_EQ(s.Frame().Children().size(), 1);
    // The GIF is left, so its menu 131 replaces the bitmap's. After the second close no document
    // remains and the main menu 128 returns.
    EXPECT_EQ(s.Frame().MenuId(), 131);
    s.Frame().ExecuteCommand(57602);
    ProcessEvents();
    EXPECT_TRUE(s.Frame().Children().isEmpty());
    s.Frame().OnIdle();
    EXPECT_EQ(s.Frame().MenuId(), 128);
    EXPECT_EQ(s.Frame().FramePane()->text(), "");
    EXPECT_FALSE(OpenedMenuAction(s.Frame(), 57664) == nullptr);
}

}  // namespace
}  // namespace zent::test

namespace zent::test {
namespace {

TEST(Shell, MovieAndAviDocumentsShowTheirMenus) {
    struct Case {
        const char* file;
        int menu;
    };
    for (const Case& c : {Case{"mov/cvid.mov", 129}, Case{"avi/cinepak.avi", 130}}) {
        SCOPED_TRACE(c.file);
        // Each case gets its own program, destroyed at the end of the turn, so the second file
        // does not meet the first one's window or menu.
        StartedApp s({QString::fromStdString(DataPath(c.file))});
        ASSERT_TRUE(s.started);
        ui::CMainFrame& f = s.Frame();
        EXPECT_EQ(f.MenuId(), c.menu);
        EXPECT_EQ(MenuShape(f.menuBar()), TableShape(c.menu));
        // Only the movie view answers the print commands (Ctrl+P), and only
        // its menu offers the print preview, which shows the frame on a page.
        EXPECT_EQ(f.Router().Query(57607).enabled, c.menu == 129);
        EXPECT_EQ(f.Router().Query(57609).enabled, c.menu == 129);
        QAction* preview = OpenedMenuAction(f, 57609);
        EXPECT_EQ(preview != nullptr, c.menu == 129);
        if (preview) {
            EXPECT_EQ(preview->text(), QStringLiteral("印刷ﾌﾟﾚﾋﾞｭｰ(&V)"));
            EXPECT_TRUE(preview->isEnabled());
            // The trigger does not return until the dialog is closed, so the checks are passed as
            // a second function that runs while it is open. A failed ASSERT in there leaves that
            // function only, not the test.
            WithModal([&] { preview->trigger(); }, [](QWidget* w) {
                auto* dlg = qobject_cast<QPrintPreviewDialog*>(w);
                ASSERT_NE(dlg, nullptr);
                auto* pages = dlg->findChild<QPrintPreviewWidget*>();
                ASSERT_NE(pages, nullptr);
                EXPECT_EQ(pages->pageCount(), 1);
            });
        }
        const CDocumentBase& doc = f.Children().front()->Document();
        // 32786 moves to a later track, so it is enabled only while the current track is before
        // the last. The expected value is taken from the document, because the number of tracks
        // depends on the file.
        EXPECT_EQ(OpenedMenuAction(f, 32786)->isEnabled(), doc.m_nCurTrack < doc.m_nLastTrack);
        EXPECT_FALSE(OpenedMenuAction(f, 32787)->isEnabled());
        // The height is used as it stands, so this holds for formats with a positive biHeight. The
        // sign may be negative in a bitmap header, and the expected size would then be wrong.
        int w = doc.m_hFormat->hdr.biWidth, h = doc.m_hFormat->hdr.biHeight;
        EXPECT_EQ(f.Children().front()->View()->ClientWidget()->size(), QSize(w - 1, h - 1));
    }
}

}  // namespace
}  // namespace zent::test
