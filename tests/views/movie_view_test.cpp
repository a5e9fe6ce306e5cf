// A real Cinepak movie (tests/data/mov/cvid.mov, 12 frames of 64 x 48, key
// frames 0 and 6) through the view behaviour and the real decoder; track
// switches on a real AVI file of three video streams.
#include <gtest/gtest.h>

#include "docs/avidoc.h"
#include "docs/zentdoc.h"
#include "export/effects.h"
#include "res/resource.h"
#include "support/testdata.h"
#include "views/headless.h"
#include "views/testview.h"

namespace zent {
namespace {

constexpr int kW = 64, kH = 48;

struct MovieView : ::testing::Test {
    CZentDoc doc;
    CHeadlessWindow wnd;
    CViewCore core{doc, wnd};
    std::string ref;  // reference decodes: top-down BGR rows, frame after frame

    void SetUp() override {
        ASSERT_TRUE(doc.OnOpenDocument(test::DataPath("mov/cvid.mov")));
        ref = test::ReadFileBytes(test::DataPath("mov/cvid.bgr24"));
        ASSERT_EQ(ref.size(), size_t(kW) * kH * 3 * 12);
        wnd.Attach(&core);
        core.OnInitialUpdate();
        core.DrawFrame();  // the first paint
    }
    uint32_t Ref(int frame, int x, int y) const {
        const char* p = ref.data() + (size_t(frame) * kH * kW + size_t(y) * kW + x) * 3;
        return RgbToCanvas(uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0]));
    }
    // Largest channel difference between the canvas and reference frame f
    // (at scale s, possibly through a pixel map).
    int Diff(int f, int s = 1, uint32_t xorMask = 0) const {
        const Canvas& c = wnd.Surface();
        int worst = 0;
        for (int y = 0; y < kH * s; ++y)
            for (int x = 0; x < kW * s; ++x) {
                uint32_t a = c.Pixel(x, y), b = Ref(f, x / s, y / s) ^ xorMask;
                for (int sh = 0; sh < 24; sh += 8)
                    worst = std::max(worst, std::abs(int((a >> sh) & 255) - int((b >> sh) & 255)));
            }
        return worst;
    }
};

TEST_F(MovieView, FitsAndDrawsTheFirstFrame) {
    EXPECT_EQ(wnd.GetClientRect(), (RECT{0, 0, kW - 1, kH - 1}));
    EXPECT_EQ(core.SizePaneText(), "ｻｲｽﾞ 48 x 64");
    EXPECT_EQ(wnd.ScrollMax(), 11);
    EXPECT_EQ(Diff(0), 0);
}

TEST_F(MovieView, ArrowDecodesTheNextFrameNextFrameCommandSeeksAKeyFrame) {
    core.OnHScroll(id::SB_LINERIGHT, 0);
    EXPECT_EQ(doc.m_nCurFrame, 1);
    EXPECT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);
    EXPECT_EQ(Diff(1), 0);  // the delta landed on frame 0's picture

    ASSERT_TRUE(core.OnCommand(id::ID_NEXT_FRAME));
    EXPECT_EQ(doc.m_nCurFrame, 6);
    EXPECT_EQ(wnd.GetScrollPos(), 6);
    EXPECT_EQ(core.FramePaneText(), "ﾌﾚｰﾑ 7");
    EXPECT_EQ(Diff(6), 0);

    core.OnHScroll(id::SB_LINELEFT, 0);  // back to 5 asks for the key frame before it
    EXPECT_EQ(doc.m_nCurFrame, 0);
    EXPECT_EQ(Diff(0), 0);
}

// Previous frame from a delta frame goes back to the key frame before it;
// playback decodes on, never seeking a key frame.
TEST_F(MovieView, PrevFrameSeeksTheKeyFrameBeforePlaybackNeverSeeks) {
    ASSERT_TRUE(core.OnCommand(id::ID_NEXT_FRAME));
    core.OnHScroll(id::SB_LINERIGHT, 0);
    core.OnHScroll(id::SB_LINERIGHT, 0);
    ASSERT_EQ(doc.m_nCurFrame, 8);
    ASSERT_TRUE(core.OnCommand(id::ID_PREV_FRAME));  // 7 is a delta: back to 6
    EXPECT_EQ(doc.m_nCurFrame, 6);
    EXPECT_EQ(wnd.GetScrollPos(), 6);
    EXPECT_EQ(doc.m_dwDrawFlags, 0u);
    EXPECT_EQ(Diff(6), 0);
    core.OnPlay();
    core.OnTimer(id::ID_TIMER_PLAY);
    EXPECT_EQ(doc.m_nCurFrame, 7);
    EXPECT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);
    EXPECT_EQ(Diff(7), 0);
}

// A size change on a delta frame reloads through a key frame, in the
// direction of the last step: forward from 3 lands on 6.
TEST_F(MovieView, SizeChangeOnADeltaFrameReloadsThroughAKeyFrame) {
    for (int i = 0; i < 3; ++i) core.OnHScroll(id::SB_LINERIGHT, 0);
    ASSERT_EQ(doc.m_nCurFrame, 3);
    ASSERT_EQ(Diff(3), 0);
    ASSERT_TRUE(core.OnCommand(id::ID_ZOOM_200));
    EXPECT_EQ(doc.m_nCurFrame, 6);
    EXPECT_EQ(wnd.GetScrollPos(), 6);
    EXPECT_EQ(core.FramePaneText(), "ﾌﾚｰﾑ 7");
    EXPECT_EQ(Diff(6, 2), 0);
}

