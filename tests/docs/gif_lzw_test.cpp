// The LZW decoder on hand-made code streams: literal strings, the pending
// entry, width growth, a full table, and corrupt codes.
#include <gtest/gtest.h>

#include "docs/gifdoc.h"
#include "export/gifcompose.h"
#include "docs/lzw_decoder.h"
#include "platform/file.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

// Decodes packed codes written as sub-blocks into at most capacity pixels.
std::vector<uint8_t> DecodeCodes(const std::vector<GifCode>& codes, int minCodeSize, size_t capacity,
                                 size_t subBlock = 255) {
    const std::string path = TempPath("codes.bin");
    EXPECT_TRUE(WriteFileBytes(path, GifSubBlocks(PackGifCodes(codes), subBlock)));
    CFileReader file(path);
    ByteCursor cur(file);
    CGifLzwDecoder dec;
    EXPECT_TRUE(dec.Decode(cur, minCodeSize, capacity));
    return std::vector<uint8_t>(dec.Pixels(), dec.Pixels() + dec.Produced());
}

using Px = std::vector<uint8_t>;

}  // namespace

TEST(GifLzw, StringsThePendingEntryAndCorruptCodes) {
    // Code size 2: clear 4, end 5, first entry 6, codes of 3 bits.
    struct Case {
        const char* what;
        std::vector<GifCode> codes;
        Px want;
    };
    const Case cases[] = {
        {"literals", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}, {1, 2, 3}},
        {"an entry", {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}}, {1, 2, 1, 2}},
        {"the pending entry", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}},
        {"a code above the next free slot stops", {{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 3}}, {1}},
        {"codes before the first literal are passed over", {{4, 3}, {7, 3}, {6, 3}, {2, 3}, {5, 3}}, {2}},
        {"an end code at the very start is passed over", {{5, 3}, {3, 3}, {5, 3}}, {3}},
        {"an end code after a clear ends", {{4, 3}, {5, 3}, {1, 3}}, {}},
        {"a clear restarts the table", {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {6, 3}, {5, 3}}, {1, 2, 3, 3, 3}},
        {"bits that make no whole code are dropped", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}, {1, 2, 3, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeCodes(c.codes, 2, 100), c.want) << c.what;
}

TEST(GifLzw, WidthGrowsAtEachPowerOfTwoAndStopsAtTwelveBits) {
    // Code size 8: literals only, each making an entry, the width tracked as
    // the decoder must track it; the table fills at 4096 and the codes stay
    // 12 bits wide with no new entries until the clear code.
    std::vector<GifCode> codes{{256, 9}};
    Px want;
    int width = 9, next = 258;
    for (int i = 0; i < 5000; ++i) {
        const uint8_t v = uint8_t(i * 7);
        codes.push_back({v, width});
        want.push_back(v);
        if (i > 0 && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
    }
    EXPECT_EQ(width, 12);
    codes.push_back({4095, 12});  // the last entry: literals 3837 and 3838 of the run
    want.push_back(uint8_t(3837 * 7));
    want.push_back(uint8_t(3838 * 7));
    codes.push_back({256, 12});
    codes.push_back({9, 9});
    codes.push_back({257, 9});
    want.push_back(9);
    EXPECT_EQ(DecodeCodes(codes, 8, 10000, 100), want);
}

TEST(GifLzw, OutputStopsWhenTheImageIsFull) {
    const std::vector<GifCode> codes = {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {8, 4}, {5, 4}};
    EXPECT_EQ(DecodeCodes(codes, 2, 100), (Px{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(DecodeCodes(codes, 2, 4), (Px{1, 1, 1, 1}));
}

TEST(GifLzw, CodeSizesOutsideTwoToEightAreRefused) {
    const std::string path = TempPath("empty.bin");
    ASSERT_TRUE(WriteFileBytes(path, std::string(1, '\0')));
    CFileReader file(path);
    CGifLzwDecoder dec;
    for (int bad : {0, 1, 9, 255}) {
        ByteCursor cur(file);
        EXPECT_FALSE(dec.Decode(cur, bad, 10));
    }
}

TEST(GifLzw, CorruptCodesInAFrameKeepThePreviousBytesBelow) {
    const int w = 8, h = 4;
    auto first = PatternPixels(w, h, 1);
    // Three literals, then a code far beyond the next free slot.
    const std::string data = PackGifCodes({{256, 9}, {9, 9}, {8, 9}, {7, 9}, {500, 9}, {1, 9}, {257, 9}});
    GifBuilder b = GifBuilder::Standard(w, h);
    b.Image(w, h, first).Image(w, h, {}, {.rawData = &data}).Trailer();
    const std::string path = TempPath("corrupt.gif");
    ASSERT_TRUE(b.Write(path));
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    auto got = GreyScreen(doc);
    Px want = first;
    want[0] = 9;
    want[1] = 8;
    want[2] = 7;
    EXPECT_EQ(got, want);
}

TEST(GifLzw, SkippingSubBlocksStopsAtTheTerminatorOrTheEnd) {
    const std::string path = TempPath("sb.bin");
    std::string bytes = GifSubBlocks(std::string(70000, 'x'), 255) + "\x3B";
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    CFileReader file(path);
    ByteCursor cur(file);
    ASSERT_TRUE(SkipGifSubBlocks(cur));
    EXPECT_EQ(cur.Pos(), bytes.size() - 1);
    ByteCursor cut(file, 0, bytes.size() - 2);  // window ends before the terminator
    EXPECT_FALSE(SkipGifSubBlocks(cut));
    EXPECT_EQ(cut.Pos(), cut.End());
}
