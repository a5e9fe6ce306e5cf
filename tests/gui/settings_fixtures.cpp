/*
 * Builds small BMP and GIF files in the temporary directory and opens them through the real
 * document classes, so that tests start from a loaded document. A failed write or open is reported
 * but does not stop the caller, who owns the document returned.
 */
#include "settings_fixtures.h"

#include <gtest/gtest.h>

#include "docs/doctypes.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

namespace zent::test {

std::unique_ptr<CDocumentBase> OpenBmp24(int w, int h, const std::function<uint32_t(int, int)>& color,
                                         const std::string& name) {
    BmpBuilder b(w, h, 24);
    std::string rows(b.Stride() * size_t(h), '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = color(x, y);
            // BMP rows run from the bottom up, so with h = 10 the top row y = 0 lands in row 9.
            // Stride includes the padding, which stays zero.
            char* px = &rows[b.Stride() * size_t(h - 1 - y) + size_t(x) * 3];
            px[0] = char(c), px[1] = char(c >> 8), px[2] = char(c >> 16);
        }
    b.Pixels(rows);
    std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    auto doc = CreateDocument(DocType::Bmp);
    EXPECT_TRUE(doc->OnOpenDocument(path)) << path;
    return doc;
}

std::unique_ptr<CDocumentBase> OpenGif(int frames, uint16_t delay, const std::string& name) {
    GifBuilder g = GifBuilder::Standard(8, 8, ColorfulTable(256, 5));
    for (int i = 0; i < frames; ++i) {
        g.GraphicControl(delay);
        // The seed changes with i, giving the frames different patterns.
        g.Image(8, 8, PatternPixels(8, 8, uint32_t(i + 1)));
    }
    g.Trailer();
    std::string path = TempPath(name);
    EXPECT_TRUE(g.Write(path));
    auto doc = CreateDocument(DocType::Gif);
    EXPECT_TRUE(doc->OnOpenDocument(path)) << path;
    return doc;
}

}  // namespace zent::test
