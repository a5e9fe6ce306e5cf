// The GIF document's scan and frame loads on files made byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "docs/gifdoc.h"
#include "export/gifcompose.h"
#include "platform/prompt.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

// Answers every question with a fixed reply and records what was asked.
struct ScriptedPrompts {
    struct Asked {
        std::string text;
        PromptIcon icon;
        PromptButtons buttons;
    };
    // The responder set here captures this, so the object has to stay where it was built and live
    // for as long as prompts may come. Objects of this kind nest: each one keeps the responder it
    // replaced.
    explicit ScriptedPrompts(PromptReply reply = PromptReply::No) {
        m_prev = SetPromptResponder([this, reply](const std::string& t, PromptIcon i, PromptButtons b) {
            asked.push_back({t, i, b});
            // The scripted reply goes to yes/no questions only. Any other prompt gets Ok, so a
            // plain warning is recorded without the reply having a say.
            return b == PromptButtons::YesNo ? reply : PromptReply::Ok;
        });
    }
    // Puts the earlier responder back, because the one installed holds a pointer to this object
    // and must not be called after it is gone.
    ~ScriptedPrompts() { SetPromptResponder(m_prev); }
    std::vector<Asked> asked;

private:
    PromptResponder m_prev;
};

// Writes the builder's bytes to a temporary file and gives its path. A failed write is reported
// with EXPECT, since gtest's ASSERT can only be used in functions that return void.
std::string Save(const GifBuilder& b, const std::string& name) {
    std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    return path;
}

// The current image's indices as the file has them (top row first).
std::vector<uint8_t> Frame(const CGifDoc& doc) { return doc.CurrentImage().indices; }

// The state expected after a refused open and after OnCloseDocument: no source, view or export
// header and no frame bits.
void ExpectNothingAllocated(const CGifDoc& doc) {
    EXPECT_EQ(doc.m_hFormat, nullptr);
    EXPECT_TRUE(doc.m_hFrameBits.empty());
    EXPECT_EQ(doc.m_hViewFormat, nullptr);
    EXPECT_EQ(doc.m_hExportFormat, nullptr);
}

// RGBQUAD stores blue first, so the channels are turned round here; the reserved byte is 0.
RGBQUAD Quad(const Rgb& c) { return RGBQUAD{c.b, c.g, c.r, 0}; }

}  // namespace

TEST(GifReader, OpensGlobalTablesOfEverySizeAndFilesWithLocalTablesOnly) {
    for (size_t entries = 2; entries <= 256; entries *= 2) {
        // GIF allows no code size below 2, so a table of 2 entries (log2 is 1) still uses 2, while
        // 256 entries use 8.
        const int codeSize = std::max(2, int(std::log2(double(entries))));
        GifBuilder b;
        // The screen descriptor stores the table size as n for 2^(n+1) entries: 2 entries give 0
        // and 256 give 7.
        b.Header().Screen(8, 8, uint8_t(std::log2(double(entries)) - 1)).GlobalTable(ColorfulTable(entries, 3));
        // The highest index is entries - 1, so no pixel points past the table being tested.
        b.Image(8, 8, PatternPixels(8, 8, 1, int(entries) - 1), {.minCodeSize = codeSize}).Trailer();
        ScriptedPrompts prompts;
        CGifDoc doc;
        const std::string path = Save(b, "small-global.gif");
        ASSERT_TRUE(doc.OnOpenDocument(path)) << entries;
        EXPECT_TRUE(prompts.asked.empty()) << entries;
        EXPECT_EQ(doc.m_nGlobalEntries, int(entries));
        EXPECT_EQ(DocScreen(doc), ComposeGif(path).screens[0]) << entries;
    }
    // No global table: every image brings its own; the first one's stands
    // for the file's (the export palette).
    const ColorTable a = ColorfulTable(16, 4), c = ColorfulTable(4, 9);
    GifBuilder b;
    // The last argument clears the global table flag, so no table follows the screen descriptor.
    b.Header().Screen(6, 6, 0, false);
    b.Image(6, 6, PatternPixels(6, 6, 2, 15), {.minCodeSize = 4, .localTable = a});
    // The second image covers only 3 x 3 pixels at (2, 1) and has its own 4 colours. The screen
    // checked at the end therefore needs frame 0's pixels in frame 0's colours around it.
    b.Image(3, 3, PatternPixels(3, 3, 3, 3), {.left = 2, .top = 1, .minCodeSize = 2, .localTable = c}).Trailer();
    ScriptedPrompts prompts;
    CGifDoc doc;
    const std::string path = Save(b, "local-only.gif");
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_TRUE(prompts.asked.empty());  // no damaged-file question
    EXPECT_EQ(doc.m_aPalette[5], Quad(a[5]));
    const ComposedGif want = ComposeGif(path);
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(DocScreen(doc), want.screens[1]);
}

