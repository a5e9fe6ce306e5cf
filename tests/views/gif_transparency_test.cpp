// GIF frames whose graphic control extension sets the transparent-colour flag
// leave what is beneath their pixels of that index: an ffmpeg-made animation
// (unchanged pixels marked transparent) played in the view shows, frame by
// frame, the picture giflib's decoding composes.
#include <gtest/gtest.h>

#include "docs/gifdoc.h"
#include "export/gifcompose.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "res/resource.h"
#include "testview.h"

namespace zent {
namespace {

std::vector<uint32_t> Surface(const test::TestView& v, int w, int h) {
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.push_back(v.wnd.Surface().Pixel(x, y) | 0xFF000000u);
    return px;
}

TEST(GifTransparency, AnFfmpegAnimationPlaysAsGiflibComposesIt) {
    const std::string path = test::DataPath("gif/ffmpeg_transdiff.gif");
    const test::ComposedGif composed = test::ComposeGif(path);
    ASSERT_TRUE(composed.ok);
    ASSERT_EQ(composed.screens.size(), 6u);
    const int w = composed.width, h = composed.height;
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    test::TestView v(doc);
    ASSERT_EQ(v.W(), w);
    ASSERT_EQ(v.H(), h);
    int transparentFrames = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(v.core.ShowFrame(i, SeekMode::Exact));
        transparentFrames += (doc.CurrentImage().packed & 1) != 0;
        std::vector<uint32_t> want = composed.screens[size_t(i)];
        for (uint32_t& p : want) p |= 0xFF000000u;
        EXPECT_TRUE(Surface(v, w, h) == want);
    }
    EXPECT_EQ(transparentFrames, 5);  // frames 2-6 carry the flag
}

// A frame with the flag over a disposal fill shows the white beneath; the
// same image without the flag draws its colour there; with glass or
// inversion on the transparent pixels stay transparent too.
TEST(GifTransparency, OnlyFramesWithTheFlagLeaveTheirPixels) {
    for (const bool flag : {true, false})
        for (const uint32_t effect : {0u, kEffectInvert}) {
            SCOPED_TRACE(std::to_string(flag) + " " + std::to_string(effect));
            test::GifBuilder g = test::GifBuilder::Standard(4, 2);
            g.GraphicControl(10).Image(4, 2, std::vector<uint8_t>(8, 200));
            std::vector<uint8_t> second = {7, 7, 9, 9, 7, 7, 9, 9};
            // Packed byte: disposal 1 (leave in place), transparent flag; index 9.
            g.GraphicControl(10, uint8_t(0x04 | (flag ? 1 : 0)), 9).Image(4, 2, second);
            g.Trailer();
            const std::string path = test::TempPath("flag.gif");
            ASSERT_TRUE(g.Write(path));
            CGifDoc doc;
            ASSERT_TRUE(doc.OnOpenDocument(path));
            doc.m_dwEffectFlags |= effect;
            test::TestView v(doc);
            ASSERT_TRUE(v.core.ShowFrame(0, SeekMode::Exact));
            const uint32_t under = v.wnd.Surface().Pixel(3, 1);
            ASSERT_TRUE(v.core.ShowFrame(1, SeekMode::Exact));
            const uint32_t left = v.wnd.Surface().Pixel(0, 0), right = v.wnd.Surface().Pixel(3, 1);
            EXPECT_NE(left, under);
            if (flag)
                EXPECT_EQ(right, under);
            else
                EXPECT_NE(right, under);
        }
}

// Playback keeps each frame up for its own delay (Pillow's durations of 10,
// 3000 and 1000 ms).
TEST(GifPlayback, EachFrameStaysUpForItsOwnDelay) {
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(test::DataPath("gif/pil_durations.gif")));
    test::TestView v(doc);
    v.core.OnPlay();
    EXPECT_EQ(v.wnd.TimerInterval(id::ID_TIMER_PLAY), 10);
    v.core.OnTimer(id::ID_TIMER_PLAY);
    EXPECT_EQ(doc.m_nCurFrame, 1);
    EXPECT_EQ(v.wnd.TimerInterval(id::ID_TIMER_PLAY), 3000);
    v.core.OnTimer(id::ID_TIMER_PLAY);
    EXPECT_EQ(v.wnd.TimerInterval(id::ID_TIMER_PLAY), 1000);
}

}  // namespace
}  // namespace zent
