/*
 * Checks the view render and the export render on small in-memory documents whose pixels come from
 * formulas, so expected values can be worked out in the test. A test adds frames, opens the
 * document, may set effect flags or colour offsets on it, and then asks for a render into a target
 * rectangle. Results are read back from the document, which keeps one picture and header for the
 * view and another pair for the export. Because these stay there between calls, several tests
 * render twice or change the size, to show that an earlier result does not leak into the next.
 */
#include <gtest/gtest.h>

#include "docs/palettes.h"
#include "export/effects.h"
#include "export/render.h"
#include "platform/stretch.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using test::AddFrames;
using test::MemBmpDoc;
using test::MemGifDoc;

// Right and bottom are the last pixel, not one past it: Extents(40, 24) is {0, 0, 39, 23} and must
// give a picture 40 wide and 24 high.
RECT Extents(int w, int h) { return RECT{0, 0, w - 1, h - 1}; }

// 8-bit index or 24-bit colour of pixel (x, y) from the top.
uint32_t At(const Dib& d, int x, int y) {
    // Row 0 is the bottom line of the picture, so the top-down y is flipped: with 24 rows, y = 0
    // reads row 23.
    const uint8_t* row = d.Row(d.Height() - 1 - y);
    if (d.BitCount() == 8) return row[x];
    uint32_t v = 0;
    // The bytes lie in the order blue, green, red, which a little-endian machine loads as
    // 0xRRGGBB. Copying three bytes leaves the top byte zero and does not read past the end of the
    // last pixel.
    std::memcpy(&v, row + size_t(x) * 3, 3);
    return v;
}

TEST(RenderView, StretchesToTheTargetInTheSourceDepthWithEffects) {
    MemBmpDoc doc;
    // Red holds x and green holds y, so no two pixels are alike and a shifted or flipped row is
    // noticed.
    AddFrames(doc, 1, 20, 12, 24, [](int, int x, int y) { return uint32_t(x << 16 | y << 8 | 0x33); });
    ASSERT_TRUE(doc.Open());
    const Dib& src = doc.Frames()[0].pic;

    ASSERT_TRUE(RenderView(doc, nullptr, Extents(40, 24)));
    const Dib& pic = doc.m_hViewBitmap;
    ASSERT_EQ(pic.Width(), 40);
    ASSERT_EQ(pic.Height(), 24);
    EXPECT_EQ(pic.BitCount(), 24);
    EXPECT_EQ(doc.m_hViewFormat->hdr.biWidth, 40);
    EXPECT_EQ(doc.m_hViewFormat->hdr.biSizeImage, DibImageSize(24, 40, 24));
    // Doubling 20 x 12 turns each source pixel into a 2 x 2 block: target (7, 5) must equal source
    // (3, 2).
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(At(pic, x, y), At(src, x / 2, y / 2));

    // Glass and invert work on the stretched picture, at the target size
    // (27 rows: three whole bands and a partial one).
    doc.m_dwEffectFlags |= kEffectGlass | kEffectInvert;
    // 27 rows are no whole multiple of the 12 source rows, so the halving rule above no longer
    // applies. The expected picture is built by hand instead: stretch, then glass, then invert.
    ASSERT_TRUE(RenderView(doc, nullptr, Extents(40, 27)));
    Dib expect;
    // Created from the header that the render left in the document, so both buffers have the same
    // layout and can be compared as a whole.
    ASSERT_TRUE(expect.Create(*doc.m_hViewFormat));
    ASSERT_TRUE(StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), expect));
    FormatBlock fmt = expect.Format();
    ApplyGlass(fmt.hdr, expect.Bits(), expect.SizeBytes(), kEffectGlass, 8);
    ApplyInvert(fmt, expect.Bits(), expect.SizeBytes(), kEffectInvert, nullptr);
    EXPECT_EQ(0, std::memcmp(expect.Bits(), pic.Bits(), pic.SizeBytes()));

    // Rendering again gives the same picture: nothing accumulates.
    std::vector<uint8_t> first(pic.Bits(), pic.Bits() + pic.SizeBytes());
    // The bytes were copied first because pic refers to the document's own picture; without the
    // copy the result would be compared with itself.
    ASSERT_TRUE(RenderView(doc, nullptr, Extents(40, 27)));
    EXPECT_EQ(first, std::vector<uint8_t>(pic.Bits(), pic.Bits() + pic.SizeBytes()));
}

