// The keys and the wheel of a document window, sent to the real view: each
// step lands on the very frame ffmpeg decodes (delta frames included, across
// key frames and backwards), Home and End go to the first and last frame,
// Space plays and stops, + and - and Ctrl+wheel go through the zoom table,
// and the wheel steps one frame a notch over the picture and over the bar.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "framework/resources.h"
#include "gui_app.h"
#include "platform/drawdib.h"
#include "res/resource.h"
#include "support/reference.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &release);
    ProcessEvents();
}

void Wheel(QWidget* w, int notches, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    ProcessEvents();
}

TEST(ShellKeys, KeysAndWheelStepToExactlyTheFrameFfmpegDecodes) {
    const std::string movie = DataPath("avi/keyint15.avi");  // key frames 0, 15, 30
    StartedApp s({QString::fromStdString(movie)});
    ASSERT_TRUE(s.started);
    ui::CChildFrame* child = s.Frame().Children().front();
    ui::CViewWidget* v = child->View();
    CDocumentBase& doc = v->Core().GetDocument();
    ProcessEvents();
    const int w = doc.m_hFormat->hdr.biWidth, h = doc.FrameHeight(), n = doc.m_nFrameCount;
    const std::string ref = ReadFileBytes(DataPath("avi/keyint15.bgr24"));
    ASSERT_EQ(ref.size(), size_t(n) * w * h * 3);
    auto expectFrame = [&](int f, const char* what) {
        EXPECT_EQ(doc.m_nCurFrame, f) << what;
        EXPECT_EQ(v->ScrollBar()->value(), f) << what;
        FormatBlock fmt;
        const uint8_t* bits = DrawDibGetBuffer(doc.m_hDrawDib, &fmt);
        ASSERT_NE(bits, nullptr) << what;
        const PictureDifference d = CompareWithBgr24(fmt, bits, ref, w, h, size_t(f));
        EXPECT_TRUE(d.sizeMatches) << what;
        EXPECT_EQ(d.max, 0) << what << ", frame " << f;
    };
    auto prompt = [&] { return s.Frame().PromptPane()->text().toStdString(); };

    for (int f = 1; f <= 17; ++f) {
        Key(v, Qt::Key_Right);
        expectFrame(f, "Right");
    }
    EXPECT_EQ(prompt(), ui::CommandPrompt(id::ID_NEXT_FRAME));
    for (int f = 16; f >= 12; --f) {  // back over the key frame 15 onto delta frames
        Key(v, Qt::Key_Left);
        expectFrame(f, "Left");
    }
    EXPECT_EQ(prompt(), ui::CommandPrompt(id::ID_PREV_FRAME));
    Key(v, Qt::Key_End);
    expectFrame(n - 1, "End");
    Key(v, Qt::Key_Left);
    expectFrame(n - 2, "Left from the end");
    Key(v, Qt::Key_Home);
    expectFrame(0, "Home");
    Key(v, Qt::Key_Left);
    expectFrame(0, "Left at the first frame");

    // The wheel: toward the user goes on, a frame a notch, over the picture
    // and over the scroll bar alike.
    Wheel(v->ClientWidget(), -1);
    expectFrame(1, "wheel");
    Wheel(v->ClientWidget(), -3);
    expectFrame(4, "wheel, three notches");
    Wheel(v->ScrollBar(), -1);
    expectFrame(5, "wheel over the bar");
    Wheel(v->ScrollBar(), 2);
    expectFrame(3, "wheel back over the bar");

    // Zoom: 100 -> 150 -> 200 -> (no larger) and back; Ctrl+wheel alike.
    EXPECT_EQ(v->Core().ZoomPercent(), 100);
    Key(v, Qt::Key_Plus);
    EXPECT_EQ(v->Core().ZoomPercent(), 150);
    EXPECT_EQ(prompt(), ui::CommandPrompt(id::ID_ZOOM_150));
    Key(v, Qt::Key_Plus);
    Key(v, Qt::Key_Plus);
    EXPECT_EQ(v->Core().ZoomPercent(), 200);
    Key(v, Qt::Key_Minus);
    Key(v, Qt::Key_Minus);
    EXPECT_EQ(v->Core().ZoomPercent(), 100);
    Wheel(v->ClientWidget(), -1, Qt::ControlModifier);
    EXPECT_EQ(v->Core().ZoomPercent(), 75);
    Wheel(v->ClientWidget(), 1, Qt::ControlModifier);
    EXPECT_EQ(v->Core().ZoomPercent(), 100);

    // Space plays and stops.
    Key(v, Qt::Key_Space);
    EXPECT_EQ(v->Core().m_bPlaying, 1);
    EXPECT_EQ(prompt(), ui::CommandPrompt(id::ID_PLAY));
    Key(v, Qt::Key_Space);
    EXPECT_EQ(v->Core().m_bPlaying, 0);
    EXPECT_EQ(prompt(), ui::CommandPrompt(id::ID_STOP));
}

}  // namespace
}  // namespace zent::test
