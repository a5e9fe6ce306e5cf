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
            if (options.edge > 0) {
                // On an edge or in texture the pixel neither takes error nor
                // passes it on: the error of its smooth neighbours would only
                // add noise there (and bytes), and the texture hides banding.
                const uint8_t* right = x + 1 < w ? p + 4 : p;
                const uint8_t* down = y + 1 < h ? p + 4 * size_t(w) : p;
                int activity = 0;
                for (int c = 0; c < 3; ++c) activity += std::abs(p[c] - right[c]) + std::abs(p[c] - down[c]);
                if (activity > options.edge) {
                    out.index[i] = nearest.Map(p[0], p[1], p[2]);
                    continue;
                }
            }
            const int r = Clamp8(p[0] + (e[0] + 8 * (e[0] > 0 ? 1 : -1)) / 16);
            const int g = Clamp8(p[1] + (e[1] + 8 * (e[1] > 0 ? 1 : -1)) / 16);
            const int b = Clamp8(p[2] + (e[2] + 8 * (e[2] > 0 ? 1 : -1)) / 16);
            const uint8_t q = nearest.Map(uint8_t(r), uint8_t(g), uint8_t(b));
            out.index[i] = q;
            const int dr = r - table[q].rgbRed, dg = g - table[q].rgbGreen, db = b - table[q].rgbBlue;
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

// Union-find over the runs of kept pixels in each row, joined to the runs
// of the row above they touch: linear in the pixels, one pass.
class CKeptAreas {
public:
    void Find(const uint8_t* changed, int w, int h, uint8_t candidate) {
        m_runs.clear();
        m_rows.assign(size_t(h) + 1, 0);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = changed + size_t(y) * size_t(w);
            m_rows[size_t(y)] = uint32_t(m_runs.size());
            for (int x = 0; x < w;) {
                if (row[x] != 0 && row[x] != candidate) {
                    ++x;
                    continue;
                }
                const int x0 = x;
                while (x < w && (row[x] == 0 || row[x] == candidate)) ++x;
                const uint32_t id = uint32_t(m_runs.size());
                m_runs.push_back({x0, x - 1, id, uint32_t(x - x0)});
            }
            m_rows[size_t(y) + 1] = uint32_t(m_runs.size());
            if (y == 0) continue;
            uint32_t a = m_rows[size_t(y) - 1];
            const uint32_t above = m_rows[size_t(y)];
            for (uint32_t b = above; b < m_rows[size_t(y) + 1]; ++b) {
                while (a < above && m_runs[a].x1 < m_runs[b].x0) ++a;
                for (uint32_t k = a; k < above && m_runs[k].x0 <= m_runs[b].x1; ++k) Join(k, b);
            }
        }
    }
    // The runs of row y with the size of the area each belongs to.
    template <class F>
    void ForEachRun(int y, F f) {
        for (uint32_t r = m_rows[size_t(y)]; r < m_rows[size_t(y) + 1]; ++r) f(m_runs[r].x0, m_runs[r].x1, m_runs[Root(r)].size);
    }

private:
    struct Run {
        int x0, x1;
        uint32_t parent, size;
    };
    uint32_t Root(uint32_t r) {
        while (m_runs[r].parent != r) r = m_runs[r].parent = m_runs[m_runs[r].parent].parent;
        return r;
    }
    void Join(uint32_t a, uint32_t b) {
        a = Root(a), b = Root(b);
        if (a == b) return;
        if (m_runs[a].size < m_runs[b].size) std::swap(a, b);
        m_runs[b].parent = a;
        m_runs[a].size += m_runs[b].size;
    }
    std::vector<Run> m_runs;
    std::vector<uint32_t> m_rows;  // the first run of each row, and the end
};

}  // namespace

void SettleKeptAreas(uint8_t* changed, int w, int h, uint8_t candidate, uint8_t written) {
    if (w <= 0 || h <= 0) return;
    const size_t least = std::min(kCoincidentArea, size_t(w) * size_t(h) / 16);
    static thread_local CKeptAreas areas;  // its scratch kept from frame to frame
    areas.Find(changed, w, h, candidate);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = changed + size_t(y) * size_t(w);
        areas.ForEachRun(y, [&](int x0, int x1, uint32_t size) {
            if (size >= least) return;
            for (int x = x0; x <= x1; ++x)
                if (row[x] == candidate) row[x] = written;
        });
    }
}

void KeepUnchanged(CReducedFrame& frame, const std::vector<uint8_t>& prevIndex, std::vector<uint8_t>& written,
                   int threshold) {
    const size_t n = frame.index.size();
    frame.changed.assign(n, 1);
    frame.anyUnchanged = false;
    if (prevIndex.size() != n || written.size() != n * 4 || frame.rgba.size() != n * 4) {
        written = frame.rgba;
        return;
    }
    const uint8_t* cur = frame.rgba.data();
    uint8_t* last = written.data();
    uint8_t* changed = frame.changed.data();
    for (size_t i = 0; i < n; ++i) changed[i] = ColourDistance(cur + 4 * i, last + 4 * i) > threshold;
    // A pixel within the threshold whose source moved at all and whose
    // neighbours are (nearly) all written is written too: alone among
    // written pixels, its old index saves no bytes and only breaks the
    // runs and repeats of the frame's fresh indices (grain, scrolled text).
    // Marked 2 while the picture is scanned, so that each pixel is judged
    // by the first test alone. The other such pixels (3) are written when
    // their kept area is a coincidence too (SettleKeptAreas): so on grain
    // the threshold keeps nothing by chance, and the bytes grow as it falls.
    const int w = frame.w, h = frame.h;
    if (threshold > 0 && w > 0 && size_t(w) * size_t(h) == n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (changed[i] || frame.index[i] == prevIndex[i] || std::memcmp(cur + 4 * i, last + 4 * i, 3) == 0)
                    continue;
                const int around = (x > 0 && changed[i - 1] == 1) + (x + 1 < w && changed[i + 1] == 1) +
                                   (y > 0 && changed[i - size_t(w)] == 1) + (y + 1 < h && changed[i + size_t(w)] == 1);
                changed[i] = around >= 3 ? 2 : 3;
            }
        SettleKeptAreas(changed, w, h, 3, 2);
    }
    for (size_t i = 0; i < n; ++i) {
        if (changed[i] == 0 || changed[i] == 3) {
            changed[i] = 0;
            frame.index[i] = prevIndex[i];
            frame.anyUnchanged = true;
        } else {
            changed[i] = 1;
            std::memcpy(last + 4 * i, cur + 4 * i, 4);
        }
    }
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
