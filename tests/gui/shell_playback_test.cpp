// The Qt view's timers and scroll bar reach the view behaviour: playback runs
// on real timer events, thumb drags and releases map to their scroll codes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "gui_app.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

std::string FourFrameGif(const std::string& name, uint16_t delay) {
    GifBuilder b = GifBuilder::Standard(16, 12);
    for (int i = 0; i < 4; ++i) b.GraphicControl(delay).Image(16, 12, PatternPixels(16, 12, uint32_t(i + 7)));
    b.Trailer();
    const std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    return path;
}

TEST(ShellPlayback, PlayRunsOnTheViewTimerAndStopsAtTheEnd) {
    StartedApp s({QString::fromStdString(FourFrameGif("play.gif", 1))});  // 10 ms a frame
    ASSERT_TRUE(s.started);
    ui::CMainFrame& f = s.Frame();
    ui::CViewWidget* v = f.Children().front()->View();
    f.ExecuteCommand(32773);
    EXPECT_EQ(v->Core().m_bPlaying, 1);
    QElapsedTimer t;
    t.start();
    while (v->Core().m_bPlaying && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(v->Core().m_bPlaying, 0);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 3);
    EXPECT_EQ(v->ScrollBar()->value(), 3);
    f.OnIdle();
    EXPECT_EQ(f.FramePane()->text(), "ﾌﾚｰﾑ 4");
}

TEST(ShellPlayback, ThumbDragShowsEveryPositionAndReleaseEndsThere) {
    StartedApp s({QString::fromStdString(FourFrameGif("drag.gif", 10))});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    QScrollBar* sb = v->ScrollBar();
    sb->setSliderDown(true);
    sb->setSliderPosition(2);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 2);
    sb->setSliderPosition(1);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 1);
    sb->setSliderDown(false);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 1);
    EXPECT_EQ(sb->value(), 1);
    // Page steps move by ten and stop at the ends.
    sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 3);
    sb->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(v->Core().GetDocument().m_nCurFrame, 0);
    EXPECT_EQ(sb->value(), 0);
    sb->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(sb->value(), 3);
    sb->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(sb->value(), 0);
}

}  // namespace
}  // namespace zent::test
