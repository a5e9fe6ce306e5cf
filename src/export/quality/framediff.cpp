/*
 * Decides which pixels a frame writes over what the screen already shows. DiffFrame finds the box
 * around the changed indices and copies it out, with unchanged pixels replaced by a transparent
 * index where one is to be had. CStillRemap::Remap groups poorly shown still pixels into colour
 * cells, gives the worst cells the free palette entries, and marks the pixels that gain enough.
 * The two share no state; Remap keeps its buffers between calls but empties the cells it used.
 */
#include "export/quality/framediff.h"

#include "export/quality/reduce.h"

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
        // The row is known to differ somewhere, so this scan and the one from the right both stop
        // inside it without a bounds check.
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
    // Only changed pixels block an index, because an unchanged one is written as transparent
    // whatever its value. If the changed pixels use 255 and 254, the search gives 253; if they use
    // all 256, t stays -1 and the box is copied as it is.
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

namespace zent {

namespace {

// Cells of 6 bits a channel for pixels already near their colour, of 5
// bits (after them) for the others: a coarse cell's mean is only worth it
// for an error above about its own.
constexpr uint32_t kFineCells = 1u << 18, kCoarseCells = 1u << 15;
constexpr int kCoarseAbove = 160;

}  // namespace

size_t CStillRemap::Remap(const Frame& f, Palette& table, const std::bitset<256>& free, uint8_t* index, uint8_t* better,
                          uint8_t* written, size_t least) {
    // Two free entries are the least that will do, since one of them is held back.
    if (!f.n || !f.rgba || !f.shown || (f.count && !f.candidates) || f.improve <= 0 || free.count() < 2) return 0;
    if (m_cells.empty()) m_cells.resize(kFineCells + kCoarseCells);
    const uint32_t* candidates = f.candidates;
    const size_t count = f.count;
    m_key.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* p = f.rgba + 4 * size_t(candidates[k]);
        const int now = f.shown[candidates[k]];
        // The colour (200, 100, 50) falls in fine cell 50, 25, 12, key 206412; with a large error
        // it falls in coarse cell 25, 12, 6, key 262144 + 25990 = 288134.
        const uint32_t key = now >= kCoarseAbove
                                 ? kFineCells + (uint32_t(p[0] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | uint32_t(p[2] >> 3))
                                 : uint32_t(p[0] >> 2) << 12 | uint32_t(p[1] >> 2) << 6 | uint32_t(p[2] >> 2);
        Cell& c = m_cells[key];
        // A zero count marks a cell's first pixel, so each cell is listed once, and sorting and
        // clearing need not walk the whole table.
        if (!c.n) m_touched.push_back(key);
        c.r += p[0];
        c.g += p[1];
        c.b += p[2];
        ++c.n;
        c.error += uint64_t(now);
        m_key[k] = key;
    }
    // The cells with the most error take the free entries; the highest free
    // entry stays unused, for transparency.
    int entries[256];
    size_t freeCount = 0;
    for (int e = 0; e < 256; ++e)
        if (free.test(size_t(e))) entries[freeCount++] = e;
    const size_t take = std::min(freeCount - 1, m_touched.size());
    // Equal errors are ordered by key, so the choice of cells does not depend on how the sort
    // treats ties.
    std::partial_sort(m_touched.begin(), m_touched.begin() + long(take), m_touched.end(), [this](uint32_t a, uint32_t b) {
        return m_cells[a].error != m_cells[b].error ? m_cells[a].error > m_cells[b].error : a < b;
    });
    for (size_t k = 0; k < take; ++k) {
        Cell& c = m_cells[m_touched[k]];
        c.entry = entries[k];
        table[size_t(c.entry)] = RGBQUAD{uint8_t((c.b + c.n / 2) / c.n), uint8_t((c.g + c.n / 2) / c.n),
                                         uint8_t((c.r + c.n / 2) / c.n), 0};
    }
    // Each pixel takes its cell's entry where that is clearly nearer.
    m_taken.clear();
    m_takenEntry.clear();
    for (size_t k = 0; k < count; ++k) {
        // Cells that got no entry still have -1, and their pixels stay as the screen shows them.
        const int e = m_cells[m_key[k]].entry;
        if (e < 0) continue;
        const size_t i = candidates[k];
        const uint8_t* p = f.rgba + 4 * i;
        const RGBQUAD& q = table[size_t(e)];
        const uint8_t mine[3] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
        // With threshold 20 and improve 50, a pixel shown at distance 100 is taken at a new
        // distance of 49 but not at 50.
        if (WorthRewriting(ColourDistance(p, mine), f.shown[i], f.threshold, f.improve)) {
            m_taken.push_back(uint32_t(i));
            m_takenEntry.push_back(uint8_t(e));
        }
    }
    // Clearing comes before the early return below, because the next call relies on zero sums and
    // entry -1 in every cell.
    for (uint32_t key : m_touched) m_cells[key] = Cell{};
    m_touched.clear();
    // The taken pixels are held in lists until this point, so giving up here leaves index, better
    // and written untouched.
    if (m_taken.size() < std::max<size_t>(least, 1)) return 0;
    for (size_t k = 0; k < m_taken.size(); ++k) {
        const size_t i = m_taken[k];
        index[i] = m_takenEntry[k];
        better[i] = 1;
        std::memcpy(written + 4 * i, f.rgba + 4 * i, 4);
    }
    return m_taken.size();
}

}  // namespace zent