// With neither a global nor a local table the indices have no colours to stand for. The open fails
// with a single warning that only has an Ok button, and leaves nothing allocated.
TEST(GifReader, RefusesAnImageWithoutAnyColours) {
    GifBuilder b;
    b.Header().Screen(8, 8, 0, false).Image(8, 8, PatternPixels(8, 8, 1, 15), {.minCodeSize = 4}).Trailer();
    ScriptedPrompts prompts;
    CGifDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(Save(b, "nocolours.gif")));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "256色以外のGIFファイルはサポートされていません。");
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompts.asked[0].buttons, PromptButtons::Ok);
    ExpectNothingAllocated(doc);
}

TEST(GifReader, SingleImageWithoutExtension) {
    const ColorTable global = ColorfulTable(256, 3);
    auto px = PatternPixels(37, 21, 2);
    GifBuilder b = GifBuilder::Standard(40, 30, global);
    // The image is smaller than the 40 x 30 screen and set in from its corner, so the screen, the
    // image's place and the undrawn part can be told apart.
    b.Image(37, 21, px, {.left = 2, .top = 5}).Trailer();
    ScriptedPrompts prompts;
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "one.gif")));
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(doc.m_nFrameCount, 1);
    // No graphic control extension gives a delay here, so the default of 100 ms stands and the
    // flags stay 0.
    EXPECT_EQ(doc.m_nDelay, 100);
    EXPECT_EQ(doc.m_nPlayInterval, 100);
    EXPECT_EQ(doc.m_nGifFlags, 0);
    EXPECT_EQ(doc.m_nScreenWidth, 40);
    EXPECT_EQ(doc.m_nScreenHeight, 30);
    EXPECT_EQ(doc.CurrentImage().left, 2);
    EXPECT_EQ(doc.CurrentImage().top, 5);
    EXPECT_EQ(doc.CurrentImage().left, 2);
    EXPECT_EQ(doc.CurrentImage().top, 5);
    // The frame is the composed screen, 24 bits deep.
    const BITMAPINFOHEADER& h = doc.m_hFormat->hdr;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 40);
    EXPECT_EQ(h.biHeight, 30);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, 0u);
    // A 24-bit row of 40 pixels takes 120 bytes, already a multiple of 4, so the rows need no
    // padding: 120 * 30 = 3600.
    EXPECT_EQ(h.biSizeImage, 120u * 30);
    EXPECT_EQ(doc.m_hFrameBits.size(), 120u * 30);
    EXPECT_EQ(Frame(doc), px);
    const auto screen = DocScreen(doc);
    EXPECT_EQ(screen[0], 0xFFFFFFu);  // where no image has drawn: white
    const Rgb c = global[px[0]];
    // Index 5 * 40 + 2 = 202 is screen position (2, 5), where the image's first pixel lands.
    // DocScreen's values hold red in the high byte and blue in the low one.
    EXPECT_EQ(screen[5 * 40 + 2], uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
    // The document's palette, the export header and the palette kept from the file must all agree
    // with the global table.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(doc.m_aPalette[i], Quad(global[i])) << i;
        EXPECT_EQ(doc.m_hExportFormat->colors[i], Quad(global[i])) << i;
        EXPECT_EQ(doc.m_aFilePalette[i], Quad(global[i])) << i;
    }
    // The view header exists after the open but is not filled in yet: its biSize is still 0.
    ASSERT_NE(doc.m_hViewFormat, nullptr);
    EXPECT_EQ(doc.m_hViewFormat->hdr.biSize, 0u);  // zeroed
    // Frame 1 is one past the last. The load has to fail and leave the image loaded before as it
    // was.
    doc.m_nCurFrame = 1;
    EXPECT_FALSE(doc.LoadCurrentFrame());
    EXPECT_EQ(Frame(doc), px);
}

