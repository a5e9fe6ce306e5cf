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
// Cells are built the first time a colour falls in them, and shared by all
// the objects made for the same table, on any thread. A cell whose list has
// one entry (most of them, for a table spread over the cube) keeps that
// entry's index in place of a list.
//
// A colour that repeats in the table is kept once, at its lowest index (a
// later copy can never win). A cell whose list would pass kMaxCandidates
// (tables crowded into a corner of the cube) searches the whole table
// instead, which bounds the memory the lists take.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/stretch.h"

namespace zent {

namespace {

constexpr int kCellBits = 3;                     // 8 colours per axis per cell
constexpr int kAxisBits = 8 - kCellBits;          // 32 cells per axis
constexpr int kAxisMask = (1 << kAxisBits) - 1;
constexpr int kCellsPerAxis = 1 << kAxisBits;
constexpr int kCells = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
constexpr int kMaxCandidates = 64;
constexpr int kSeenBits = 16;
constexpr uint32_t kNoColour = UINT32_MAX;

struct Entry {
    uint8_t r, g, b, index;
};

inline int Sq(int v) { return v * v; }

// Four lanes of float (GCC's and Clang's vector extensions: SIMD on any
// target that has it). The squared distances are whole numbers below 2^18,
// which a float holds exactly.
typedef float V4 __attribute__((vector_size(16)));
typedef int32_t V4Mask __attribute__((vector_size(16)));
inline V4 Splat(float v) { return V4{v, v, v, v}; }
inline V4 MaxV(V4 a, V4 b) { return a > b ? a : b; }
inline V4 MinV(V4 a, V4 b) { return a < b ? a : b; }
inline V4 SqV(V4 a) { return a * a; }
// Per lane, how far c lies outside [lo, hi] (0 inside).
inline V4 OutsideV(V4 c, V4 lo, V4 hi) { return MaxV(MaxV(lo - c, c - hi), Splat(0)); }

// A built cell, in one word: with the low bit set, the one entry every colour
// of the cell maps to (index << 1 | 1); else a list of its own, built once and
// then only read: an array whose first element holds the count in r (0:
// crowded, search the whole table), the entries after it.
using CellWord = uintptr_t;
inline bool IsSingle(CellWord w) { return w & 1; }
// The word is the list's address when its low bit is clear (a tagged word by design).
inline const Entry* ListOf(CellWord w) { return reinterpret_cast<const Entry*>(w); }  // NOLINT(performance-no-int-to-ptr)

// The cells of one table, shared by every CNearestColor made for an equal
// table (the worker threads of a save all reduce to the export palette). A
// cell is built by the first thread that needs it and published with one
// atomic exchange; a thread that loses the race drops its own copy, which is
// the same list. Nothing else changes after construction.
class CellTable {
public:
    CellTable(const RGBQUAD* table, int entries);
    ~CellTable();
    CellTable(const CellTable&) = delete;
    CellTable& operator=(const CellTable&) = delete;
    bool Same(const RGBQUAD* table, int entries) const {
        return entries == m_nSource && std::equal(table, table + entries, m_source);
    }
    int Entries() const { return m_nEntries; }
    uint8_t Find(uint8_t r, uint8_t g, uint8_t b);

private:
    CellWord Build(int cell);

