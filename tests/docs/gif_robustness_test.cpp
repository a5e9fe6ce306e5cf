// Damaged files: GIFs and BMPs with bytes changed or cut off at many places
// open or fail cleanly, and every frame load stays inside its buffers (run
// under the sanitizers).
#include <gtest/gtest.h>

#include "docs/bmpdoc.h"
#include "docs/gifdoc.h"
#include "platform/prompt.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

// Feeds 400 differently damaged copies of one small GIF and one small BMP to their documents.
// Mutate derives each copy from its seed alone, so a failing seed gives the same bytes on every
// run. OpenAndLoadAll opens the file and loads its frames in turn, returning 1 for an opened file
// and 0 for a refused one. The tests add these up, so a loader that refused everything would fail
// too.
std::string Mutate(std::string bytes, uint32_t seed) {
    uint32_t s = seed * 2654435761u + 12345;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    // The top three bits give 0 to 7, so 1 to 8 bytes are overwritten.
    const int edits = 1 + int(next() >> 29);
    for (int i = 0; i < edits && !bytes.empty(); ++i) bytes[next() % bytes.size()] = char(next() >> 24);
    // About one copy in four is also cut, to a length from 0 to the full size; the + 1 also keeps
    // the modulus from being zero.
    if ((next() >> 30) == 0) bytes.resize(next() % (bytes.size() + 1));
    return bytes;
}

template <class Doc>
int OpenAndLoadAll(const std::string& path) {
    Doc doc;
    if (!doc.OnOpenDocument(path)) {
        doc.OnCloseDocument();
        EXPECT_EQ(doc.m_hFormat, nullptr);
        EXPECT_TRUE(doc.m_hFrameBits.empty());
        return 0;
    }
    EXPECT_LE(doc.m_hFormat->hdr.biSizeImage, doc.m_hFrameBits.size());
    for (int i = 0; i < doc.m_nFrameCount; ++i) {
        doc.m_nCurFrame = i;
        if (doc.LoadCurrentFrame()) {
            EXPECT_LE(doc.m_hFormat->hdr.biSizeImage, doc.m_hFrameBits.size());
        }
    }
    return 1;
}

}  // namespace

TEST(GifRobustness, DamagedGifsNeverReachOutsideTheirBuffers) {
    GifBuilder b = GifBuilder::Standard(24, 16, ColorfulTable(256, 1));
    b.Netscape().GraphicControl(5, 0x08).Image(24, 16, PatternPixels(24, 16, 1));
    b.Comment("x").GraphicControl(5).Image(10, 8, PatternPixels(10, 8, 2, 15),
                                            {.left = 3, .top = 2, .minCodeSize = 4, .interlace = true,
                                             .localTable = ColorfulTable(16, 2)});
    // At 30 x 20 this image is larger than the 24 x 16 given to Standard.
    b.Image(30, 20, PatternPixels(30, 20, 3)).Trailer();
    auto prev = SetPromptResponder([](const std::string&, PromptIcon, PromptButtons) { return PromptReply::Yes; });
    const std::string path = TempPath("m.gif");
    int opened = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        ASSERT_TRUE(WriteFileBytes(path, Mutate(b.Bytes(), seed)));
        opened += OpenAndLoadAll<CGifDoc>(path);
    }
    SetPromptResponder(prev);
    EXPECT_GT(opened, 100);  // most damage leaves a file that still opens
}

TEST(BmpRobustness, DamagedBmpsNeverReachOutsideTheirBuffers) {
    const std::string original = BmpBuilder(19, 7, 8).Bytes();
    const std::string path = TempPath("m.bmp");
    int opened = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        ASSERT_TRUE(WriteFileBytes(path, Mutate(original, seed)));
        opened += OpenAndLoadAll<CBmpDoc>(path);
    }
    EXPECT_GT(opened, 100);
}