TEST(GifReader, AnimationValuesComeFromTheGraphicControlExtensions) {
    struct Case {
        std::vector<uint16_t> delays;
        int interval;
    };
    // Delays are in hundredths of a second and the interval in milliseconds, and the last delay
    // that is not 0 counts. {5, 0, 20, 0} gives 20 * 10 = 200, with the final 0 passed over, and
    // {0, 0} falls back to 100.
    const Case cases[] = {{{10, 10, 10}, 100}, {{0, 0}, 100}, {{5, 0, 20, 0}, 200}, {{7}, 70}};
    for (const Case& c : cases) {
        GifBuilder b = GifBuilder::Standard(4, 4);
        uint8_t packed = 0;
        for (uint16_t d : c.delays) {
            ++packed;
            // The high bits 0xF0 are set to show that the document's flags keep only the low four,
            // while the image's own byte stays whole. For three frames the bytes are 0xF1, 0xF2
            // and 0xF3, and the flags end as 3.
            b.GraphicControl(d, uint8_t(packed | 0xF0), uint8_t(10 + packed)).Image(4, 4, PatternPixels(4, 4, packed));
        }
        b.Trailer();
        CGifDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b, "delays.gif")));
        EXPECT_EQ(doc.m_nFrameCount, int(c.delays.size()));
        EXPECT_EQ(doc.m_nPlayInterval, c.interval);
        EXPECT_EQ(doc.m_nDelay, c.interval);
        // The last extension of the file sets the flags and the transparent index.
        EXPECT_EQ(doc.m_nGifFlags, packed & 0x0F);
        // The transparent indices run 11, 12, 13 and so on, so a value taken from an earlier
        // extension would show.
        EXPECT_EQ(doc.m_nTransparentIndex, 10 + packed);
        EXPECT_EQ(doc.CurrentImage().packed, 0xF1);  // frame 0's own extension after the load
        EXPECT_EQ(doc.CurrentImage().delay, c.delays[0]);
    }
}

TEST(GifReader, EachFrameHasItsOwnGraphicControl) {
    GifBuilder b;
    // Background index 77 is grey 77 in this table. The disposal check below expects 255, so it
    // also shows that a cleared area does not take the background colour.
    b.Header().Screen(6, 6, 7, true, 77).GlobalTable(GrayTable(256));
    // Disposal is in bits 2 to 4 of the packed byte: 0x08 >> 2 is 2, which clears the frame's area
    // before the next one is drawn.
    b.GraphicControl(0, 0x08).Image(6, 6, PatternPixels(6, 6, 1));
    b.Image(3, 3, PatternPixels(3, 3, 2), {.left = 3, .top = 3});  // no extension: none of the one before
    b.GraphicControl(0, 0x04).Image(6, 6, PatternPixels(6, 6, 3));
    b.Trailer();
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "packed.gif")));
    EXPECT_EQ(doc.m_nBackgroundIndex, 77);
    EXPECT_EQ(doc.CurrentImage().packed, 0x08);
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(doc.CurrentImage().packed, 0);
    EXPECT_EQ(doc.CurrentImage().left, 3);
    EXPECT_EQ(doc.CurrentImage().top, 3);
    EXPECT_EQ(Frame(doc), PatternPixels(3, 3, 2));
    // Frame 0's disposal 2 left white beneath frame 1.
    EXPECT_EQ(GreyScreen(doc)[0], 255);
    doc.m_nCurFrame = 2;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(doc.CurrentImage().packed, 0x04);
}

TEST(GifReader, CutOffLastFrameAsksAndKeepsWhatItHas) {
    const int w = 32, h = 32;
    GifBuilder b = GifBuilder::Standard(w, h);
    auto first = PatternPixels(w, h, 1), second = PatternPixels(w, h, 9);
    b.GraphicControl(10).Image(w, h, first);
    const size_t before = b.Size();
    b.GraphicControl(10).Image(w, h, second).Trailer();
    // Counted after Trailer(), so this holds the second frame's extension, descriptor and data
    // plus the trailer byte.
    const size_t secondBytes = b.Size() - before;
    b.Truncate(1 + secondBytes / 2);  // the trailer and half of the second frame
    const std::string path = Save(b, "cut.gif");
    {
        // The block ends this responder before the next one is installed, so that the same file
        // can be answered with No and then with Yes.
        ScriptedPrompts prompts(PromptReply::No);
        CGifDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(path));
        ASSERT_EQ(prompts.asked.size(), 1u);
        // The file named on the first line, then the question.
        EXPECT_EQ(prompts.asked[0].text, path + "\nファイルが壊れている可能性があります。処理を続けますか？");
        EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Warning);
        EXPECT_EQ(prompts.asked[0].buttons, PromptButtons::YesNo);
        ExpectNothingAllocated(doc);
    }
    ScriptedPrompts prompts(PromptReply::Yes);
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    // The question comes once for the open; loading the cut frame later is not what raises it.
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(doc.m_nFrameCount, 2);
    EXPECT_EQ(Frame(doc), first);
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    // Top rows come from the second frame; the rows its data never reached
    // keep the first frame's pixels.
    EXPECT_LT(Frame(doc).size(), second.size());
    auto got = GreyScreen(doc);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + w, second.begin()));
    EXPECT_TRUE(std::equal(got.end() - w, got.end(), first.end() - w));
    size_t fromSecond = 0;
    while (fromSecond < got.size() && got[fromSecond] == second[fromSecond]) ++fromSecond;
    // The run of pixels equal to the second frame must go past the first row and stop before the
    // last one, or the cut was not in the middle of the picture.
    EXPECT_GT(fromSecond, size_t(w));
    EXPECT_LT(fromSecond, got.size() - w);
    // Checks from the row after the one in which the run ends. If it ends at pixel 500, 500 / 32
    // is 15, so the comparison starts with row 16, at pixel 512.
    EXPECT_TRUE(std::equal(got.begin() + (fromSecond / w + 1) * w, got.end(), first.begin() + (fromSecond / w + 1) * w));
}

