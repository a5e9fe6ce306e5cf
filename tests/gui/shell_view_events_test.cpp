// The Qt view's scroll bar, status panes and size changes: a thumb dragged past
// 65,535 reaches its frame, the bar has no menu of its own, the frame pane
// follows every frame change at once, and a GIF view keeps its composed
// picture on a zoom.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "export/saveloop.h"
#include "gui_app.h"
#include "res/resource.h"
#include "support/avi_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

// 70,000 uncompressed 4 x 1 frames.
std::string LongAvi() {
    const std::string path = TempPath("long.avi");
    AviStreamSpec s;
    s.handler = "DIB ";
    s.format = BitmapInfo(4, 1, 24, "RGB");
    s.frameCount = 70000;
    s.frame = [](uint32_t i) {
        AviFrame f;
        f.head = std::string(12, char(i % 251));
        return f;
    };
    EXPECT_TRUE(WriteAviFile(path, {s}));
    return path;
}

TEST(ShellViewEvents, ThumbDraggedPastSixteenBitsShowsThatFrameAndThePaneFollows) {
    StartedApp s({QString::fromStdString(LongAvi())});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    ASSERT_EQ(v->Core().GetDocument().m_nFrameCount, 70000);
    QScrollBar* sb = v->ScrollBar();
    sb->setSliderDown(true);
    sb->setSliderPosition(66000);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 66000);
    // No idle pass in between: the pane already shows the frame.
    EXPECT_EQ(s.Frame().FramePane()->text(), QStringLiteral("ﾌﾚｰﾑ 66001"));
    sb->setSliderDown(false);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 66000);
    EXPECT_EQ(sb->value(), 66000);
    sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(s.Frame().FramePane()->text(), QStringLiteral("ﾌﾚｰﾑ 66002"));
}

std::string TwoFrameGif(const std::string& name) {
    // Frame 1 covers the 20 x 20 screen in grey 50; frame 2 is a 4 x 4 patch
    // at (12, 12) in grey 180, left in place.
    GifBuilder g = GifBuilder::Standard(20, 20);
    g.GraphicControl(10, 0x04).Image(20, 20, std::vector<uint8_t>(400, 50));
    GifImageOptions at;
    at.left = at.top = 12;
    g.GraphicControl(10, 0x04).Image(4, 4, std::vector<uint8_t>(16, 180), at);
    g.Trailer();
    const std::string path = TempPath(name);
    EXPECT_TRUE(g.Write(path));
    return path;
}

TEST(ShellViewEvents, ScrollBarHasNoMenuOfItsOwn) {
    StartedApp s({QString::fromStdString(TwoFrameGif("menu.gif"))});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    QScrollBar* sb = v->ScrollBar();
    ASSERT_TRUE(sb->isVisible());
    bool sawMenu = false;
    // A menu would run its own event loop inside sendEvent: close it from there.
    QTimer::singleShot(100, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            sawMenu = true;
            popup->close();
        }
    });
    const QPoint at(sb->width() - 3, sb->height() / 2);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, sb->mapToGlobal(at));
    QApplication::sendEvent(sb, &e);
    QTimer wait;
    wait.start(150);
    while (wait.remainingTime() > 0) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(sawMenu);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 0);
    EXPECT_EQ(sb->value(), 0);
}

TEST(ShellViewEvents, SaveTicksMoveTheFramePane) {
    StartedApp s({QString::fromStdString(TwoFrameGif("panes.gif"))});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    v->Core().GetDocument().m_nFrameRange = 0;
    s.ui.nextDialog = {true, TempPath("panes_out.gif"), 1};
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_SAVE_IMAGE));
    // The pipeline's slices: the pane names every frame as it is loaded, so
    // after the save it names the last one.
    EXPECT_EQ(s.Frame().FramePane()->text(), QStringLiteral("ﾌﾚｰﾑ 1"));
    for (int ticks = 0; SaveLoopRunning(v->Core()) && ticks < 50; ++ticks) v->Core().OnTimer(id::ID_TIMER_GIFSAVE);
    EXPECT_EQ(s.Frame().FramePane()->text(), QStringLiteral("ﾌﾚｰﾑ 2"));
    EXPECT_FALSE(SaveLoopRunning(v->Core()));
}

TEST(ShellViewEvents, GifViewKeepsTheComposedPictureAtANewSize) {
    StartedApp s({QString::fromStdString(TwoFrameGif("zoom.gif"))});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    v->ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(v->Core().GetDocument().m_nCurFrame, 1);
    QImage before = v->ClientWidget()->grab().toImage();
    ASSERT_EQ(QColor(before.pixel(2, 2)), QColor(50, 50, 50));  // frame 1 left in place beneath
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_ZOOM_200));
    ProcessEvents();
    int w, h;
    v->Core().GetClientExtents(w, h);
    ASSERT_EQ(w, 40);
    const QImage after = v->ClientWidget()->grab().toImage();
    // The composed screen at the new size: frame 2's patch (at 24..31) over frame 1.
    EXPECT_EQ(QColor(after.pixel(2, 2)), QColor(50, 50, 50));
    EXPECT_EQ(QColor(after.pixel(30, 18)), QColor(50, 50, 50));
    EXPECT_EQ(QColor(after.pixel(26, 26)), QColor(180, 180, 180));
    // A jump back to the first frame and on to the last lands on the same picture.
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_FIRST_FRAME));
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_LAST_FRAME));
    ProcessEvents();
    EXPECT_EQ(v->ClientWidget()->grab().toImage(), after);
}

}  // namespace
}  // namespace zent::test
