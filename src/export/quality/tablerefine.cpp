#include "export/quality/tablerefine.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace zent {

namespace {

// More distinct colours than this are merged into cells of 4 x 4 x 4 (then
// 8 x 8 x 8) colours, each standing as the mean of its colours: the steps'
// time follows the number of points, and the means lose little (on a pan
// over a photograph, 0.05 of the error per channel for 4 x 4 x 4).
constexpr size_t kMostPoints = 16384;

// Merges the colours into cells of 2^shift levels a side: each cell's mean,
// weighted by its count, in the order the cells first appear.
void MergeIntoCells(CTableRefine& s, int shift) {
    const size_t n = s.r.size();
    size_t slots = 1024;
    while (slots < 2 * n) slots *= 2;
    const size_t mask = slots - 1;
    s.cellKey.assign(slots, UINT32_MAX);
    s.cellSlot.assign(slots, 0);
    std::vector<uint64_t> sr, sg, sb, sw;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key =
            uint32_t(s.r[i] >> shift) << 16 | uint32_t(s.g[i] >> shift) << 8 | uint32_t(s.b[i] >> shift);
        size_t slot = size_t((key * 0x9E3779B1u) >> 8) & mask;
        while (s.cellKey[slot] != UINT32_MAX && s.cellKey[slot] != key) slot = (slot + 1) & mask;
        if (s.cellKey[slot] == UINT32_MAX) {
            s.cellKey[slot] = key;
            s.cellSlot[slot] = uint32_t(sw.size());
            sr.push_back(0);
            sg.push_back(0);
            sb.push_back(0);
            sw.push_back(0);
        }
        const size_t c = s.cellSlot[slot];
        const uint64_t k = s.weight[i];
        sr[c] += uint64_t(s.r[i]) * k;
        sg[c] += uint64_t(s.g[i]) * k;
        sb[c] += uint64_t(s.b[i]) * k;
        sw[c] += k;
    }
    const size_t m = sw.size();
    s.r.resize(m);
    s.g.resize(m);
    s.b.resize(m);
    s.weight.resize(m);
    for (size_t c = 0; c < m; ++c) {
        const uint64_t k = sw[c];
        s.r[c] = int32_t((sr[c] + k / 2) / k);
        s.g[c] = int32_t((sg[c] + k / 2) / k);
        s.b[c] = int32_t((sb[c] + k / 2) / k);
        // A weight past 32 bits (a cell of more than 4 G pixels) is held at the most.
        s.weight[c] = uint32_t(std::min<uint64_t>(k, UINT32_MAX));
    }
}

}  // namespace

