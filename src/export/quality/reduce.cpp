#include "export/quality/reduce.h"

#include <algorithm>
#include <cstring>

namespace zent {

namespace {

// Diffused error is kept in 1/16 of a level. A pixel passes on a part of
// its error (by default three quarters), cut to kMaxError levels per
// channel: full-strength diffusion adds grain where a colour is already
// close (1.1 dB of PSNR on a pan over a photograph with a clip palette),
// while at three quarters a colour more than an eighth of the way between
// two entries is still mixed from both; a run of colours far outside the
// palette would otherwise smear error over the picture.
constexpr int kMaxError = 32 * 16;

inline int Clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

void TrueFrameFromDib(const Dib& pic, CTrueFrame& frame) {
    frame.w = pic.Width();
    frame.h = pic.Height();
    frame.rgba.resize(size_t(frame.w) * size_t(frame.h) * 4);
    const int bpp = pic.BitCount() / 8;
    for (int y = 0; y < frame.h; ++y) {
        const uint8_t* s = pic.Row(frame.h - 1 - y);
        uint8_t* d = frame.rgba.data() + size_t(y) * size_t(frame.w) * 4;
        for (int x = 0; x < frame.w; ++x, s += bpp, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
}

void ReduceFrame(const CTrueFrame& cur, const CTrueFrame* prev, const RGBQUAD* table, bool dither,
                 CNearestColor& nearest, CReducedFrame& out, const ReduceOptions& options) {
    const int w = cur.w, h = cur.h;
    const size_t n = size_t(w) * size_t(h);
    out.w = w;
    out.h = h;
    out.index.resize(n);
    out.rgba = cur.rgba;
    out.changed.assign(n, 1);
    out.anyUnchanged = false;
    if (prev && prev->SameSize(cur)) {
        const uint8_t* a = cur.rgba.data();
        const uint8_t* b = prev->rgba.data();
        for (size_t i = 0; i < n; ++i) {
            if (ColourDistance(a + 4 * i, b + 4 * i) <= options.threshold) {
                out.changed[i] = 0;
                out.anyUnchanged = true;
            }
        }
    }
    const int strength = std::clamp(options.strength, 0, 16);
    const int minError = std::max(options.minError, 0);
    if (!dither) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &cur.rgba[i * 4];
            out.index[i] = nearest.Map(p[0], p[1], p[2]);
        }
        return;
    }

    // Floyd-Steinberg, each row in the direction opposite to the one before.
    // err rows hold w + 2 pixels so the neighbours of the edge pixels exist.
    std::vector<int> errCur(size_t(w + 2) * 3, 0), errNext(size_t(w + 2) * 3, 0);
    for (int y = 0; y < h; ++y) {
        const bool ltr = (y & 1) == 0;
        const int dir = ltr ? 1 : -1;
        std::fill(errNext.begin(), errNext.end(), 0);
        for (int k = 0; k < w; ++k) {
            const int x = ltr ? k : w - 1 - k;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const uint8_t* p = &cur.rgba[i * 4];
            int* e = &errCur[size_t(x + 1) * 3];
            if (!out.changed[i]) {
                // Keeps its index: nothing diffuses into or out of it. The
                // plain nearest index stands in until KeepUnchanged runs.
                out.index[i] = nearest.Map(p[0], p[1], p[2]);
                continue;
            }
            const int r = Clamp8(p[0] + (e[0] + 8 * (e[0] > 0 ? 1 : -1)) / 16);
            const int g = Clamp8(p[1] + (e[1] + 8 * (e[1] > 0 ? 1 : -1)) / 16);
            const int b = Clamp8(p[2] + (e[2] + 8 * (e[2] > 0 ? 1 : -1)) / 16);
            const uint8_t q = nearest.Map(uint8_t(r), uint8_t(g), uint8_t(b));
            out.index[i] = q;
            const int dr = r - table[q].rgbRed, dg = g - table[q].rgbGreen, db = b - table[q].rgbBlue;
            if (options.edge > 0) {
                const uint8_t* right = x + 1 < w ? p + 4 : p;
                const uint8_t* down = y + 1 < h ? p + 4 * size_t(w) : p;
                int activity = 0;
                for (int c = 0; c < 3; ++c) activity += std::abs(p[c] - right[c]) + std::abs(p[c] - down[c]);
                if (activity > options.edge) continue;
            }
            // An error too small to see is dropped: passing it on only adds grain.
            if (std::abs(dr) <= minError && std::abs(dg) <= minError && std::abs(db) <= minError) continue;
            const int er = std::clamp(dr * strength, -kMaxError, kMaxError);
            const int eg = std::clamp(dg * strength, -kMaxError, kMaxError);
            const int eb = std::clamp(db * strength, -kMaxError, kMaxError);
            const int d[3] = {er, eg, eb};
            int* ahead = &errCur[size_t(x + 1 + dir) * 3];
            int* below = &errNext[size_t(x + 1) * 3];
            int* belowAhead = &errNext[size_t(x + 1 + dir) * 3];
            int* belowBehind = &errNext[size_t(x + 1 - dir) * 3];
            for (int c = 0; c < 3; ++c) {
                ahead[c] += d[c] * 7 / 16;
                belowBehind[c] += d[c] * 3 / 16;
                below[c] += d[c] * 5 / 16;
                belowAhead[c] += d[c] / 16;
            }
        }
        std::swap(errCur, errNext);
    }
}

namespace {

// The rows' pixels the first test kept but that are written all the same:
// kept alone amid written ones (at least three of the four neighbours
// written), with a source that moved and a fresh index of their own. up and
// down are the rows' neighbours' first tests (zeros beyond the picture).
void LoneKept(const uint8_t* changed, const uint8_t* up, const uint8_t* down, const uint8_t* index,
              const uint8_t* before, const uint8_t* cur, const uint8_t* last, int w, uint8_t* lone) {
    for (int x = 0; x < w; ++x) {
        uint32_t c, l;
        std::memcpy(&c, cur + 4 * x, 4);
        std::memcpy(&l, last + 4 * x, 4);
        const int around = (x > 0 && changed[x - 1]) + (x + 1 < w && changed[x + 1]) + up[x] + down[x];
        lone[x] = uint8_t(!changed[x] & (index[x] != before[x]) & (((c ^ l) & 0xFFFFFFu) != 0) & (around >= 3));
    }
}

// A row settled: the pixels kept take their old index, the others are
// written now (their colour goes into last) and marked 1.
bool SettleRow(uint8_t* __restrict changed, const uint8_t* __restrict lone, uint8_t* __restrict index,
               const uint8_t* __restrict before, const uint8_t* __restrict cur, uint8_t* __restrict last, size_t n) {
    uint8_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t write = changed[i] | lone[i];
        kept |= write ^ 1;
        index[i] = write ? index[i] : before[i];
        uint32_t c, l;
        std::memcpy(&c, cur + 4 * i, 4);
        std::memcpy(&l, last + 4 * i, 4);
        l = write ? c : l;
        std::memcpy(last + 4 * i, &l, 4);
        changed[i] = write;
    }
    return kept != 0;
}

}  // namespace

void KeepUnchanged(CReducedFrame& frame, const std::vector<uint8_t>& prevIndex, std::vector<uint8_t>& written,
                   int threshold) {
    const size_t n = frame.index.size();
    frame.anyUnchanged = false;
    if (prevIndex.size() != n || written.size() != n * 4 || frame.rgba.size() != n * 4) {
        frame.changed.assign(n, 1);
        written = frame.rgba;
        return;
    }
    frame.changed.resize(n);
    const uint8_t* cur = frame.rgba.data();
    uint8_t* last = written.data();
    uint8_t* changed = frame.changed.data();
    uint8_t* index = frame.index.data();
    const uint8_t* before = prevIndex.data();
    for (size_t i = 0; i < n; ++i) changed[i] = ColourDistance(cur + 4 * i, last + 4 * i) > threshold;
    // A pixel within the threshold whose source moved at all and whose
    // neighbours are (nearly) all written is written too: alone among
    // written pixels, its old index saves no bytes and only breaks the
    // runs and repeats of the frame's fresh indices (grain, scrolled text).
    // Each pixel is judged by the first test alone, so a row is settled
    // only once the row below it has been judged.
    const int w = frame.w, h = frame.h;
    if (!(w > 0 && h > 0 && size_t(w) * size_t(h) == n)) {
        const std::vector<uint8_t> none(n, 0);
        frame.anyUnchanged = SettleRow(changed, none.data(), index, before, cur, last, n);
        return;
    }
    const size_t W = size_t(w);
    std::vector<uint8_t> rows(3 * W, 0);  // a row of zeros, then the lone pixels of two rows
    const uint8_t* zero = rows.data();
    bool any = false;
    if (threshold <= 0) {  // only exactly equal pixels are kept: none is alone
        for (size_t row = 0; row < n; row += W)
            any |= SettleRow(changed + row, zero, index + row, before + row, cur + 4 * row, last + 4 * row, W);
        frame.anyUnchanged = any;
        return;
    }
    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * W;
        uint8_t* lone = rows.data() + W * size_t(1 + (y & 1));
        LoneKept(changed + row, y > 0 ? changed + row - W : zero, y + 1 < h ? changed + row + W : zero,
                 index + row, before + row, cur + 4 * row, last + 4 * row, w, lone);
        if (y > 0)
            any |= SettleRow(changed + row - W, rows.data() + W * size_t(1 + ((y - 1) & 1)), index + row - W,
                             before + row - W, cur + 4 * (row - W), last + 4 * (row - W), W);
    }
    const size_t row = size_t(h - 1) * W;
    any |= SettleRow(changed + row, rows.data() + W * size_t(1 + ((h - 1) & 1)), index + row, before + row,
                     cur + 4 * row, last + 4 * row, W);
    frame.anyUnchanged = any;
}

double ReducedError(const CReducedFrame& frame, const RGBQUAD* table) {
    const size_t n = frame.index.size();
    if (!n || frame.rgba.size() != n * 4) return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const RGBQUAD& c = table[frame.index[i]];
        const int r = frame.rgba[4 * i] - c.rgbRed, g = frame.rgba[4 * i + 1] - c.rgbGreen,
                  b = frame.rgba[4 * i + 2] - c.rgbBlue;
        sum += uint64_t(r * r + g * g + b * b);
    }
    return double(sum) / double(n * 3);
}

}  // namespace zent