    RGBQUAD m_source[256];
    int m_nSource = 0;
    Entry m_table[256];
    int m_nEntries = 0;
    // The entries' channels again, one array each and padded to whole
    // vectors with copies of the first entry, for the cells' bounds.
    alignas(16) float m_r[256], m_g[256], m_b[256];
    std::unique_ptr<std::atomic<CellWord>[]> m_cells;
};

CellTable::CellTable(const RGBQUAD* table, int entries) : m_nSource(entries) {
    std::copy(table, table + entries, m_source);
    for (int i = 0; i < entries; ++i) {
        const RGBQUAD& c = table[i];
        const Entry* kept = m_table;
        const Entry* end = m_table + m_nEntries;
        if (std::find_if(kept, end, [&](const Entry& e) {
                return e.r == c.rgbRed && e.g == c.rgbGreen && e.b == c.rgbBlue;
            }) != end)
            continue;
        m_table[m_nEntries++] = {c.rgbRed, c.rgbGreen, c.rgbBlue, uint8_t(i)};
    }
    for (int i = 0; i < 256; ++i) {
        const Entry& e = m_table[i < m_nEntries ? i : 0];
        m_r[i] = float(e.r);
        m_g[i] = float(e.g);
        m_b[i] = float(e.b);
    }
    m_cells = std::make_unique<std::atomic<CellWord>[]>(kCells);
}

CellTable::~CellTable() {
    for (int i = 0; i < kCells; ++i) {
        const CellWord w = m_cells[i].load(std::memory_order_relaxed);
        if (w && !IsSingle(w)) delete[] ListOf(w);
    }
}

CellWord CellTable::Build(int cell) {
    int lo[3] = {(cell >> (2 * kAxisBits)) << kCellBits, ((cell >> kAxisBits) & kAxisMask) << kCellBits,
                 (cell & kAxisMask) << kCellBits};
    int hi[3] = {lo[0] + (1 << kCellBits) - 1, lo[1] + (1 << kCellBits) - 1, lo[2] + (1 << kCellBits) - 1};
    // Every entry's nearest and farthest squared distance to the cell, four
    // entries at a time (the padding repeats the first entry, which changes
    // no bound).
    alignas(16) float minDist[256];
    V4 least = Splat(float(INT_MAX));
    const V4 lo0 = Splat(float(lo[0])), lo1 = Splat(float(lo[1])), lo2 = Splat(float(lo[2]));
    const V4 hi0 = Splat(float(hi[0])), hi1 = Splat(float(hi[1])), hi2 = Splat(float(hi[2]));
    const int blocks = (m_nEntries + 3) / 4;
    for (int k = 0; k < blocks; ++k) {
        V4 r, g, b;
        std::memcpy(&r, m_r + 4 * k, sizeof r);
        std::memcpy(&g, m_g + 4 * k, sizeof g);
        std::memcpy(&b, m_b + 4 * k, sizeof b);
        const V4 near = SqV(OutsideV(r, lo0, hi0)) + SqV(OutsideV(g, lo1, hi1)) + SqV(OutsideV(b, lo2, hi2));
        const V4 far = SqV(MaxV(r - lo0, hi0 - r)) + SqV(MaxV(g - lo1, hi1 - g)) + SqV(MaxV(b - lo2, hi2 - b));
        std::memcpy(minDist + 4 * k, &near, sizeof near);
        least = MinV(least, far);
    }
    float bound = least[0];
    for (int k = 1; k < 4; ++k) bound = std::min(bound, least[k]);
    // The entries within the bound, counted four at a time (a lane's mask is
    // -1 where it holds; the padding lanes are left out below).
    const V4 bounds = Splat(bound);
    V4Mask within{};
    for (int k = 0; k < blocks; ++k) {
        V4 d;
        std::memcpy(&d, minDist + 4 * k, sizeof d);
        within += d <= bounds;
    }
    int count = -(within[0] + within[1] + within[2] + within[3]);
    for (int i = m_nEntries; i < 4 * blocks; ++i) count -= minDist[i] <= bound;
    CellWord word;
    std::unique_ptr<Entry[]> list;
    if (count == 1) {
        int i = 0;
        while (minDist[i] > bound) ++i;
        word = CellWord(m_table[i].index) << 1 | 1;
    } else {
        const int kept = count > kMaxCandidates ? 0 : count;
        list = std::make_unique<Entry[]>(size_t(kept) + 1);
        list[0].r = uint8_t(kept);
        for (int i = 0, k = 1; i < m_nEntries && kept; ++i)
            if (minDist[i] <= bound) list[k++] = m_table[i];
        word = reinterpret_cast<CellWord>(list.get());
    }
    CellWord published = 0;
    if (m_cells[cell].compare_exchange_strong(published, word, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
        static_cast<void>(list.release());
        return word;
    }
    return published;
}

uint8_t CellTable::Find(uint8_t r, uint8_t g, uint8_t b) {
    const int cell = (r >> kCellBits) << (2 * kAxisBits) | (g >> kCellBits) << kAxisBits | (b >> kCellBits);
    CellWord word = m_cells[cell].load(std::memory_order_acquire);
    if (!word) word = Build(cell);
    if (IsSingle(word)) return uint8_t(word >> 1);
    const Entry* list = ListOf(word);
    const int kept = list[0].r;
    const Entry* c = kept ? list + 1 : m_table;
    const int n = kept ? kept : m_nEntries;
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

// The cells of the tables asked for last, kept for the next objects made for
// the same tables: the save's workers reduce to the export palette, and
// frames of one run to the same table of their own, several tables at once.
constexpr int kKeptCellTables = 8;

std::shared_ptr<CellTable> SharedCells(const RGBQUAD* table, int entries) {
    static std::mutex mutex;
    static std::shared_ptr<CellTable> kept[kKeptCellTables];
    static int next = 0;
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::shared_ptr<CellTable>& k : kept)
        if (k && k->Same(table, entries)) return k;
    std::shared_ptr<CellTable>& slot = kept[next];
    next = (next + 1) % kKeptCellTables;
    slot = std::make_shared<CellTable>(table, entries);
    return slot;
}

}  // namespace

// The per-object part: the colours met before and the last colour mapped.
struct CNearestColor::Impl {
    std::shared_ptr<CellTable> cells;
    int entries = 0;
    uint32_t lastKey = UINT32_MAX;
    uint8_t lastIndex = 0;
    // Colours met before: slot hash(rgb) holds rgb << 8 | its index
    // (kNoColour when empty; a colour whose entry would read kNoColour is
    // simply never found there and searched again).
    std::vector<uint32_t> seen;

