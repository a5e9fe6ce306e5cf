#include "export/quality/framediff.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace zent {

void DiffFrame(const uint8_t* prev, const uint8_t* cur, int w, int h, int reserved, CFrameRect& out) {
    // The bounding box of the pixels that differ.
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = prev + size_t(y) * size_t(w);
        const uint8_t* b = cur + size_t(y) * size_t(w);
        if (std::memcmp(a, b, size_t(w)) == 0) continue;
        int l = 0;
        while (a[l] == b[l]) ++l;
        int r = w - 1;
        while (a[r] == b[r]) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
        y0 = std::min(y0, y);
        y1 = y;
    }
    out.unchanged = x1 < 0;
    if (out.unchanged) x0 = x1 = y0 = y1 = 0;  // nothing changed: one pixel
    out.x = x0;
    out.y = y0;
    out.w = x1 - x0 + 1;
    out.h = y1 - y0 + 1;

    int t = reserved;
    if (t < 0) {
        std::bitset<256> used;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (prev[i] != cur[i]) used.set(cur[i]);
            }
        for (int i = 255; i >= 0 && t < 0; --i)
            if (!used.test(size_t(i))) t = i;
    }
    out.transparent = t;
    out.pixels.resize(size_t(out.w) * size_t(out.h));
    for (int y = 0; y < out.h; ++y) {
        const size_t row = size_t(y0 + y) * size_t(w) + size_t(x0);
        uint8_t* d = out.pixels.data() + size_t(y) * size_t(out.w);
        for (int x = 0; x < out.w; ++x) {
            const uint8_t v = cur[row + size_t(x)];
            d[x] = (t >= 0 && prev[row + size_t(x)] == v) ? uint8_t(t) : v;
        }
    }
}

}  // namespace zent