TEST(GifReader, InterlacedImagesComeOutInPictureOrder) {
    // Interlaced rows come in four passes, from row 0 by 8, row 4 by 8, row 2 by 4 and row 1 by 2.
    // The small heights leave passes empty: height 1 has only the first, heights 2 to 4 have no
    // second, and height 9 is the first to put two rows into the first.
    for (int h : {1, 2, 3, 4, 5, 8, 9, 29}) {
        auto px = PatternPixels(7, h, uint32_t(h));
        GifBuilder b = GifBuilder::Standard(7, 29);
        b.Image(7, uint16_t(h), px, {.interlace = true}).Trailer();
        CGifDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b, "il.gif"))) << h;
        EXPECT_EQ(Frame(doc), px) << h;
    }
}

TEST(GifReader, InterlacedThreeRowsFillRowsZeroTwoOne) {
    // Two rows of data for a 3-row interlaced image: they land on rows 0 and
    // 2; row 1 keeps the previous frame's pixels.
    const int w = 5;
    auto full = PatternPixels(w, 3, 4);
    std::vector<uint8_t> twoRows = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    GifBuilder b = GifBuilder::Standard(w, 3);
    // The two rows are written without the flag so that they stay in this order in the data. The
    // descriptor still claims three rows, so the data runs out before the last one.
    b.Image(w, 3, full).Image(w, 3, twoRows, {.interlace = false}).Trailer();
    // Frame 1 is marked interlaced by writing the flag into its descriptor.
    std::string bytes = b.Bytes();
    // Looks backwards for the last image separator, starting before the trailer. This works only
    // while no byte after that separator is itself 0x2C, so take care when changing the size or
    // pixels of the second image.
    const size_t desc = bytes.rfind('\x2C', bytes.size() - 2);
    ASSERT_NE(desc, std::string::npos);
    // The packed byte follows the separator and four 2-byte fields (left, top, width, height),
    // hence offset 9. Bit 0x40 in it marks the image as interlaced.
    bytes[desc + 9] = char(bytes[desc + 9] | 0x40);
    const std::string path = TempPath("il3.gif");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    auto got = GreyScreen(doc);
    std::vector<uint8_t> want(full);
    // With three rows the second pass, which starts at row 4, is empty. The second row of data
    // therefore goes straight to the third pass and lands on row 2.
    std::fill_n(want.begin(), w, 1);           // row 0: first pass
    std::fill_n(want.begin() + 2 * w, w, 2);   // row 2: third pass
    EXPECT_EQ(got, want);
}

TEST(GifReader, LocalTableThenGlobalAgain) {
    const ColorTable global = GrayTable(256), local = ColorfulTable(256, 5);
    GifBuilder b = GifBuilder::Standard(8, 8, global);
    b.Image(8, 8, PatternPixels(8, 8, 1), {.localTable = local});
    // This image has no table of its own, so the local colours loaded for frame 0 must give way to
    // the global ones again.
    b.Image(8, 8, PatternPixels(8, 8, 2)).Trailer();
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "local.gif")));
    EXPECT_EQ(doc.m_nFrameCount, 2);
    EXPECT_TRUE(doc.CurrentImage().localTable);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(doc.CurrentImage().colors[size_t(i)], Quad(local[i]));
    EXPECT_EQ(doc.m_aPalette[7], Quad(global[7]));  // the export palette stays the global table
    EXPECT_EQ(Frame(doc), PatternPixels(8, 8, 1));
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_FALSE(doc.CurrentImage().localTable);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(doc.CurrentImage().colors[size_t(i)], Quad(global[i]));
    EXPECT_EQ(Frame(doc), PatternPixels(8, 8, 2));
}

