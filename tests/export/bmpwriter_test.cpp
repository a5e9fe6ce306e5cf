// Bitmaps written by the two bitmap saves: sizes, offsets, row lengths, the
// pixels, the GIF document's frame rectangle, and targets that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "export/bmpwriter.h"
#include "export/saverig.h"
#include "platform/stretch.h"
#include "res/messages.h"
#include "support/testdata.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using test::AddFrames;
using test::ReadFileBytes;
using test::TempPath;

// Joins four bytes with the lowest first, the order BMP headers use. Each char becomes a uint8_t
// before widening, because a signed char such as 0x80 would otherwise spread ones over the higher
// bytes. The caller must make sure that at + 3 lies inside b.
uint32_t U32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Varies with both x and y, so a shifted row or column shows up. From x = 52 on, x * 5 no longer
// fits one byte; the tests compare with the stored source picture, not with this formula.
uint32_t Colour(int, int x, int y) { return uint32_t((x * 5) << 16 | (y * 3) << 8 | ((x + y) & 0xFF)); }

TEST(BmpWriter, SizesOffsetsAndRows) {
    struct Case {
        int w, h;
        bool full;
        // Rows are padded to four bytes: 101 pixels take 303 bytes in 24 bits and become 304, and
        // 101 become 104 in 8 bits. Pixels start at 14 + 40 = 54, or after 256 four-byte table
        // entries at 54 + 1024 = 1078.
        uint32_t size, offBits, row;
    } cases[] = {
        {320, 240, true, 230454, 54, 960},
        {320, 240, false, 77878, 1078, 320},
        {101, 10, true, 54 + 304 * 10, 54, 304},
        {101, 10, false, 1078 + 104 * 10, 1078, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.full ? " full" : " 256"));
        test::SaveRig<test::MemBmpDoc> rig;
        AddFrames(rig.doc, 1, c.w, c.h, 24, Colour);
        ASSERT_TRUE(rig.Open(c.w, c.h));
        const std::string path = TempPath("out.bmp");
        const RECT rc = rig.wnd.GetClientRect();
        ASSERT_TRUE(c.full ? SaveBmpFullColor(rig.doc, path, nullptr, rc) : SaveBmp256(rig.doc, path, nullptr, rc));
        const std::string b = ReadFileBytes(path);
        // Must stop the test on a mismatch, since the reads below index into b by these sizes.
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(U32(b, 2), c.size);
        EXPECT_EQ(U32(b, 6), 0u);
        EXPECT_EQ(U32(b, 10), c.offBits);
        EXPECT_EQ(U32(b, 14), 40u);
        EXPECT_EQ(int(U32(b, 18)), c.w);
        // A positive height means the rows are stored bottom-up, so row y from the top is found at
        // h - 1 - y.
        EXPECT_EQ(int(U32(b, 22)), c.h);
        EXPECT_EQ(uint8_t(b[28]), c.full ? 24 : 8);
        EXPECT_EQ(U32(b, 34), c.row * uint32_t(c.h));
        EXPECT_EQ(U32(b, 46), 0u);  // biClrUsed
        // Pixels: the frame itself (full colour at 100 %), the export render's
        // indices and table (256 colours).
        const Dib& src = rig.doc.Frames()[0].pic;
        for (int y = 0; y < c.h; y += 7)
            for (int x = 0; x < c.w; x += 13) {
                const size_t at = c.offBits + size_t(c.h - 1 - y) * c.row;
                const uint8_t* srow = src.Row(c.h - 1 - y) + size_t(x) * 3;
                if (c.full) {
                    ASSERT_EQ(b.substr(at + size_t(x) * 3, 3), std::string(reinterpret_cast<const char*>(srow), 3));
                } else {
                    // The table follows the 54 header bytes. The source row holds blue, green,
                    // red, hence the reversed order in the search call.
                    const uint8_t idx = uint8_t(b[at + size_t(x)]);
                    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(b.data() + 54);
                    EXPECT_EQ(idx, CNearestColor::Search(rig.doc.m_aPalette.data(), 256, srow[2], srow[1], srow[0]));
                    EXPECT_EQ(table[idx], rig.doc.m_aPalette[idx]);
                }
            }
    }
}

TEST(BmpWriter, FullColourShowsTheEffectsAndFollowsTheZoom) {
    test::SaveRig<test::MemBmpDoc> rig;
    // A 16 x 16 frame in a 32 x 32 window is a 200 % zoom, so the file holds 32 rows of 96 bytes,
    // with no padding needed.
    AddFrames(rig.doc, 1, 16, 16, 24, Colour);
    ASSERT_TRUE(rig.Open(32, 32));
    rig.doc.m_dwEffectFlags |= kEffectInvert;
    const std::string path = TempPath("inv.bmp");
    ASSERT_TRUE(SaveBmpFullColor(rig.doc, path, nullptr, rig.wnd.GetClientRect()));
    const std::string b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 54u + 96u * 32u);
    const Dib& src = rig.doc.Frames()[0].pic;
    // Pixel (3, 5) of the 200 % picture is source pixel (1, 2), inverted.
    const uint8_t* s = src.Row(15 - 2) + 3;
    // Row 31 - 5 = 26 of the bottom-up file, then 3 pixels of 3 bytes: 54 + 26 * 96 + 9 = 2559.
    const size_t at = 54 + size_t(31 - 5) * 96 + 9;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(uint8_t(b[at + size_t(k)]), uint8_t(255 - s[k]));
}

TEST(BmpWriter, UnwritableTargetWritesNothing) {
    test::SaveRig<test::MemBmpDoc> rig;
    AddFrames(rig.doc, 1, 8, 8, 24, Colour);
    ASSERT_TRUE(rig.Open(8, 8));
    test::PromptLog prompts;
    const std::string dir = TempPath("a-folder");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    EXPECT_FALSE(SaveBmp256(rig.doc, TempPath("missing/x.bmp"), nullptr, rig.wnd.GetClientRect()));
    EXPECT_FALSE(FileExists(TempPath("missing/x.bmp")));
    // The missing folder gives no message, so the single text expected below can only come from
    // the second save.
    EXPECT_TRUE(prompts.texts.empty());
    // A directory in the file's place is refused with the writer's message.
    EXPECT_FALSE(SaveBmpFullColor(rig.doc, dir, nullptr, rig.wnd.GetClientRect()));
    EXPECT_EQ(prompts.texts, std::vector<std::string>{kMsgWriteFileOpen});
    EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

}  // namespace
}  // namespace zent
