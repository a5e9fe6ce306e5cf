/*
 * Fills a caller-owned array of 256 entries by formula from the index alone; neither loop writes
 * rgbReserved, which keeps its earlier value.
 */
#include "docs/palettes.h"

namespace zent {

void FillStandardPalette(RGBQUAD* e) {
    for (int i = 0; i < 256; ++i) {
        e[i].rgbRed = uint8_t((i % 8) * 32);
        e[i].rgbGreen = uint8_t(((i / 8) % 8) * 32);
        e[i].rgbBlue = uint8_t((i / 64) * 64);
    }
}

void FillBlackWhitePalette(RGBQUAD* e) {
    for (int i = 0; i < 256; ++i) e[i].rgbRed = e[i].rgbGreen = e[i].rgbBlue = uint8_t(i);
}

}  // namespace zent