    uint8_t Find(uint8_t r, uint8_t g, uint8_t b) { return cells->Find(r, g, b); }
};

CNearestColor::CNearestColor(const RGBQUAD* table, int entries) : m(std::make_unique<Impl>()) {
    entries = table ? std::clamp(entries, 0, 256) : 0;
    if (entries == 0) return;
    m->cells = SharedCells(table, entries);
    m->entries = m->cells->Entries();
    m->seen.assign(size_t(1) << kSeenBits, kNoColour);
}

CNearestColor::~CNearestColor() = default;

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

// The row forms: each pixel's colour as 0xRRGGBB from keyAt(i); a pixel of
// the colour before it takes its index again, others the cache's or a search.
template <class KeyAt>
void CNearestColor::MapKeys(int n, uint8_t* out, KeyAt keyAt) {
    Impl& im = *m;
    if (im.entries == 0) {
        std::fill(out, out + std::max(n, 0), uint8_t(0));
        return;
    }
    uint32_t lastKey = im.lastKey;
    uint8_t lastIndex = im.lastIndex;
    uint32_t* const seen = im.seen.data();
    for (int i = 0; i < n; ++i) {
        const uint32_t key = keyAt(i);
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

void CNearestColor::MapRow(const uint32_t* colors, int n, uint8_t* out) {
    MapKeys(n, out, [colors](int i) { return colors[i] & 0xFFFFFFu; });
}

void CNearestColor::MapBgrRow(const uint8_t* bgr, int n, uint8_t* out) {
    if (n <= 0) return;
    // Four bytes read at a time (blue, green, red and the next pixel's
    // blue, little-endian), so the last pixel is read on its own.
    MapKeys(n - 1, out, [bgr](int i) {
        uint32_t v;
        std::memcpy(&v, bgr + 3 * size_t(i), 4);
        return v & 0xFFFFFFu;
    });
    const uint8_t* last = bgr + 3 * size_t(n - 1);
    const uint32_t key = uint32_t(last[2]) << 16 | uint32_t(last[1]) << 8 | last[0];
    MapKeys(1, out + (n - 1), [key](int) { return key; });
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