TEST_F(MovieView, PlaysEveryFrameThenStops) {
    core.OnPlay();
    EXPECT_EQ(wnd.TimerInterval(id::ID_TIMER_PLAY), doc.m_nPlayInterval);
    for (int f = 1; f < 12; ++f) {
        core.OnTimer(id::ID_TIMER_PLAY);
        ASSERT_EQ(doc.m_nCurFrame, f);
        ASSERT_EQ(Diff(f), 0) << f;
    }
    core.OnTimer(id::ID_TIMER_PLAY);
    EXPECT_EQ(core.m_bPlaying, 0);
    EXPECT_EQ(doc.m_nCurFrame, 11);
}

TEST_F(MovieView, EffectsAtTwiceTheSize) {
    ASSERT_TRUE(core.OnCommand(id::ID_ZOOM_200));
    ASSERT_TRUE(core.OnCommand(id::ID_INVERT));
    EXPECT_EQ(Diff(0, 2, 0x00FFFFFF), 0);

    ASSERT_TRUE(core.OnCommand(id::ID_INVERT));
    ASSERT_TRUE(core.OnCommand(id::ID_GLASS));
    // Tile (0, 0) of the doubled picture turned: canvas (x, y) shows (7 - x, 7 - y).
    const Canvas& c = wnd.Surface();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(c.Pixel(x, y), Ref(0, (7 - x) / 2, (7 - y) / 2));
    EXPECT_EQ(doc.m_hViewBitmap.Width(), 2 * kW);
    EXPECT_EQ(doc.m_hViewBitmap.BitCount(), 24);
}

// tests/data/avi/three_streams.avi: 4, 6 and 6 frames in its three video
// streams. The track commands grey at the ends; a switch rebuilds the scroll
// bar for the new track and does not stop playback.
TEST(MovieTracks, GreyedAtTheEndsAndSwitchRebuildsTheScrollBar) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(test::DataPath("avi/three_streams.avi")));
    test::TestView v(doc);
    EXPECT_EQ(v.wnd.ScrollMax(), 3);
    EXPECT_TRUE(v.Ui(id::ID_NEXT_TRACK).enabled);
    EXPECT_FALSE(v.Ui(id::ID_PREV_TRACK).enabled);
    v.core.OnPlay();
    v.core.OnTimer(id::ID_TIMER_PLAY);
    ASSERT_TRUE(v.core.OnCommand(id::ID_NEXT_TRACK));
    EXPECT_EQ(doc.m_nCurTrack, 1);
    EXPECT_EQ(v.wnd.ScrollMax(), 5);
    EXPECT_EQ(v.wnd.GetScrollPos(), 0);
    EXPECT_EQ(v.core.m_bPlaying, 1);
    EXPECT_TRUE(v.Ui(id::ID_NEXT_TRACK).enabled);
    EXPECT_TRUE(v.Ui(id::ID_PREV_TRACK).enabled);
    v.core.OnNextTrack();
    EXPECT_EQ(doc.m_nCurTrack, 2);
    EXPECT_FALSE(v.Ui(id::ID_NEXT_TRACK).enabled);
    v.core.OnPrevTrack();
    v.core.OnPrevTrack();
    EXPECT_EQ(doc.m_nCurTrack, 0);
    EXPECT_EQ(v.wnd.ScrollMax(), 3);
    EXPECT_FALSE(v.Ui(id::ID_PREV_TRACK).enabled);
}

// Movies of ffmpeg's with sound tracks: the track commands are enabled only
// where there is a video track to go to, and go to it.
TEST(MovieTracks, SoundTracksAreNoTracksToGoTo) {
    CZentDoc first;
    ASSERT_TRUE(first.OnOpenDocument(test::DataPath("real/sound_first.mov")));
    test::TestView a(first);
    EXPECT_EQ(first.m_nCurTrack, 1);
    EXPECT_FALSE(a.Ui(id::ID_NEXT_TRACK).enabled);
    EXPECT_FALSE(a.Ui(id::ID_PREV_TRACK).enabled);

    CZentDoc between;
    ASSERT_TRUE(between.OnOpenDocument(test::DataPath("real/sound_between.mov")));
    test::TestView v(between);
    EXPECT_EQ(between.m_nCurTrack, 0);
    EXPECT_EQ(v.wnd.ScrollMax(), 5);
    EXPECT_TRUE(v.Ui(id::ID_NEXT_TRACK).enabled);
    EXPECT_FALSE(v.Ui(id::ID_PREV_TRACK).enabled);
    ASSERT_TRUE(v.core.OnCommand(id::ID_NEXT_TRACK));
    EXPECT_EQ(between.m_nCurTrack, 2);
    EXPECT_EQ(v.wnd.ScrollMax(), 3);
    EXPECT_FALSE(v.Ui(id::ID_NEXT_TRACK).enabled);
    EXPECT_TRUE(v.Ui(id::ID_PREV_TRACK).enabled);
    ASSERT_TRUE(v.core.OnCommand(id::ID_PREV_TRACK));
    EXPECT_EQ(between.m_nCurTrack, 0);
}

}  // namespace
}  // namespace zent
