// The frames a GIF shows, as giflib decodes and a player composes them:
// every image drawn over the screen left by the one before, its transparent
// pixels leaving what is beneath, then disposed of as its graphic control
// extension says (2: back to the background colour, 3: back to the screen
// before it).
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
};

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
        const uint32_t background = rgb(g->SColorMap, g->SBackGroundColor);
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
