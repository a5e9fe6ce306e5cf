// Exact nearest-colour search over a colour table.
//
// The RGB cube is cut into 32 x 32 x 32 cells of 8 x 8 x 8 colours. For a
// cell, let T be the smallest, over all entries, of the largest squared
// distance from the entry to any colour of the cell. The entry nearest to a
// colour p of the cell is at most T away from p (every entry is at most its
// largest distance away), so its smallest distance to the cell is at most T
// too. Keeping, in index order, every entry whose smallest distance to the
// cell is at most T therefore keeps the nearest entry of every colour of the
// cell and every entry tied with it; a search of that short list with a strict
// "closer than" keeps the lowest index on a tie, exactly as the full search.
// Cells are built the first time a colour falls in them.
//
// A colour that repeats in the table is kept once, at its lowest index (a
// later copy can never win). A cell whose list would pass kMaxCandidates
// (tables crowded into a corner of the cube) searches the whole table
// instead, which bounds the memory the lists take.
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/stretch.h"

namespace zent {

namespace {

constexpr int kCellBits = 3;                     // 8 colours per axis per cell
constexpr int kAxisBits = 8 - kCellBits;          // 32 cells per axis
constexpr int kAxisMask = (1 << kAxisBits) - 1;
constexpr int kCellsPerAxis = 1 << kAxisBits;
constexpr int kCells = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
constexpr uint32_t kUnbuilt = UINT32_MAX;
constexpr uint32_t kWholeTable = UINT32_MAX - 1;
constexpr int kMaxCandidates = 64;
constexpr int kSeenBits = 16;
constexpr uint32_t kNoColour = UINT32_MAX;

struct Entry {
    uint8_t r, g, b, index;
};

inline int Sq(int v) { return v * v; }

// Squared distance from c to the nearest and the farthest value of [lo, hi].
inline int AxisMin(int c, int lo, int hi) { return c < lo ? Sq(lo - c) : c > hi ? Sq(c - hi) : 0; }
inline int AxisMax(int c, int lo, int hi) { return Sq(std::max(c - lo, hi - c)); }

}  // namespace

struct CNearestColor::Impl {
    Entry table[256];
    int entries = 0;
    std::vector<uint32_t> cellStart;  // offset into candidates, or kUnbuilt
    std::vector<uint16_t> cellCount;
    std::vector<Entry> candidates;
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastIndex = 0;
    // Colours met before: slot hash(rgb) holds rgb << 8 | its index
    // (kNoColour when empty; a colour whose entry would read kNoColour is
    // simply never found there and searched again).
    std::vector<uint32_t> seen;