TEST(GifReader, SmallerLocalTablesAndCodeSizesReadAtTheirDeclaredSize) {
    struct Case {
        size_t entries;
        int codeSize;
    };
    // Table size and code size vary apart from each other: 2 entries need the smallest code size
    // of 2, and 16 entries come once with 4 and once with 8.
    const Case cases[] = {{2, 2}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 7}, {16, 8}, {256, 8}};
    const ColorTable global = GrayTable(256);
    for (const Case& c : cases) {
        const ColorTable local = ColorfulTable(c.entries, uint32_t(c.entries));
        auto px = PatternPixels(23, 17, uint32_t(c.codeSize), int(c.entries) - 1);
        GifBuilder b = GifBuilder::Standard(23, 17, global);
        b.GraphicControl(3).Image(23, 17, px, {.minCodeSize = c.codeSize, .localTable = local});
        // A second frame after the local table shows that the scan stepped over the table by its
        // real length. A wrong length would lose the next block.
        b.GraphicControl(4).Image(23, 17, PatternPixels(23, 17, 99)).Trailer();
        ScriptedPrompts prompts;
        CGifDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b, "small.gif"))) << c.entries;
        EXPECT_TRUE(prompts.asked.empty()) << c.entries;  // the scan kept its place in the file
        EXPECT_EQ(doc.m_nFrameCount, 2);
        // Of the delays 3 and 4 the last one counts: 4 * 10 = 40.
        EXPECT_EQ(doc.m_nDelay, 40);
        EXPECT_EQ(Frame(doc), px) << c.entries;
        // A short local table replaces only the first colours. With 16 entries, colours 0 to 15
        // are local and 16 to 255 are still the global ones.
        for (size_t i = 0; i < 256; ++i)
            EXPECT_EQ(doc.CurrentImage().colors[i], Quad(i < c.entries ? local[i] : global[i])) << c.entries << " " << i;
        EXPECT_EQ(doc.CurrentImage().entries, int(c.entries));
        doc.m_nCurFrame = 1;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        EXPECT_EQ(Frame(doc), PatternPixels(23, 17, 99)) << c.entries;
    }
}

TEST(GifReader, CodeSizeOutsideTwoToEightDrawsNothing) {
    for (int bad : {0, 1, 9, 12}) {
        GifBuilder b = GifBuilder::Standard(6, 4);
        // A sound stream for code size 2 (clear, literal 1, end), so the declared code size is the
        // only thing wrong with the image.
        const std::string data = PackGifCodes({{4, 3}, {1, 3}, {5, 3}});
        b.Image(6, 4, PatternPixels(6, 4, 1));
        b.Image(3, 2, {}, {.left = 1, .minCodeSize = bad, .rawData = &data}).Trailer();
        CGifDoc doc;
        // The scan does not decode, so it still steps over the data, counts the frame and opens
        // the file.
        ASSERT_TRUE(doc.OnOpenDocument(Save(b, "badsize.gif"))) << bad;
        EXPECT_EQ(doc.m_nFrameCount, 2);
        doc.m_nCurFrame = 1;
        ASSERT_TRUE(doc.LoadCurrentFrame()) << bad;
        // The frame keeps its place; the screen stays as the frame before left it.
        EXPECT_EQ(doc.CurrentImage().left, 1);
        EXPECT_TRUE(Frame(doc).empty());
        EXPECT_EQ(GreyScreen(doc), PatternPixels(6, 4, 1));
    }
}

TEST(GifReader, TwoGraphicControlExtensionsBeforeOneImageAreOneFrame) {
    GifBuilder b = GifBuilder::Standard(5, 5);
    b.GraphicControl(10, 0x04).GraphicControl(20, 0x09).Image(5, 5, PatternPixels(5, 5, 1)).Trailer();
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "twogce.gif")));
    EXPECT_EQ(doc.m_nFrameCount, 1);
    // The header takes 6 bytes, the screen descriptor 7 and the 256-colour table 768, together
    // 781. Each of the two extensions adds 8, so the separator is at 797.
    EXPECT_EQ(doc.Frames()[0].offset, 781u + 16);  // the image separator
    EXPECT_EQ(doc.CurrentImage().packed, 0x09);  // the last extension before it
    EXPECT_EQ(doc.CurrentImage().delay, 20);
    EXPECT_EQ(doc.m_nPlayInterval, 200);
    EXPECT_EQ(Frame(doc), PatternPixels(5, 5, 1));
}

TEST(GifReader, ExtensionsOtherThanGraphicControlAreSkipped) {
    GifBuilder b = GifBuilder::Standard(5, 5);
    // One comment stands between the graphic control and its image, and it is empty, so its
    // sub-blocks consist of the terminator alone.
    b.Netscape().Comment("made by a test").GraphicControl(10).Comment("").Image(5, 5, PatternPixels(5, 5, 1));
    b.Comment(std::string(600, 'c'), 200);  // several sub-blocks, as other tools write them
    b.GraphicControl(10).Image(5, 5, PatternPixels(5, 5, 2)).Trailer();
    ScriptedPrompts prompts;
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "comment.gif")));
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(doc.m_nFrameCount, 2);
    EXPECT_EQ(Frame(doc), PatternPixels(5, 5, 1));
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(Frame(doc), PatternPixels(5, 5, 2));
}

