// Every kind of bitmap file the reader opens, drawn through DrawDib the way
// the view draws it, compared pixel for pixel with an independent decoder's
// reading of the same file (tests/data/bmp, made by make_fixtures.py).
#include <gtest/gtest.h>

#include "docs/bmpdoc.h"
#include "docs/zentdoc.h"
#include "platform/drawdib.h"
#include "platform/prompt.h"
#include "support/bmp_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

struct Kind {
    const char* file;
    int frameBits;  // depth of the frame buffer the file becomes
};

// What the program shows for the document: its frame drawn 1:1 on a surface.
Canvas Drawn(CBmpDoc& doc) {
    const BITMAPINFOHEADER& h = doc.m_hFormat->hdr;
    Canvas dc(h.biWidth, h.biHeight, 0xFF123456);
    EXPECT_TRUE(DrawDibDraw(doc.m_hDrawDib, &dc, 0, 0, h.biWidth, h.biHeight, doc.m_hFormat.get(),
                            doc.m_hFrameBits.data(), 0, 0, -1, -1, 0));
    return dc;
}

}  // namespace

TEST(BmpKinds, EveryKindDrawsAsAnIndependentDecoderReadsIt) {
    const Kind kinds[] = {
        {"bits1", 1},       {"bits4", 4},      {"bits8", 8},     {"rle8", 8},    {"rle4", 8},
        {"bits16_555", 16}, {"bits16_565", 24}, {"bits24", 24},   {"bits32", 32}, {"bits32_rgbx", 24},
        {"topdown24", 24},  {"os2_8", 8},       {"os2v2_8", 8},   {"cut24", 24},  {"cut8", 8},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const std::string name = std::string("bmp/") + k.file;
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(DataPath(name + ".bmp")));
        const BITMAPINFOHEADER& h = doc.m_hFormat->hdr;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biBitCount, k.frameBits);
        EXPECT_EQ(h.biHeight, 7);
        const std::string want = ReadFileBytes(DataPath(name + ".rgb"));
        ASSERT_EQ(want.size(), size_t(h.biWidth) * h.biHeight * 3);
        const Canvas dc = Drawn(doc);
        int wrong = 0;
        for (int y = 0; y < h.biHeight; ++y)
            for (int x = 0; x < h.biWidth; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(want.data()) + (size_t(y) * h.biWidth + x) * 3;
                const uint32_t expected = RgbToCanvas(p[0], p[1], p[2]);
                if (dc.Pixel(x, y) != expected && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << dc.Pixel(x, y) << " want "
                                  << expected;
            }
        EXPECT_EQ(wrong, 0);
        // A second load gives the same picture (rows are placed, not flipped in place).
        ASSERT_TRUE(doc.LoadCurrentFrame());
        const Canvas again = Drawn(doc);
        EXPECT_TRUE(std::equal(again.Pixels(), again.Pixels() + size_t(h.biWidth) * h.biHeight, dc.Pixels()));
    }
}