TEST(RenderView, EightBitInversionIsInTheTableAndDoesNotAccumulate) {
    MemGifDoc doc;
    doc.screenWidth = 8;
    doc.screenHeight = 8;
    // Gives the 64 pixels the indices 0 to 63, each used once.
    AddFrames(doc, 1, 8, 8, 8, [](int, int x, int y) { return uint32_t(x + 8 * y); });
    ASSERT_TRUE(doc.Open());
    const FormatBlock& src = doc.Frames()[0].pic.Format();
    doc.m_dwEffectFlags |= kEffectInvert;
    // The second round catches a table inverted in place: 255 - (255 - c) would bring back the
    // original colours.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(RenderView(doc, nullptr, Extents(8, 8)));
        const Dib& pic = doc.m_hViewBitmap;
        // The target has the source's size, so the indices must come through unchanged; the
        // inversion may show in the colour table alone.
        EXPECT_EQ(0, std::memcmp(pic.Bits(), doc.Frames()[0].pic.Bits(), pic.SizeBytes()));
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(pic.Format().colors[i].rgbRed, 255 - src.colors[i].rgbRed);
            EXPECT_EQ(doc.m_hViewFormat->colors[i].rgbBlue, 255 - src.colors[i].rgbBlue);
        }
    }
}

TEST(RenderView, RebuildsThePictureWhenSizeOrDepthChanges) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 10, 10, 8, [](int, int x, int) { return uint32_t(x); });
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(RenderView(doc, nullptr, Extents(10, 10)));
    EXPECT_EQ(doc.m_hViewBitmap.BitCount(), 8);
    ASSERT_TRUE(RenderView(doc, nullptr, Extents(5, 7)));
    EXPECT_EQ(doc.m_hViewBitmap.Width(), 5);
    EXPECT_EQ(doc.m_hViewBitmap.Height(), 7);

    // Same size, new depth (another track's format): the picture follows.
    Dib deep = test::MakePicture(10, 10, 24, [](int x, int) { return uint32_t(x * 20); });
    *doc.m_hFormat = deep.Format();
    // Format and bits must change together, as the header says how many bytes the render may
    // expect: 10 x 10 takes 120 bytes at 8 bits but 320 at 24.
    doc.m_hFrameBits.assign(deep.Bits(), deep.Bits() + deep.SizeBytes());
    doc.m_dwEffectFlags |= kEffectInvert;
    ASSERT_TRUE(RenderView(doc, nullptr, Extents(5, 7)));
    EXPECT_EQ(doc.m_hViewBitmap.BitCount(), 24);
    EXPECT_EQ(doc.m_hViewFormat->hdr.biBitCount, 24);
    EXPECT_EQ(doc.m_hViewBitmap.SizeBytes(), doc.m_hViewFormat->hdr.biSizeImage);
}

TEST(RenderView, MissingOrBrokenSourceDoesNothing) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 10, 10, 24, [](int, int, int) { return 0x123456u; });
    ASSERT_TRUE(doc.Open());
    doc.m_dwEffectFlags |= kEffectGlass | kEffectInvert;

    doc.m_hFrameBits.resize(10);  // far fewer bytes than the header describes
    EXPECT_FALSE(RenderView(doc, nullptr, Extents(10, 10)));
    EXPECT_TRUE(doc.m_hViewBitmap.IsNull());
    doc.m_hFrameBits.clear();
    EXPECT_FALSE(RenderView(doc, nullptr, Extents(10, 10)));
    EXPECT_FALSE(RenderExport(doc, nullptr, Extents(10, 10)));
    doc.m_hFormat->hdr.biCompression = FourCC('c', 'v', 'i', 'd');
    EXPECT_FALSE(RenderView(doc, nullptr, Extents(10, 10)));
    // With inclusive edges, a right edge of -1 and a left edge of 0 make a width of -1 - 0 + 1 =
    // 0.
    EXPECT_FALSE(RenderView(doc, nullptr, RECT{0, 0, -1, 5}));  // empty target
    doc.OnCloseDocument();
    // Once the document is closed, the calls must return false instead of relying on its format
    // and bits.
    EXPECT_FALSE(RenderView(doc, nullptr, Extents(10, 10)));
    EXPECT_FALSE(PrepareExportRender(doc, nullptr, Extents(10, 10)));
}

TEST(RenderExport, WhiteBecomesEntry255OfTheStandardPalette) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 6, 4, 24, [](int, int x, int) { return x < 3 ? 0xFFFFFFu : 0x000000u; });
    ASSERT_TRUE(doc.Open());
    ASSERT_EQ(doc.PaletteKind(), kPaletteStandard);
    ASSERT_TRUE(RenderExport(doc, nullptr, Extents(6, 4)));
    const Dib& pic = doc.m_hExportBitmap;
    ASSERT_EQ(pic.BitCount(), 8);
    EXPECT_EQ(At(pic, 0, 0), 255u);
    EXPECT_EQ(At(pic, 5, 3), 0u);
    // RGBQUAD starts with blue, so this entry is red 224, green 224, blue 192: white is mapped to
    // an entry that is not itself white.
    EXPECT_EQ(doc.m_hExportFormat->colors[255], (RGBQUAD{192, 224, 224, 0}));
    EXPECT_EQ(doc.m_hExportFormat->hdr.biBitCount, 8);
    // Zero means that an 8-bit picture uses the full table of 256 entries.
    EXPECT_EQ(doc.m_hExportFormat->hdr.biClrUsed, 0u);
}

