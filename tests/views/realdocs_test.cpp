// GIF and BMP files on disk, made by the fixture builders, through the real
// readers, the decoder-backed drawing and the view behaviour.
#include <gtest/gtest.h>

#include "docs/bmpdoc.h"
#include "docs/gifdoc.h"
#include "res/resource.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/headless.h"
#include "testview.h"

namespace zent {
namespace {

using namespace id;
using test::GifBuilder;

uint32_t Grey(int v) { return RgbToCanvas(uint8_t(v), uint8_t(v), uint8_t(v)); }
// Entry i of GrayTable(256) is the grey i.
std::vector<uint8_t> Fill(int w, int h, int index) { return std::vector<uint8_t>(size_t(w) * h, uint8_t(index)); }

// TestView stops after the initial update, so the first picture is painted here; Px reads the
// window's surface and needs it. After a command or a tick the tests read pixels directly, without
// a DrawFrame of their own.
struct View : test::TestView {
    explicit View(CDocumentBase& doc) : TestView(doc) { core.DrawFrame(); }
    uint32_t Px(int x, int y) const { return wnd.Surface().Pixel(x, y); }
};

// Ten 8 x 6 frames, frame k all of grey 20 k, 70 ms apart.
std::string TenFrameGif() {
    GifBuilder g = GifBuilder::Standard(8, 6);
    g.Netscape();
    // GIF delays are in hundredths of a second, so 7 is the 70 ms expected of the timer. The greys
    // run from 0 to 20 * 9 = 180 and fit in a byte.
    for (int k = 0; k < 10; ++k) g.GraphicControl(7).Image(8, 6, Fill(8, 6, 20 * k));
    g.Trailer();
    const std::string path = test::TempPath("ten.gif");
    // EXPECT is used because ASSERT can only stand in a function that returns void.
    EXPECT_TRUE(g.Write(path));
    return path;
}

TEST(GifView, TenFramePlayWithRepeatOffAndOn) {
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(TenFrameGif()));
    ASSERT_EQ(doc.m_nFrameCount, 10);
    View v(doc);
    EXPECT_EQ(v.wnd.ScrollMax(), 9);
    EXPECT_EQ(v.core.FramePaneText(), "ﾌﾚｰﾑ 1");
    EXPECT_EQ(v.Px(7, 5), Grey(0));
    v.core.OnCommand(ID_PLAY);
    EXPECT_EQ(v.wnd.TimerInterval(ID_TIMER_PLAY), 70);
    EXPECT_FALSE(v.Ui(ID_PLAY).enabled);
    EXPECT_FALSE(v.Ui(ID_SAVE_IMAGE).enabled);
    for (int k = 1; k < 10; ++k) {
        v.core.OnTimer(ID_TIMER_PLAY);
        ASSERT_EQ(v.Px(3, 3), Grey(20 * k)) << k;
    }
    EXPECT_EQ(v.core.FramePaneText(), "ﾌﾚｰﾑ 10");
    // The tenth tick ends playback although the file carries the Netscape looping extension: the
    // view's repeat setting decides. Frame 9, grey 180, stays on the surface.
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(v.core.m_bPlaying, 0);
    EXPECT_EQ(v.Px(3, 3), Grey(180));
    EXPECT_TRUE(v.Ui(ID_PLAY).enabled);

    // The view still stands on the last frame, so with repeat on a single tick is enough to reach
    // the wrap to frame 0.
    v.core.OnCommand(ID_REPEAT);
    v.core.OnCommand(ID_PLAY);
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(doc.m_nCurFrame, 0);
    EXPECT_EQ(v.Px(3, 3), Grey(0));
    EXPECT_EQ(v.core.m_bPlaying, 1);
}

// Screen 20 x 20: frame 0 covers it, frame 1 (disposal 2) the lower right
// quarter, which goes back to white before frame 2 draws a 5 x 5 corner.
std::string PlacedGif() {
    GifBuilder g = GifBuilder::Standard(20, 20);
    test::GifImageOptions quarter;
    quarter.left = quarter.top = 10;
    g.GraphicControl(10).Image(20, 20, Fill(20, 20, 10));
    // The disposal method sits in bits 2 to 4 of the GIF control flags, hence 2 << 2. The image
    // covers pixels 10 to 19 both ways.
    g.GraphicControl(10, 2 << 2).Image(10, 10, Fill(10, 10, 200), quarter);
    g.GraphicControl(10).Image(5, 5, Fill(5, 5, 50));
    g.Trailer();
    const std::string path = test::TempPath("placed.gif");
    EXPECT_TRUE(g.Write(path));
    return path;
}

class GifPlacement : public ::testing::TestWithParam<bool> {};

TEST_P(GifPlacement, FramesComposeOnTheScaledScreenWhateverTheWayThere) {
    const bool inverted = GetParam();
    // Expected greys are written as in the file and turned here for the inverted run: 10 becomes
    // 245 and 200 becomes 55.
    auto grey = [&](int v) { return Grey(inverted ? 255 - v : v); };
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(PlacedGif()));
    View v(doc);
    ASSERT_TRUE(v.core.OnCommand(ID_ZOOM_200));  // 40 x 40
    if (inverted) {
        ASSERT_TRUE(v.core.OnCommand(ID_INVERT));
    }
    EXPECT_EQ(v.Px(39, 39), grey(10));

