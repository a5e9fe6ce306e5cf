// The frames a GIF shows, as giflib decodes and a player composes them:
// every image drawn over the screen left by the one before, its transparent
// pixels leaving what is beneath, then disposed of as its graphic control
// extension says (2: back to the background, 3: back to the screen before
// it). The screen starts as, and disposal 2 restores, the background the
// program shows where no image has drawn: white.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zent::test {

struct ComposedGif {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::vector<uint32_t>> screens;  // 0xRRGGBB per pixel, top-down
    std::vector<int> delays;
    int loopCount = -1;  // the looping extension's count, -1 without one
};

// A document's composed screen (24-bit, bottom-up) as 0xRRGGBB, top-down.
template <class Doc>
std::vector<uint32_t> DocScreen(const Doc& doc) {
    std::vector<uint32_t> out;
    if (!doc.m_hFormat || doc.m_hFormat->hdr.biBitCount != 24) return out;
    const int w = doc.m_hFormat->hdr.biWidth, h = doc.m_hFormat->hdr.biHeight;
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    if (doc.m_hFrameBits.size() < stride * size_t(h)) return out;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = doc.m_hFrameBits.data() + stride * size_t(h - 1 - y);
        for (int x = 0; x < w; ++x)
            out.push_back(uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x]);
    }
    return out;
}

// The same screen through a grey table (entry i is i, i, i): the index each pixel shows.
template <class Doc>
std::vector<uint8_t> GreyScreen(const Doc& doc) {
    std::vector<uint8_t> out;
    for (uint32_t p : DocScreen(doc)) out.push_back(uint8_t(p));
    return out;
}

inline ComposedGif ComposeGif(const std::string& path) {
    ComposedGif out;
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    if (!g) return out;
    if (DGifSlurp(g) == GIF_OK && g->SWidth > 0 && g->SHeight > 0) {
        out.ok = true;
        out.width = g->SWidth;
        out.height = g->SHeight;
        auto rgb = [](const ColorMapObject* m, int i) -> uint32_t {
            if (!m || i >= m->ColorCount) return 0;
            return uint32_t(m->Colors[i].Red) << 16 | uint32_t(m->Colors[i].Green) << 8 | m->Colors[i].Blue;
        };
        const uint32_t background = 0xFFFFFF;
        // giflib keeps the extensions before an image with that image.
        auto findLoop = [&out](const ExtensionBlock* blocks, int count) {
            for (int i = 0; i + 1 < count; ++i)
                if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                    std::string(reinterpret_cast<const char*>(blocks[i].Bytes), 11) == "NETSCAPE2.0" &&
                    blocks[i + 1].ByteCount >= 3 && blocks[i + 1].Bytes[0] == 1)
                    out.loopCount = blocks[i + 1].Bytes[1] | blocks[i + 1].Bytes[2] << 8;
        };
        findLoop(g->ExtensionBlocks, g->ExtensionBlockCount);
        if (g->ImageCount > 0) findLoop(g->SavedImages[0].ExtensionBlocks, g->SavedImages[0].ExtensionBlockCount);
        std::vector<uint32_t> screen(size_t(g->SWidth) * size_t(g->SHeight), background);
        for (int i = 0; i < g->ImageCount; ++i) {
            const SavedImage& s = g->SavedImages[i];
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            DGifSavedExtensionToGCB(g, i, &gcb);
            const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
            const std::vector<uint32_t> before = screen;
            for (int y = 0; y < s.ImageDesc.Height; ++y)
                for (int x = 0; x < s.ImageDesc.Width; ++x) {
                    const int sx = s.ImageDesc.Left + x, sy = s.ImageDesc.Top + y;
                    if (sx >= g->SWidth || sy >= g->SHeight) continue;
                    const int v = s.RasterBits[size_t(y) * size_t(s.ImageDesc.Width) + size_t(x)];
                    if (v == gcb.TransparentColor) continue;
                    screen[size_t(sy) * size_t(g->SWidth) + size_t(sx)] = rgb(map, v);
                }
            out.screens.push_back(screen);
            out.delays.push_back(gcb.DelayTime);
            if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
                for (int y = 0; y < s.ImageDesc.Height; ++y)
                    for (int x = 0; x < s.ImageDesc.Width; ++x) {
                        const int sx = s.ImageDesc.Left + x, sy = s.ImageDesc.Top + y;
                        if (sx < g->SWidth && sy < g->SHeight) screen[size_t(sy) * size_t(g->SWidth) + size_t(sx)] = background;
                    }
            } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
                screen = before;
            }
        }
    }
    DGifCloseFile(g, &err);
    return out;
}

}  // namespace zent::test