    void BuildCell(int cell);
    uint8_t Find(uint8_t r, uint8_t g, uint8_t b);
};

CNearestColor::CNearestColor(const RGBQUAD* table, int entries) : m(std::make_unique<Impl>()) {
    entries = table ? std::clamp(entries, 0, 256) : 0;
    for (int i = 0; i < entries; ++i) {
        const RGBQUAD& c = table[i];
        const Entry* kept = m->table;
        const Entry* end = m->table + m->entries;
        if (std::find_if(kept, end, [&](const Entry& e) {
                return e.r == c.rgbRed && e.g == c.rgbGreen && e.b == c.rgbBlue;
            }) != end)
            continue;
        m->table[m->entries++] = {c.rgbRed, c.rgbGreen, c.rgbBlue, uint8_t(i)};
    }
    if (m->entries > 0) {
        m->cellStart.assign(kCells, kUnbuilt);
        m->cellCount.assign(kCells, 0);
        m->seen.assign(size_t(1) << kSeenBits, kNoColour);
    }
}

CNearestColor::~CNearestColor() = default;

void CNearestColor::Impl::BuildCell(int cell) {
    int lo[3] = {(cell >> (2 * kAxisBits)) << kCellBits, ((cell >> kAxisBits) & kAxisMask) << kCellBits,
                 (cell & kAxisMask) << kCellBits};
    int hi[3] = {lo[0] + (1 << kCellBits) - 1, lo[1] + (1 << kCellBits) - 1, lo[2] + (1 << kCellBits) - 1};
    int minDist[256];
    int bound = INT_MAX;
    for (int i = 0; i < entries; ++i) {
        const Entry& e = table[i];
        minDist[i] = AxisMin(e.r, lo[0], hi[0]) + AxisMin(e.g, lo[1], hi[1]) + AxisMin(e.b, lo[2], hi[2]);
        bound = std::min(bound, AxisMax(e.r, lo[0], hi[0]) + AxisMax(e.g, lo[1], hi[1]) +
                                    AxisMax(e.b, lo[2], hi[2]));
    }
    int count = 0;
    for (int i = 0; i < entries; ++i) count += minDist[i] <= bound;
    if (count > kMaxCandidates) {
        cellStart[cell] = kWholeTable;
        return;
    }
    cellStart[cell] = uint32_t(candidates.size());
    for (int i = 0; i < entries; ++i)
        if (minDist[i] <= bound) candidates.push_back(table[i]);
    cellCount[cell] = uint16_t(count);
}

uint8_t CNearestColor::Impl::Find(uint8_t r, uint8_t g, uint8_t b) {
    int cell = (r >> kCellBits) << (2 * kAxisBits) | (g >> kCellBits) << kAxisBits | (b >> kCellBits);
    if (cellStart[cell] == kUnbuilt) BuildCell(cell);
    const bool whole = cellStart[cell] == kWholeTable;
    const Entry* c = whole ? table : candidates.data() + cellStart[cell];
    const int n = whole ? entries : cellCount[cell];
    uint8_t best = c[0].index;
    int bestDist = Sq(r - c[0].r) + Sq(g - c[0].g) + Sq(b - c[0].b);
    for (int i = 1; i < n && bestDist > 0; ++i) {
        int d = Sq(r - c[i].r) + Sq(g - c[i].g) + Sq(b - c[i].b);
        if (d < bestDist) {
            bestDist = d;
            best = c[i].index;
        }
    }
    return best;
}

uint8_t CNearestColor::Map(uint8_t r, uint8_t g, uint8_t b) {
    if (m->entries == 0) return 0;
    uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    if (key != m->lastKey) {
        m->lastKey = key;
        uint32_t& slot = m->seen[(key * 2654435761u) >> (32 - kSeenBits)];
        if (slot != kNoColour && slot >> 8 == key) {
            m->lastIndex = uint8_t(slot);
        } else {
            m->lastIndex = m->Find(r, g, b);
            slot = key << 8 | m->lastIndex;
        }
    }
    return m->lastIndex;
}

void CNearestColor::MapRow(const uint32_t* colors, int n, uint8_t* out) {
    Impl& im = *m;
    if (im.entries == 0) {
        std::fill(out, out + std::max(n, 0), uint8_t(0));
        return;
    }
    uint32_t lastKey = im.lastKey;
    uint8_t lastIndex = im.lastIndex;
    uint32_t* const seen = im.seen.data();
    for (int i = 0; i < n; ++i) {
        const uint32_t key = colors[i] & 0xFFFFFFu;
        if (key != lastKey) {
            lastKey = key;
            uint32_t& slot = seen[(key * 2654435761u) >> (32 - kSeenBits)];
            if (slot != kNoColour && slot >> 8 == key) {
                lastIndex = uint8_t(slot);
            } else {
                lastIndex = im.Find(uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key));
                slot = key << 8 | lastIndex;
            }
        }
        out[i] = lastIndex;
    }
    im.lastKey = lastKey;
    im.lastIndex = lastIndex;
}

uint8_t CNearestColor::Search(const RGBQUAD* table, int entries, uint8_t r, uint8_t g, uint8_t b) {
    if (!table) return 0;
    entries = std::clamp(entries, 0, 256);
    int best = 0, bestDist = INT_MAX;
    for (int i = 0; i < entries; ++i) {
        int d = Sq(r - table[i].rgbRed) + Sq(g - table[i].rgbGreen) + Sq(b - table[i].rgbBlue);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return uint8_t(best);
}

}  // namespace zent