TEST(GifReader, FilesWithoutFramesOrWithUnknownBlocksFailSilently) {
    GifBuilder noFrame = GifBuilder::Standard(5, 5);
    noFrame.Trailer();
    GifBuilder unknown = GifBuilder::Standard(5, 5);
    // The file has a good image first, yet the unknown block after it fails the whole open without
    // a question.
    unknown.Image(5, 5, PatternPixels(5, 5, 1)).Raw("\x42").Trailer();
    GifBuilder zeroScreen = GifBuilder::Standard(0, 5);
    zeroScreen.Image(5, 5, PatternPixels(5, 5, 1)).Trailer();
    GifBuilder hugeScreen = GifBuilder::Standard(65535, 65535);
    hugeScreen.Image(5, 5, PatternPixels(5, 5, 1)).Trailer();
    GifBuilder tiny;
    // Only one byte of the screen descriptor follows the header.
    tiny.Header().Raw("\x05");
    for (const GifBuilder* b : {&noFrame, &unknown, &zeroScreen, &hugeScreen, &tiny}) {
        // The reply is Yes so that a damaged-file question, if one were asked, would let the open
        // go on and show up in both checks.
        ScriptedPrompts prompts(PromptReply::Yes);
        CGifDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(Save(*b, "silent.gif")));
        EXPECT_TRUE(prompts.asked.empty());
        doc.OnCloseDocument();
        ExpectNothingAllocated(doc);
    }
}

TEST(GifReader, AScreenTooLargeToHoldIsRefusedWithItsSizeAndTheLimit) {
    struct Case {
        uint16_t width, height;
        const char* says;
    };
    // The byte limit counts 4 bytes a pixel: 8193 * 8192 * 4 is 268468224, just above 256 MiB
    // (268435456). The 40000 x 2 screen is tiny in bytes and fails on the limit of 32768 pixels a
    // side instead.
    const Case cases[] = {
        {65535, 65535, "65535 x 65535 pixels is too large to hold (at most 256 MiB"},
        {40000, 2, "40000 x 2 pixels is too large to hold (at most 256 MiB a picture at 32 bits a pixel, 32768 pixels"},
        {8193, 8192, "8193 x 8192 pixels is too large"},  // 24 bits would fit, the view's 32 do not
        {0, 5, "0 x 5 pixels is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        GifBuilder b = GifBuilder::Standard(c.width, c.height);
        b.Image(5, 5, PatternPixels(5, 5, 1)).Trailer();
        ScriptedPrompts prompts;
        CGifDoc doc;
        const std::string path = Save(b, "screen.gif");
        EXPECT_FALSE(doc.OnOpenDocument(path));
        EXPECT_TRUE(prompts.asked.empty());  // the caller says it, with its own text
        // OpenError() tests true when there is no error, as the successful open at the end of this
        // test shows, so false here means that a reason was recorded.
        ASSERT_FALSE(doc.OpenError());
        EXPECT_NE(doc.OpenError().Text().find(c.says), std::string::npos) << doc.OpenError().Text();
        EXPECT_NE(doc.OpenError().Text().find(path), std::string::npos);
        doc.OnCloseDocument();
        ExpectNothingAllocated(doc);
    }
    // The largest screen that can be held opens.
    GifBuilder b = GifBuilder::Standard(8192, 8192);
    // 8192 * 8192 * 4 is exactly 256 MiB, so the limit itself is still allowed. The small image
    // keeps the file short.
    b.Image(5, 5, PatternPixels(5, 5, 1)).Trailer();
    CGifDoc doc;
    EXPECT_TRUE(doc.OnOpenDocument(Save(b, "screen.gif")));
    EXPECT_TRUE(doc.OpenError());
}

TEST(GifReader, AnImageReachingPastTheScreenIsCutToIt) {
    auto big = PatternPixels(50, 40, 3);
    GifBuilder b = GifBuilder::Standard(10, 8);
    b.Image(4, 4, PatternPixels(4, 4, 1));
    b.Image(50, 40, big, {.left = 3, .top = 2});
    b.Image(50, 40, big, {.interlace = true});
    // The offset is far beyond the 10 x 8 screen, so the visible width and height would come out
    // negative if they were not held at zero.
    b.Image(50, 40, big, {.left = 60000, .top = 60000}).Trailer();
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "big.gif")));
    // The 7 x 6 pixels at (3, 2) of the 10 x 8 screen, from the image's top left.
    std::vector<uint8_t> shown;
    // Rows of the source are 50 pixels apart, of which only the first 7 are visible. Decoding must
    // pass over the other 43 to reach the next row.
    for (int y = 0; y < 6; ++y) shown.insert(shown.end(), big.begin() + y * 50, big.begin() + y * 50 + 7);
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(doc.CurrentImage().width, 7);
    EXPECT_EQ(doc.CurrentImage().height, 6);
    EXPECT_EQ(doc.CurrentImage().left, 3);
    EXPECT_EQ(Frame(doc), shown);
    // Interlaced, at the origin: the screen's 10 x 8 in the right rows.
    std::vector<uint8_t> corner;
    for (int y = 0; y < 8; ++y) corner.insert(corner.end(), big.begin() + y * 50, big.begin() + y * 50 + 10);
    doc.m_nCurFrame = 2;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(Frame(doc), corner);
    EXPECT_EQ(GreyScreen(doc), corner);
    // Wholly off the screen: nothing to show, the screen stays.
    doc.m_nCurFrame = 3;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_TRUE(Frame(doc).empty());
    // Frame 2 covered the whole screen, and frame 3 adds nothing to it.
    EXPECT_EQ(GreyScreen(doc), corner);
}

