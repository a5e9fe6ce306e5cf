// Fitting, zoom, status texts, size changes and drawing of the view behaviour.
#include <gtest/gtest.h>

#include "res/resource.h"
#include "views/headless.h"
#include "testview.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using test::AddFrames;
using test::MemBmpDoc;
using test::MemGifDoc;
using test::MemMovieDoc;

using View = test::TestView;

// Entry 1 is (1, 254, 7) and entry 2 is (2, 253, 14). The blue value is cut to a byte, so it wraps
// from entry 37 on: 259 becomes 3.
uint32_t Colour(int index) {  // entry i of the test pictures' table
    return RgbToCanvas(uint8_t(index), uint8_t(255 - index), uint8_t(index * 7));
}

TEST(ViewFit, FrameOf320x240GivesClient319x239AndSizePane) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 320, 240, 8, [](int, int, int) { return 1u; });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    // The rectangle's right and bottom are the last pixel, one less than the size, while W() and
    // H() give the full 320 and 240.
    EXPECT_EQ(v.wnd.GetClientRect(), (RECT{0, 0, 319, 239}));
    EXPECT_EQ(v.W(), 320);
    EXPECT_EQ(v.H(), 240);
    EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 240 x 320");
    EXPECT_EQ(v.core.FramePaneText(), "ﾌﾚｰﾑ 1");
    EXPECT_EQ(v.core.m_bInitialized, 1);
    EXPECT_FALSE(v.wnd.ScrollBarVisible());  // bitmap views have no scroll bar

    ASSERT_TRUE(v.core.OnCommand(id::ID_ZOOM_50));
    EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 120 x 160");
}

TEST(ViewFit, ZoomCommandsTruncateAndAreNeverChecked) {
    MemGifDoc doc;
    // Odd sizes make the truncation visible: half of 161 is 80.5 and gives 80, and one and a half
    // times 121 is 181.5 and gives 181.
    doc.screenWidth = 161;
    doc.screenHeight = 121;
    AddFrames(doc, 2, 161, 121, 8, [](int, int, int) { return 0u; });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    EXPECT_TRUE(v.wnd.ScrollBarVisible());
    EXPECT_EQ(v.wnd.ScrollMax(), 1);
    struct Case { int cmd, w, h; } cases[] = {
        {id::ID_ZOOM_50, 80, 60}, {id::ID_ZOOM_75, 120, 90}, {id::ID_ZOOM_150, 241, 181},
        {id::ID_ZOOM_200, 322, 242}, {id::ID_ZOOM_100, 161, 121}};
    // Each zoom is taken from the document's size, not from the current window. After 80 x 60 the
    // 75 % command gives 120 x 90, and the closing 100 % returns to exactly 161 x 121, with no
    // rounding carried over.
    for (const Case& c : cases) {
        ASSERT_TRUE(v.core.OnCommand(c.cmd));
        EXPECT_EQ(v.W(), c.w) << c.cmd;
        EXPECT_EQ(v.H(), c.h) << c.cmd;
        CmdUI ui;
        ASSERT_TRUE(v.core.OnUpdateCommand(c.cmd, ui));
        EXPECT_TRUE(ui.enabled);
        EXPECT_FALSE(ui.checked);
    }
}

TEST(ViewFit, OneFrameAnimationHidesTheScrollBarAndStillFits) {
    MemGifDoc doc;
    doc.screenWidth = 30;
    doc.screenHeight = 20;
    AddFrames(doc, 1, 30, 20, 8, [](int, int, int) { return 0u; });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    EXPECT_FALSE(v.wnd.ScrollBarVisible());
    EXPECT_EQ(v.W(), 30);
    EXPECT_EQ(v.H(), 20);
}

TEST(ViewSize, ReloadsOnlyAfterTheInitialUpdate) {
    MemMovieDoc doc;
    AddFrames(doc, 10, 16, 16, 24, [](int i, int, int) { return uint32_t(i); });
    ASSERT_TRUE(doc.Open());
    // The window and view are joined by hand because TestView runs the initial update in its
    // constructor, and this test needs the state before it.
    CHeadlessWindow wnd(5, 5);
    CViewCore core(doc, wnd);
    wnd.Attach(&core);
    const int before = doc.loads;
    wnd.SetClientSize(7, 7);  // not yet initialised: the document is left alone
    EXPECT_EQ(doc.loads, before);
    // The initial update fits the window to the picture, and that change of size must not load the
    // frame again.
    core.OnInitialUpdate();
    EXPECT_EQ(doc.loads, before);
    // Afterwards a size change reloads the frame, asking for a key frame in
    // the last direction (a real movie: movie_view_test.cpp).
    EXPECT_TRUE(core.ShowFrame(3, SeekMode::Exact));
    // The direction is set by hand, so that seeing it in the load shows the size change kept it.
    doc.m_bSeekBackward = 1;
    wnd.SetClientSize(20, 20);
    // One load comes from ShowFrame and one from the size change.
    EXPECT_EQ(doc.loads, before + 2);
    EXPECT_EQ(doc.seenKeySeek, 1);
    EXPECT_EQ(doc.seenBackward, 1);
}