TEST(RenderExport, OffsetsMoveTheTableNotTheIndicesAndInversionFollows) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 4, 4, 24, [](int, int, int) { return 0xC00000u; });  // red 192
    ASSERT_TRUE(doc.Open());
    doc.m_nOffsetR = 100;
    ASSERT_TRUE(RenderExport(doc, nullptr, Extents(4, 4)));
    // The index is kept for the inverted renders below. It is chosen from the palette without
    // offsets, where the entry's red is exactly 192.
    const uint32_t index = At(doc.m_hExportBitmap, 0, 0);
    EXPECT_EQ(doc.m_aPalette[index].rgbRed, 192);
    EXPECT_EQ(doc.m_hExportFormat->colors[index].rgbRed, 255);  // 192 + 100 clamped
    EXPECT_EQ(doc.m_aPalette[index].rgbRed, 192);               // the settings stay

    doc.m_dwEffectFlags |= kEffectInvert;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(RenderExport(doc, nullptr, Extents(4, 4)));
        EXPECT_EQ(At(doc.m_hExportBitmap, 0, 0), index);
        // Offset first, then inversion: 192 + 100 is clamped to 255 and becomes 0. The other order
        // would give 255 - 192 + 100 = 163, and a second inversion piling up would give 255.
        EXPECT_EQ(doc.m_hExportFormat->colors[index].rgbRed, 0);
        EXPECT_EQ(doc.m_hExportBitmap.Format().colors[index].rgbRed, 0);
    }
}

TEST(RenderExport, FollowsTheTargetSizeAndReleaseKeepsTheHeader) {
    MemGifDoc doc;
    doc.screenWidth = 16;
    doc.screenHeight = 9;
    AddFrames(doc, 1, 16, 9, 8, [](int, int x, int y) { return uint32_t(x + y); });
    ASSERT_TRUE(doc.Open());
    doc.m_dwEffectFlags |= kEffectGlass;
    ASSERT_TRUE(PrepareExportRender(doc, nullptr, Extents(32, 18)));
    // The header only: the renders make their own pictures.
    EXPECT_EQ(doc.m_hExportFormat->hdr.biWidth, 32);
    EXPECT_TRUE(doc.m_hExportBitmap.IsNull());
    // An 8-bit picture past the limit is refused before anything is made.
    EXPECT_FALSE(PrepareExportRender(doc, nullptr, Extents(32768, 8193)));
    ASSERT_TRUE(RenderExport(doc, nullptr, Extents(32, 18)));  // 200 %
    EXPECT_EQ(doc.m_hExportBitmap.Width(), 32);
    EXPECT_EQ(doc.m_hExportBitmap.Height(), 18);
    EXPECT_EQ(doc.m_hExportFormat->hdr.biSizeImage, DibImageSize(8, 32, 18));
    // No new prepare call is needed: the render brings both the picture and the header to the new
    // size.
    ASSERT_TRUE(RenderExport(doc, nullptr, Extents(8, 5)));  // size change during a save
    EXPECT_EQ(doc.m_hExportBitmap.Width(), 8);
    EXPECT_EQ(doc.m_hExportBitmap.SizeBytes(), doc.m_hExportFormat->hdr.biSizeImage);
    // Releasing drops the picture but leaves the header of the last render, here 8 wide.
    ReleaseExportRender(doc);
    EXPECT_TRUE(doc.m_hExportBitmap.IsNull());
    ASSERT_TRUE(doc.m_hExportFormat);
    EXPECT_EQ(doc.m_hExportFormat->hdr.biWidth, 8);
}

TEST(PrepareExportRender, LeavesTheFileTableWithOffsetsAndInversion) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 4, 4, 24, [](int, int, int) { return 0u; });
    ASSERT_TRUE(doc.Open());
    doc.m_nOffsetG = -300;
    doc.m_dwEffectFlags |= kEffectInvert;
    ASSERT_TRUE(PrepareExportRender(doc, nullptr, Extents(4, 4)));
    for (int i = 0; i < 256; ++i) {
        // An offset of -300 clamps any green to 0, which inverts to 255. Inverting first and then
        // subtracting 300 would end at 0, so this also fixes the order.
        EXPECT_EQ(doc.m_hExportFormat->colors[i].rgbGreen, 255);
        // Red has no offset, so it shows the inversion alone. The table is complete after the
        // prepare call, with no render made.
        EXPECT_EQ(doc.m_hExportFormat->colors[i].rgbRed, 255 - doc.m_aPalette[size_t(i)].rgbRed);
    }
}

}  // namespace
}  // namespace zent