TEST(GifReader, EveryFrameOfTheFileIsCounted) {
    GifBuilder b = GifBuilder::Standard(2, 2);
    // The first and last pixel carry the low and high byte of the frame number, which makes each
    // of the 2000 frames distinct. Frame 1999 has 207 and 7, as 7 * 256 + 207 = 1999.
    for (int i = 0; i < 2000; ++i) b.GraphicControl(uint16_t(i % 7 + 1)).Image(2, 2, {uint8_t(i), 1, 2, uint8_t(i >> 8)});
    b.Trailer();
    ScriptedPrompts prompts;
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "many.gif")));
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(doc.m_nFrameCount, 2000);
    // Measured on the capacity, not the size, so the spare room left by the vector's growth counts
    // too.
    EXPECT_LE(doc.Frames().capacity() * sizeof(GifFrameEntry), 2000u * 32);  // a few bytes a frame
    // 1999 % 7 is 4, so the last delay is 5 and gives 50 ms, although delays of 7 occur earlier in
    // the file.
    EXPECT_EQ(doc.m_nDelay, (1999 % 7 + 1) * 10);  // values of the whole file
    doc.m_nCurFrame = 1999;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(Frame(doc), (std::vector<uint8_t>{1999 & 255, 1, 2, 1999 >> 8}));
    EXPECT_EQ(doc.CurrentImage().delay, 1999 % 7 + 1);
    doc.m_nCurFrame = 2000;
    EXPECT_FALSE(doc.LoadCurrentFrame());
}

TEST(GifReader, ReopeningAfterAFailedOpenStartsClean) {
    GifBuilder bad;
    // A well-formed file without an image: size field 3 matches the 16 colours (2^(3+1)), and the
    // trailer follows at once.
    bad.Header().Screen(8, 8, 3).GlobalTable(GrayTable(16)).Trailer();
    GifBuilder good = GifBuilder::Standard(3, 3);
    good.GraphicControl(25).Image(3, 3, PatternPixels(3, 3, 1)).Trailer();
    ScriptedPrompts prompts;
    CGifDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(Save(bad, "bad.gif")));
    ASSERT_TRUE(doc.OnOpenDocument(Save(good, "good.gif")));
    EXPECT_EQ(doc.m_nFrameCount, 1);
    EXPECT_EQ(doc.m_nPlayInterval, 250);
    EXPECT_EQ(doc.GetPathName(), TempPath("good.gif"));
    // A second good open of the same record: the new file's frames, and (under
    // the leak checker) nothing of the first open left behind.
    GifBuilder two = GifBuilder::Standard(5, 4);
    two.Image(5, 4, PatternPixels(5, 4, 2)).Image(5, 4, PatternPixels(5, 4, 3)).Trailer();
    // Opened without a close in between, so the open itself has to replace the state of the file
    // before.
    ASSERT_TRUE(doc.OnOpenDocument(Save(two, "two.gif")));
    EXPECT_EQ(doc.m_nFrameCount, 2);
    EXPECT_EQ(doc.m_hFormat->hdr.biWidth, 5);
    doc.OnCloseDocument();
    ExpectNothingAllocated(doc);
}

TEST(GifReader, AnImageWithoutPixelsLoadsItsPlaceAndDisposalAndDrawsNothing) {
    const auto first = PatternPixels(6, 5, 2);
    GifBuilder b = GifBuilder::Standard(6, 5);
    b.Image(6, 5, first);
    // 0x09 is disposal 2 with the transparency bit set. Clearing an area 0 pixels wide must change
    // nothing, which the screen of frame 2 shows.
    b.GraphicControl(0, 0x09).Image(0, 3, {}, {.left = 2, .top = 1});
    b.Image(4, 0, {}, {.left = 1, .top = 4}).Trailer();
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b, "empty.gif")));
    ASSERT_EQ(doc.m_nFrameCount, 3);
    for (int k : {1, 2}) {
        doc.m_nCurFrame = k;
        ASSERT_TRUE(doc.LoadCurrentFrame()) << k;
        EXPECT_EQ(doc.CurrentImage().left, k == 1 ? 2 : 1);
        EXPECT_EQ(doc.CurrentImage().top, k == 1 ? 1 : 4);
        EXPECT_EQ(doc.CurrentImage().packed, k == 1 ? 0x09 : 0);
        EXPECT_TRUE(Frame(doc).empty());
        // Nothing drawn, nothing disposed: the screen the first frame left.
        EXPECT_EQ(GreyScreen(doc), first);
    }
}

