// Independent check: every frame the GIF document decodes equals giflib's
// decoding of the same file, for files written by other tools and by the
// fixture builder.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include "docs/gifdoc.h"
#include "export/gifcompose.h"
#include "platform/prompt.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

void CompareWithGiflib(const std::string& path) {
    SCOPED_TRACE(path);
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    const ComposedGif composed = ComposeGif(path);
    ASSERT_TRUE(composed.ok);
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_EQ(doc.m_nScreenWidth, gif->SWidth);
    EXPECT_EQ(doc.m_nScreenHeight, gif->SHeight);
    EXPECT_EQ(doc.m_nBackgroundIndex, gif->SBackGroundColor);
    ASSERT_EQ(doc.m_nFrameCount, gif->ImageCount);
    for (int i = 0; i < gif->ImageCount; ++i) {
        SCOPED_TRACE(i);
        const SavedImage& img = gif->SavedImages[i];
        doc.m_nCurFrame = i;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        // The image as the file has it (cut to the screen) ...
        const GifSourceImage& im = doc.CurrentImage();
        EXPECT_EQ(im.left, img.ImageDesc.Left);
        EXPECT_EQ(im.top, img.ImageDesc.Top);
        const int w = std::min(img.ImageDesc.Width, gif->SWidth - img.ImageDesc.Left);
        const int h = std::min(img.ImageDesc.Height, gif->SHeight - img.ImageDesc.Top);
        ASSERT_EQ(im.width, w);
        ASSERT_EQ(im.height, h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = img.RasterBits + size_t(y) * size_t(img.ImageDesc.Width);
            ASSERT_TRUE(std::equal(row, row + w, im.indices.begin() + ptrdiff_t(y) * w)) << "row " << y;
        }
        const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(im.localTable, img.ImageDesc.ColorMap != nullptr);
        EXPECT_EQ(im.entries, map->ColorCount);
        for (int k = 0; k < map->ColorCount; ++k) {
            EXPECT_EQ(im.colors[size_t(k)].rgbRed, map->Colors[k].Red) << k;
            EXPECT_EQ(im.colors[size_t(k)].rgbGreen, map->Colors[k].Green) << k;
            EXPECT_EQ(im.colors[size_t(k)].rgbBlue, map->Colors[k].Blue) << k;
        }
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            EXPECT_EQ((im.packed >> 2) & 7, gcb.DisposalMode);
            EXPECT_EQ(im.delay, gcb.DelayTime);
        }
        // ... and the screen it composes, from the frame before or after a jump.
        ASSERT_EQ(DocScreen(doc), composed.screens[size_t(i)]);
    }
    // A jump back and forth lands on the same screens.
    for (int i : {gif->ImageCount - 1, 0, gif->ImageCount / 2}) {
        doc.m_nCurFrame = i;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        EXPECT_EQ(DocScreen(doc), composed.screens[size_t(i)]) << "jump to " << i;
    }
    DGifCloseFile(gif, &err);
}

}  // namespace

TEST(GifGiflib, FilesWrittenByOtherToolsDecodeAlike) {
    for (const char* name : {"im_plasma.gif", "im_anim.gif", "im_interlaced.gif", "im_small_local.gif",
                             "gs_interlaced.gif", "im_ball_sub.gif", "gs_ball_O3_interlaced.gif"})
        CompareWithGiflib(DataPath(std::string("gif/") + name));
    CompareWithGiflib(std::string(ZENT_SOURCE_DIR) + "/res/sample.gif");  // the bundled sample
}

// GCC 12 at -O3 reports a false -Wrestrict overlap inside libstdc++ for a
// string concatenation here (GCC bug 105329); the code is correct.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(GifGiflib, BuilderFilesDecodeAlike) {
    struct Case {
        int w, h, codeSize;
        size_t localEntries;
        bool interlace;
        size_t subBlock;
        bool endCode;
        int maxIndex;
    };
    const Case cases[] = {
        {64, 48, 8, 0, false, 255, true, 255},    // plain
        {61, 37, 8, 0, true, 255, true, 255},     // interlaced
        {50, 30, 2, 4, false, 255, true, 3},      // smallest code size
        {50, 30, 5, 32, true, 7, true, 31},       // small sub-blocks
        {33, 33, 7, 128, false, 1, true, 127},    // one-byte sub-blocks
        {40, 40, 8, 0, false, 255, false, 255},   // no end code
        {300, 200, 8, 0, false, 255, true, 0},    // one colour: long strings
        {400, 300, 8, 0, false, 255, true, 255},  // the table fills and clears often
        {200, 100, 3, 8, true, 255, false, 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        GifBuilder b = GifBuilder::Standard(uint16_t(c.w), uint16_t(c.h), ColorfulTable(256, 1));
        GifImageOptions o;
        o.minCodeSize = c.codeSize;
        o.interlace = c.interlace;
        o.subBlockSize = c.subBlock;
        o.endCode = c.endCode;
        if (c.localEntries) o.localTable = ColorfulTable(c.localEntries, 2);
        b.GraphicControl(5).Image(uint16_t(c.w), uint16_t(c.h), PatternPixels(c.w, c.h, uint32_t(n), c.maxIndex), o);
        b.GraphicControl(5).Image(uint16_t(c.w / 2), uint16_t(c.h / 2), PatternPixels(c.w / 2, c.h / 2, 77),
                                  {.left = uint16_t(c.w / 4), .top = uint16_t(c.h / 3)});
        b.Trailer();
        const std::string path = TempPath("b" + std::to_string(n++) + ".gif");
        ASSERT_TRUE(b.Write(path));
        CompareWithGiflib(path);
    }
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