    v.core.OnNextFrame();
    // At twice the size the quarter covers 20 to 39, so 20 and 39 are its first and last pixels
    // and 19 is just outside. The other two corners must still show frame 0.
    for (int p : {20, 30, 39}) EXPECT_EQ(v.Px(p, p), grey(200)) << p;
    EXPECT_EQ(v.Px(19, 19), grey(10));
    EXPECT_EQ(v.Px(39, 0), grey(10));
    EXPECT_EQ(v.Px(0, 39), grey(10));

    // Stepped on, jumped to from the first frame, and after a size change:
    // the same composed picture.
    auto expectLast = [&](const char* how) {
        // The same checks run for three ways of reaching the frame; the trace says which one
        // failed.
        SCOPED_TRACE(how);
        // The 5 x 5 corner covers 0 to 9 when doubled, so (9, 9) is its last pixel and (10, 10)
        // shows frame 0 again.
        EXPECT_EQ(v.Px(0, 0), grey(50));
        EXPECT_EQ(v.Px(9, 9), grey(50));
        EXPECT_EQ(v.Px(10, 10), grey(10));
        // The white of the disposal is part of the picture: inverted with it.
        EXPECT_EQ(v.Px(20, 20), grey(255));
        EXPECT_EQ(v.Px(39, 39), grey(255));
    };
    v.core.OnNextFrame();
    expectLast("stepped");
    // Going back must rebuild the screen: the lower right has to be grey 10 again, not the white
    // left there by frame 1's disposal.
    v.core.OnFirstFrame();
    EXPECT_EQ(v.Px(39, 39), grey(10));
    // The jump passes over frame 1, which is never shown, yet its disposal must still leave the
    // lower right quarter white.
    v.core.OnLastFrame();
    expectLast("jumped");
    // Going through 100 % forces the screen to be composed at another size and then again at 40 x
    // 40, so the same coordinates can be checked.
    ASSERT_TRUE(v.core.OnCommand(ID_ZOOM_100));
    ASSERT_TRUE(v.core.OnCommand(ID_ZOOM_200));
    expectLast("zoomed");
}

// Bool() runs the test twice, plain and inverted.
INSTANTIATE_TEST_SUITE_P(PlainAndInverted, GifPlacement, ::testing::Bool());

TEST(GifView, SingleImageHasNoScrollBarAndNoTrackCommands) {
    GifBuilder g = GifBuilder::Standard(12, 9);
    g.Image(12, 9, Fill(12, 9, 99)).Trailer();
    const std::string path = test::TempPath("one.gif");
    ASSERT_TRUE(g.Write(path));
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    View v(doc);
    EXPECT_FALSE(v.wnd.ScrollBarVisible());
    // The pane gives the height first, so a picture 12 wide and 9 high reads 9 x 12.
    EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 9 x 12");
    CmdUI ui;
    EXPECT_FALSE(v.core.OnUpdateCommand(ID_NEXT_TRACK, ui));
    EXPECT_FALSE(v.core.OnUpdateCommand(ID_PREV_TRACK, ui));
    // Neither the jump to the end nor a page step may leave frame 0 when it is the only one.
    v.core.OnCommand(ID_LAST_FRAME);
    v.core.OnHScroll(SB_PAGERIGHT, 0);
    EXPECT_EQ(doc.m_nCurFrame, 0);
    EXPECT_EQ(v.Px(11, 8), Grey(99));
}

TEST(BmpView, FitsDrawsAndOffersOnlyEffectsAndZoom) {
    test::BmpBuilder b(320, 240, 8);
    const std::string path = test::TempPath("pic.bmp");
    ASSERT_TRUE(b.Write(path));
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    View v(doc);
    EXPECT_EQ(v.wnd.GetClientRect(), (RECT{0, 0, 319, 239}));
    EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 240 x 320");
    EXPECT_FALSE(v.wnd.ScrollBarVisible());

    auto expect = [&](int x, int y) {
        // BMP rows are stored bottom up, so canvas row 0 is stored row 239. At 8 bits a pixel is
        // one byte, which is looked up in the palette.
        const uint8_t index = uint8_t(b.Picture()[size_t(239 - y) * b.Stride() + size_t(x)]);
        const RGBQUAD& c = b.PaletteEntries()[index];
        return RgbToCanvas(c.rgbRed, c.rgbGreen, c.rgbBlue);
    };
    for (int y : {0, 100, 239})
        for (int x : {0, 77, 319}) ASSERT_EQ(v.Px(x, y), expect(x, y)) << x << "," << y;

    // These commands are not answered at all, which is different from being answered and greyed.
    for (int cmd : {ID_PLAY, ID_STOP, ID_NEXT_FRAME, ID_LAST_FRAME, ID_NEXT_TRACK, ID_REPEAT}) {
        CmdUI ui;
        EXPECT_FALSE(v.core.OnUpdateCommand(cmd, ui)) << cmd;
    }
    ASSERT_TRUE(v.core.OnCommand(ID_GLASS));
    EXPECT_TRUE(v.Ui(ID_GLASS).checked);
    // Glass turns each 8 x 8 tile by half a turn, so its first pixel shows its last.
    EXPECT_EQ(v.Px(0, 0), expect(7, 7));  // tile (0, 0) turned
    ASSERT_TRUE(v.core.OnCommand(ID_ZOOM_50));
    EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 120 x 160");
}

}  // namespace
}  // namespace zent