// "Yes" to the damaged-file question shows the frames before the cut and
// the cut frame with what could be read of it.
TEST(GifReader, AFileCutInsideADescriptorOrLocalTableShowsTheCutFrame) {
    const auto first = PatternPixels(8, 6, 4);
    GifBuilder head = GifBuilder::Standard(8, 6);
    head.Image(8, 6, first);
    // The length so far is the offset of the second image's separator, from which the cuts below
    // are measured.
    const size_t frame2 = head.Size();
    GifBuilder whole = head;
    ColorTable local = ColorfulTable(4, 7);
    whole.Image(8, 6, PatternPixels(8, 6, 5), {.left = 1, .top = 2, .localTable = local}).Trailer();
    struct Case {
        const char* what;
        size_t keep;  // bytes of the second frame that remain
        int frames;   // a frame is there once its whole descriptor is
        int localEntries;  // local colour entries that arrived
    };
    // The descriptor takes 10 bytes with its separator, and each colour 3. Keeping 10 + 3 * 2 + 1
    // = 17 bytes leaves two whole colours and one byte of the third, which does not count; 22
    // bytes bring all four.
    const Case cases[] = {
        {"cut after the separator", 1, 1, 0},
        {"cut in the width", 6, 1, 0},
        {"cut before the packed byte", 9, 1, 0},
        {"cut in the local table", 10 + 3 * 2 + 1, 2, 2},
        {"cut after the local table", 10 + 12, 2, 4},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("cut.gif");
        ASSERT_TRUE(WriteFileBytes(path, whole.Bytes().substr(0, frame2 + c.keep)));
        ScriptedPrompts prompts(PromptReply::Yes);
        CGifDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path)) << c.what;
        ASSERT_EQ(prompts.asked.size(), 1u) << c.what;
        ASSERT_EQ(doc.m_nFrameCount, c.frames) << c.what;
        EXPECT_EQ(Frame(doc), first) << c.what;
        // A frame whose descriptor is cut is not counted, so there is no second frame to load.
        if (c.frames == 1) continue;
        doc.m_nCurFrame = 1;
        ASSERT_TRUE(doc.LoadCurrentFrame()) << c.what;
        EXPECT_EQ(doc.CurrentImage().left, 1) << c.what;
        for (int i = 0; i < 4; ++i) {
            const RGBQUAD& q = doc.CurrentImage().colors[size_t(i)];
            // Colours that never arrived keep the global grey table's values, as those past the
            // end of a short local table do.
            const Rgb want = i < c.localEntries ? local[size_t(i)] : GrayTable(256)[size_t(i)];
            EXPECT_EQ(q.rgbRed, want.r) << c.what << " entry " << i;
            EXPECT_EQ(q.rgbBlue, want.b) << c.what << " entry " << i;
        }
        // No image data arrived: the first frame's screen stays.
        EXPECT_EQ(GreyScreen(doc), first) << c.what;
    }
}

// Only the rows that reach the screen are decoded; for an interlaced image
// they end in whichever pass holds the last of them.
TEST(GifReader, InterlacedImagesCutToScreensOfEveryHeight) {
    const auto big = PatternPixels(30, 21, 8);
    // At height 1 only the first stored row is needed. At height 2 row 1 is needed as well, and it
    // opens the last pass: 3 + 3 + 5 = 11 rows of the 21 come before it, so decoding must run
    // through the twelfth stored row.
    for (int screenHeight : {1, 2, 3, 4, 5, 7, 8, 9, 12, 20}) {
        GifBuilder b = GifBuilder::Standard(9, uint16_t(screenHeight));
        b.Image(30, 21, big, {.interlace = true}).Trailer();
        CGifDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b, "il.gif"))) << screenHeight;
        std::vector<uint8_t> corner;
        // Expects the top left corner in picture order: the first 9 of the 30 pixels in each row
        // that the screen has room for.
        for (int y = 0; y < screenHeight; ++y) corner.insert(corner.end(), big.begin() + y * 30, big.begin() + y * 30 + 9);
        EXPECT_EQ(Frame(doc), corner) << screenHeight;
    }
}
