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

// The first test of row y: 1 for the pixels whose colour moved past the
// threshold from the one they had when last written.
void FirstTest(const uint8_t* cur, const uint8_t* last, int threshold, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = ColourDistance(cur + 4 * i, last + 4 * i) > threshold;
}

// A row's pixels to write: those of its first test, and those it kept that
// are alone amid written ones (at least three of the four neighbours
// written) with a source that moved and a fresh index of their own; the
// other kept pixels with such a source and index are marked 3. up and down
// are the neighbour rows' first tests (zeros beyond the picture).
void LoneKept(const uint8_t* first, const uint8_t* up, const uint8_t* down, const uint8_t* index,
              const uint8_t* before, const uint8_t* cur, const uint8_t* last, int w, uint8_t* out) {
    for (int x = 0; x < w; ++x) {
        uint32_t c, l;
        std::memcpy(&c, cur + 4 * x, 4);
        std::memcpy(&l, last + 4 * x, 4);
        const int around = (x > 0 && first[x - 1]) + (x + 1 < w && first[x + 1]) + up[x] + down[x];
        const bool candidate = !first[x] & (index[x] != before[x]) & (((c ^ l) & 0xFFFFFFu) != 0);
        const bool lone = candidate & (around >= 3);
        // The other candidates (3) are judged by their kept area next (KeepWriteCoincidences).
        out[x] = uint8_t(first[x] | lone | (uint8_t(candidate & !lone) * 3));
    }
}

// The kept pixels take their old index, the others' colours go into last.
bool SettlePixels(uint8_t* __restrict changed, uint8_t* __restrict index, const uint8_t* __restrict before,
                  const uint8_t* __restrict cur, uint8_t* __restrict last, size_t n) {
    uint8_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t write = changed[i] == 1;  // 3: a candidate KeepWriteCoincidences left kept
        changed[i] = write;
        kept |= write ^ 1;
        index[i] = write ? index[i] : before[i];
        uint32_t c, l;
        std::memcpy(&c, cur + 4 * i, 4);
        std::memcpy(&l, last + 4 * i, 4);
        l = write ? c : l;
        std::memcpy(last + 4 * i, &l, 4);
    }
    return kept != 0;
}

}  // namespace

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
    if (least == 0) return;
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

void KeepWriteCoincidences(CReducedFrame& frame, int threshold) {
    size_t W = 0;
    int h = 0;
    PixelRows(frame, W, h);
    if (threshold > 0 && h > 0) SettleKeptAreas(frame.changed.data(), int(W), h, 3, 1);
}

void PixelRows(const CReducedFrame& frame, size_t& width, int& rows) {
    const size_t n = frame.index.size();
    const bool grid = frame.w > 0 && frame.h > 0 && size_t(frame.w) * size_t(frame.h) == n;
    width = grid ? size_t(frame.w) : n;
    rows = grid ? frame.h : n ? 1 : 0;
}

bool KeepUnchangedApplies(const CReducedFrame& frame, const std::vector<uint8_t>& prevIndex,
                          const std::vector<uint8_t>& written) {
    const size_t n = frame.index.size();
    return prevIndex.size() == n && written.size() == n * 4 && frame.rgba.size() == n * 4;
}

void KeepJudgeRows(CReducedFrame& frame, const uint8_t* prevIndex, const uint8_t* written, int threshold, int y0,
                   int y1) {
    size_t W = 0;
    int h = 0;
    PixelRows(frame, W, h);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, h);
    if (y0 >= y1) return;
    const uint8_t* cur = frame.rgba.data();
    uint8_t* changed = frame.changed.data();
    auto first = [&](int y, uint8_t* out) {
        const size_t row = size_t(y) * W;
        FirstTest(cur + 4 * row, written + 4 * row, threshold, W, out);
    };
    // A pixel within the threshold whose source moved at all and whose
    // neighbours are (nearly) all written is written too: alone among
    // written pixels, its old index saves no bytes and only breaks the
    // runs and repeats of the frame's fresh indices (grain, scrolled text).
    // Each pixel is judged by its neighbours' first tests alone (a single
    // row has none above and below, so none is alone there).
    if (threshold <= 0) {
        for (int y = y0; y < y1; ++y) first(y, changed + size_t(y) * W);
        return;
    }
    std::vector<uint8_t> rows(4 * W, 0);  // a row of zeros, then the first tests of rows y - 1, y, y + 1 in turn
    const uint8_t* zero = rows.data();
    auto test = [&](int y) { return rows.data() + W * size_t(1 + (y + 3) % 3); };
    if (y0 > 0) first(y0 - 1, test(y0 - 1));
    first(y0, test(y0));
    for (int y = y0; y < y1; ++y) {
        if (y + 1 < h) first(y + 1, test(y + 1));
        const size_t row = size_t(y) * W;
        LoneKept(test(y), y > 0 ? test(y - 1) : zero, y + 1 < h ? test(y + 1) : zero, frame.index.data() + row,
                 prevIndex + row, cur + 4 * row, written + 4 * row, int(W), changed + row);
    }
}

bool KeepSettleRows(CReducedFrame& frame, const uint8_t* prevIndex, uint8_t* written, int y0, int y1) {
    size_t W = 0;
    int h = 0;
    PixelRows(frame, W, h);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, h);
    if (y0 >= y1) return false;
    const size_t p = size_t(y0) * W;
    return SettlePixels(frame.changed.data() + p, frame.index.data() + p, prevIndex + p, frame.rgba.data() + 4 * p,
                        written + 4 * p, size_t(y1 - y0) * W);
}

void KeepUnchanged(CReducedFrame& frame, const std::vector<uint8_t>& prevIndex, std::vector<uint8_t>& written,
                   int threshold) {
    const size_t n = frame.index.size();
    frame.anyUnchanged = false;
    if (!KeepUnchangedApplies(frame, prevIndex, written)) {
        frame.changed.assign(n, 1);
        written = frame.rgba;
        return;
    }
    frame.changed.resize(n);
    size_t W = 0;
    int h = 0;
    PixelRows(frame, W, h);
    KeepJudgeRows(frame, prevIndex.data(), written.data(), threshold, 0, h);
    KeepWriteCoincidences(frame, threshold);
    frame.anyUnchanged = KeepSettleRows(frame, prevIndex.data(), written.data(), 0, h);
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