TEST(ViewSize, GifReloadsAndBitmapDoesNot) {
    MemGifDoc gif;
    gif.screenWidth = gif.screenHeight = 8;
    AddFrames(gif, 3, 8, 8, 8, [](int, int, int) { return 0u; });
    ASSERT_TRUE(gif.Open());
    View g(gif);
    // The view is moved off frame 0 so that the reload can be seen to keep the current frame and
    // not return to the first.
    EXPECT_TRUE(g.core.ShowFrame(2, SeekMode::KeyForward));
    int loads = gif.loads;
    g.wnd.SetClientSize(30, 30);
    EXPECT_EQ(gif.loads, loads + 1);
    EXPECT_EQ(gif.seenFrame, 2);

    MemBmpDoc bmp;
    AddFrames(bmp, 1, 8, 8, 8, [](int, int, int) { return 0u; });
    ASSERT_TRUE(bmp.Open());
    View b(bmp);
    loads = bmp.loads;
    // A bitmap is only drawn at the new size; its frame is not loaded again.
    b.wnd.SetClientSize(30, 30);
    EXPECT_EQ(bmp.loads, loads);
}

TEST(ViewDraw, EffectsDrawTheProcessedPictureAtTheClientSize) {
    MemBmpDoc doc;
    // Runs of four: columns 0-3 entry 1, 4-7 entry 2, 8-11 entry 1, 12-15 entry 2.
    AddFrames(doc, 1, 16, 8, 8, [](int, int x, int) { return x % 8 < 4 ? 1u : 2u; });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    ASSERT_TRUE(v.core.OnCommand(id::ID_ZOOM_200));  // 32 x 16
    ASSERT_TRUE(v.core.OnCommand(id::ID_GLASS));
    const Canvas& c = v.wnd.Surface();
    // Only a lower bound is needed: the loop below reads columns 0 to 31.
    ASSERT_GE(c.Width(), 32);
    // Glass works at the drawing size: doubled, every 8-pixel tile is one
    // colour and stays so. Glass at the frame size would have swapped the runs.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(c.Pixel(x, 3), Colour(x % 16 < 8 ? 1 : 2)) << x;
    // The processed picture is kept at the drawing size, 32 x 16, and not at the frame's 16 x 8.
    EXPECT_EQ(doc.m_hViewBitmap.Width(), 32);
    EXPECT_EQ(doc.m_hViewBitmap.Height(), 16);

    const int updates = v.wnd.Updates();
    // Glass is still on, but the tile at (0, 0) has one colour, so the turn does not matter there.
    // The XOR flips the three colour bytes: (1, 254, 7) becomes (254, 1, 248).
    ASSERT_TRUE(v.core.OnCommand(id::ID_INVERT));
    EXPECT_EQ(v.wnd.Updates(), updates + 1);
    EXPECT_EQ(c.Pixel(0, 0), Colour(1) ^ 0x00FFFFFFu);
    CmdUI ui;
    ASSERT_TRUE(v.core.OnUpdateCommand(id::ID_INVERT, ui));
    EXPECT_TRUE(ui.enabled && ui.checked);
}

TEST(ViewDraw, GlassTurnsTilesAtTheDrawingSize) {
    MemBmpDoc doc;
    // Red holds x and green holds y, so every pixel differs and a wrong turn or a mirror on one
    // axis would show. The picture is exactly one tile, where (0, 0) must show (7, 7) and (7, 0)
    // must show (0, 7).
    AddFrames(doc, 1, 8, 8, 24, [](int, int x, int y) { return uint32_t(x << 16 | y << 8); });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    ASSERT_TRUE(v.core.OnCommand(id::ID_GLASS));
    const Canvas& c = v.wnd.Surface();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(c.Pixel(x, y), RgbToCanvas(uint8_t(7 - x), uint8_t(7 - y), 0)) << x << "," << y;
}

}  // namespace
}  // namespace zent
