/*
 * Fills a new bitmap by calling pixel once for each position, left to right and top to bottom, and
 * packing the result to the requested depth.
 */
#include "support/picture.h"

#include <cstring>

namespace zent::test {

Dib MakePicture(int w, int h, int bits, const std::function<uint32_t(int, int)>& pixel) {
    FormatBlock f;
    f.hdr.biWidth = w;
    f.hdr.biHeight = h;
    f.hdr.biBitCount = uint16_t(bits);
    for (int i = 0; i < 256; ++i) {
        f.colors[i].rgbRed = uint8_t(i);
        f.colors[i].rgbGreen = uint8_t(255 - i);
        f.colors[i].rgbBlue = uint8_t(i * 7);
    }
    Dib d;
    d.Create(f);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d.Row(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint32_t v = pixel(x, y);
            switch (bits) {
            // The leftmost pixel takes the highest bit: x 10 lands in byte 1, shifted by 5. The OR
            // relies on the row starting out zero.
            case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(v); break;
            case 16: {
                // Keeps the top five bits of each component: 0xFF8040 becomes 31, 16, 8, packed as
                // 0x7E08.
                unsigned p = ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
                row[x * 2] = uint8_t(p);
                row[x * 2 + 1] = uint8_t(p >> 8);
                break;
            }
            default:
                std::memcpy(row + size_t(x) * (bits / 8), &v, 3);  // B, G, R
                if (bits == 32) row[x * 4 + 3] = 0;
            }
        }
    }
    return d;
}

}  // namespace zent::test