bool RefineTable(const uint8_t* rgba, int w, int h, int steps, Palette& table, int count, CTableRefine& s) {
    if (!rgba || w <= 0 || h <= 0 || count <= 0 || count > 256 || steps <= 0) return false;
    CountFrameColours(rgba, w, h, s.colours);
    const size_t distinct = s.colours.rgb.size();
    if (!distinct) return false;
    s.r.resize(distinct);
    s.g.resize(distinct);
    s.b.resize(distinct);
    s.weight.resize(distinct);
    for (size_t i = 0; i < distinct; ++i) {
        const uint32_t c = s.colours.rgb[i];
        s.r[i] = int32_t(c >> 16);
        s.g[i] = int32_t(c >> 8 & 0xFF);
        s.b[i] = int32_t(c & 0xFF);
        s.weight[i] = s.colours.count[i];
    }
    for (int shift = 2; s.r.size() > kMostPoints && shift <= 4; ++shift) MergeIntoCells(s, shift);
    const size_t n = s.r.size();
    s.sum.resize(n);
    s.err.resize(n);
    for (size_t i = 0; i < n; ++i) s.sum[i] = s.r[i] + s.g[i] + s.b[i];

    const int k = count;
    std::array<int32_t, 256> cr{}, cg{}, cb{};
    for (int j = 0; j < k; ++j) {
        cr[size_t(j)] = table[size_t(j)].rgbRed;
        cg[size_t(j)] = table[size_t(j)].rgbGreen;
        cb[size_t(j)] = table[size_t(j)].rgbBlue;
    }
    // The entries in order of r + g + b. An entry whose sum lies dsum off a
    // colour's is at least dsum^2 / 3 away from it, so the entry nearest to
    // the colour lies among those whose sums are within sqrt(3 d) of its
    // own, d the distance to any one entry (the one it had before): a short
    // run of the sorted entries, searched whole. Distance and entry go into
    // one key, so that the smallest key is the nearest entry and, on a tie,
    // the lowest index, as a plain search of the table gives.
    std::array<int32_t, 256> order{}, os{}, orr{}, og{}, ob{}, pos{};
    std::array<int16_t, 767> start{};
    std::array<uint64_t, 256> sr{}, sg{}, sb{}, sw{};
    std::vector<uint32_t> worst;
    s.asg.resize(n);
    for (int step = 0; step < steps; ++step) {
        for (int j = 0; j < k; ++j) order[size_t(j)] = (cr[size_t(j)] + cg[size_t(j)] + cb[size_t(j)]) << 8 | j;
        std::sort(order.begin(), order.begin() + k);
        for (int j = 0; j < k; ++j) {
            const int e = order[size_t(j)] & 0xFF;
            os[size_t(j)] = order[size_t(j)] >> 8;
            orr[size_t(j)] = cr[size_t(e)];
            og[size_t(j)] = cg[size_t(e)];
            ob[size_t(j)] = cb[size_t(e)];
            pos[size_t(e)] = j;
        }
        for (int v = 0, j = 0; v < 767; ++v) {
            while (j < k && os[size_t(j)] < v) ++j;
            start[size_t(v)] = int16_t(j);
        }
        sr.fill(0);
        sg.fill(0);
        sb.fill(0);
        sw.fill(0);
        for (size_t i = 0; i < n; ++i) {
            const int32_t pr = s.r[i], pg = s.g[i], pb = s.b[i], ps = s.sum[i];
            // The first step starts from the entry of the nearest sum.
            const int first = step ? pos[s.asg[i]] : std::min<int>(start[size_t(ps)], k - 1);
            const int fr = pr - orr[size_t(first)], fg = pg - og[size_t(first)], fb = pb - ob[size_t(first)];
            const int d0 = fr * fr + fg * fg + fb * fb;
            int reach = int(std::sqrt(3.0 * d0));
            while (reach * reach <= 3 * d0) ++reach;  // past the sums within sqrt(3 d0)
            const int lo = start[size_t(std::max(0, ps - reach + 1))];
            const int hi = start[size_t(std::min(766, ps + reach))];
            int32_t key = INT32_MAX;
            for (int j = lo; j < hi; ++j) {
                const int dr = pr - orr[size_t(j)], dg = pg - og[size_t(j)], db = pb - ob[size_t(j)];
                key = std::min(key, (dr * dr + dg * dg + db * db) << 8 | (order[size_t(j)] & 0xFF));
            }
            const size_t e = size_t(key & 0xFF);
            s.asg[i] = uint8_t(e);
            s.err[i] = key >> 8;
            const uint64_t wt = s.weight[i];
            sr[e] += uint64_t(pr) * wt;
            sg[e] += uint64_t(pg) * wt;
            sb[e] += uint64_t(pb) * wt;
            sw[e] += wt;
        }
        worst.clear();
        bool moved = false;
        for (int j = 0; j < k; ++j) {
            const uint64_t m = sw[size_t(j)];
            if (!m) {
                worst.push_back(uint32_t(j));
                continue;
            }
            const int32_t r = int32_t((sr[size_t(j)] + m / 2) / m), g = int32_t((sg[size_t(j)] + m / 2) / m),
                          b = int32_t((sb[size_t(j)] + m / 2) / m);
            moved = moved || r != cr[size_t(j)] || g != cg[size_t(j)] || b != cb[size_t(j)];
            cr[size_t(j)] = r;
            cg[size_t(j)] = g;
            cb[size_t(j)] = b;
        }
        // Settled: further steps would give the same entries.
        if (!moved && worst.empty()) break;
        if (worst.empty()) continue;
        // Entries no colour chose go to the colours served worst (weighted
        // by their counts; the earlier on a tie), one each.
        std::vector<uint32_t> empty;
        empty.swap(worst);
        const size_t take = std::min(empty.size(), n);
        std::vector<uint32_t> idx(n);
        for (size_t i = 0; i < n; ++i) idx[i] = uint32_t(i);
        const auto cost = [&](uint32_t i) { return uint64_t(uint32_t(s.err[i])) * s.weight[i]; };
        std::partial_sort(idx.begin(), idx.begin() + std::ptrdiff_t(take), idx.end(), [&](uint32_t a, uint32_t b) {
            const uint64_t ca = cost(a), cb2 = cost(b);
            return ca != cb2 ? ca > cb2 : a < b;
        });
        for (size_t t = 0; t < take && cost(idx[t]) > 0; ++t) {
            const size_t j = empty[t];
            cr[j] = s.r[idx[t]];
            cg[j] = s.g[idx[t]];
            cb[j] = s.b[idx[t]];
        }
    }
    for (int j = 0; j < k; ++j) {
        table[size_t(j)].rgbRed = uint8_t(cr[size_t(j)]);
        table[size_t(j)].rgbGreen = uint8_t(cg[size_t(j)]);
        table[size_t(j)].rgbBlue = uint8_t(cb[size_t(j)]);
    }
    return true;
}

}  // namespace zent
