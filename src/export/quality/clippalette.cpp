#include "export/quality/clippalette.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libimagequant.h>
}

namespace zent {

bool InClipPaletteSample(int i, int n) {
    if (i < 0 || i >= n) return false;
    if (n <= kClipPaletteSample) return true;
    // Frame i is taken when it is the first whose share of the sample reaches
    // the next whole step: kClipPaletteSample frames spread over the range.
    return (int64_t(i + 1) * kClipPaletteSample) / n > (int64_t(i) * kClipPaletteSample) / n;
}

namespace {

// libimagequant runs its loops on OpenMP threads. The quantiser is asked for
// one thread on the calling thread while it works: over at most 32768
// colours the threads gain nothing, on a busy machine they spin at every
// barrier (a third of the save's CPU time, measured), and sums made in one
// order give the same palette on every machine. libgomp is loaded with
// libimagequant, so its entry points are looked up rather than linked.
class COneOmpThread {
public:
    COneOmpThread() {
        m_set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
        if (!m_set || !get) return;
        m_previous = get();
        m_set(1);
    }
    ~COneOmpThread() {
        if (m_set && m_previous > 0) m_set(m_previous);
    }

private:
    void (*m_set)(int) = nullptr;
    int m_previous = 0;
};

constexpr int kCellBits = 5;
constexpr size_t kCells = size_t(1) << (3 * kCellBits);
inline size_t CellOf(const uint8_t* p) {
    constexpr int s = 8 - kCellBits;
    return size_t(p[0] >> s) << (2 * kCellBits) | size_t(p[1] >> s) << kCellBits | size_t(p[2] >> s);
}

constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr size_t kExactSlots = kExactColours * 2;  // at most half full
inline size_t SlotOf(uint32_t rgb) { return size_t((rgb * 0x9E3779B1u) >> 16) & (kExactSlots - 1); }
}  // namespace

void CClipPalette::AddExact(uint32_t rgb, uint64_t count) {
    size_t i = SlotOf(rgb);
    while (m_exactKey[i] != kEmpty && m_exactKey[i] != rgb) i = (i + 1) & (kExactSlots - 1);
    if (m_exactKey[i] == kEmpty) {
        if (m_nExact == kExactColours) {
            // Too many colours: the cells alone stand for them from now on.
            m_bExact = false;
            std::vector<uint32_t>().swap(m_exactKey);
            std::vector<uint64_t>().swap(m_exactCount);
            return;
        }
        m_exactKey[i] = rgb;
        ++m_nExact;
    }
    m_exactCount[i] += count;
}

bool QuantizeFrame(const uint8_t* rgba, int w, int h, int colors, int speed, Palette& table, int& count) {
    if (!rgba || w <= 0 || h <= 0) return false;
    liq_attr* attr = liq_attr_create();
    if (!attr) return false;
    liq_set_max_colors(attr, std::clamp(colors, 2, 256));
    liq_set_speed(attr, std::clamp(speed, 1, 10));
    COneOmpThread oneThread;
    liq_image* image = liq_image_create_rgba(attr, rgba, w, h, 0);
    liq_result* res = nullptr;
    const bool ok = image && liq_image_quantize(image, attr, &res) == LIQ_OK && res;
    if (ok) {
        const liq_palette* pal = liq_get_palette(res);
        count = std::min<int>(int(pal->count), 256);
        table.fill(RGBQUAD{});
        for (int i = 0; i < count; ++i)
            table[size_t(i)] = RGBQUAD{pal->entries[i].b, pal->entries[i].g, pal->entries[i].r, 0};
        liq_result_destroy(res);
    }
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok && count > 0;
}

CClipPalette::CClipPalette(int colors)
    : m_cells(kCells), m_exactKey(kExactSlots, kEmpty), m_exactCount(kExactSlots, 0) {
    m_attr = liq_attr_create();
    if (!m_attr) return;
    m_nColors = std::clamp(colors, 2, 256);
    liq_set_max_colors(m_attr, m_nColors);
    // Speed 7 of 10: of the first pass's time, the quantiser took 1.5 s at
    // the default 4 on a 100-frame 320 x 240 clip, 0.3 s at 7, for 0.3 dB.
    liq_set_speed(m_attr, 7);
}

CClipPalette::~CClipPalette() {
    if (m_attr) liq_attr_destroy(m_attr);
}

bool CClipPalette::AddFrame(const uint8_t* rgba, int w, int h) {
    if (!m_attr || !rgba || w <= 0 || h <= 0) return false;
    const size_t n = size_t(w) * size_t(h);
    // Runs of one colour are counted once in the exact table.
    uint32_t run = kEmpty;
    uint64_t runLength = 0;
    for (size_t i = 0; i < n; ++i, rgba += 4) {
        Cell& c = m_cells[CellOf(rgba)];
        c.r += rgba[0];
        c.g += rgba[1];
        c.b += rgba[2];
        ++c.n;
        if (!m_bExact) continue;
        const uint32_t rgb = uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
        if (rgb == run) {
            ++runLength;
            continue;
        }
        if (runLength) AddExact(run, runLength);
        run = rgb;
        runLength = 1;
    }
    if (m_bExact && runLength) AddExact(run, runLength);
    ++m_nFrames;
    return true;
}

void CountFrameColours(const uint8_t* rgba, int w, int h, CFrameColours& out) {
    out.rgb.clear();
    out.count.clear();
    if (!rgba || w <= 0 || h <= 0) return;
    const size_t n = size_t(w) * size_t(h);
    size_t slots = 1024;
    while (slots < 2 * n && slots < (size_t(1) << 25)) slots *= 2;  // at most 2^24 colours
    if (out.table.size() != slots) out.table.assign(slots, 0);
    const size_t mask = slots - 1;
    out.used.clear();
    uint32_t last = kEmpty;
    size_t lastEntry = 0;
    for (size_t i = 0; i < n; ++i, rgba += 4) {
        const uint32_t rgb = uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
        if (rgb == last) {
            ++out.count[lastEntry];
            continue;
        }
        size_t slot = size_t((rgb * 0x9E3779B1u) >> 7) & mask;
        while (out.table[slot] != 0 && out.rgb[out.table[slot] - 1] != rgb) slot = (slot + 1) & mask;
        if (out.table[slot] == 0) {
            out.rgb.push_back(rgb);
            out.count.push_back(0);
            out.table[slot] = uint32_t(out.rgb.size());
            out.used.push_back(uint32_t(slot));
        }
        last = rgb;
        lastEntry = out.table[slot] - 1;
        ++out.count[lastEntry];
    }
    for (uint32_t slot : out.used) out.table[slot] = 0;
}

bool CClipPalette::AddColours(const CFrameColours& colours) {
    if (!m_attr || colours.rgb.empty() || colours.rgb.size() != colours.count.size()) return false;
    // As AddFrame: the cells' sums, and the exact colours in the order they
    // first appeared, so the table (and the palette) come out the same.
    for (size_t i = 0; i < colours.rgb.size(); ++i) {
        const uint32_t rgb = colours.rgb[i];
        const uint64_t k = colours.count[i];
        const uint8_t p[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
        Cell& c = m_cells[CellOf(p)];
        c.r += p[0] * k;
        c.g += p[1] * k;
        c.b += p[2] * k;
        c.n += k;
        if (m_bExact) AddExact(rgb, k);
    }
    ++m_nFrames;
    return true;
}

bool CClipPalette::Build(Palette& table, int& count) {
    if (!m_attr || m_nFrames == 0) return false;
    // Each cell's mean colour, weighted by how often its colours appeared
    // (scaled down so the largest count fits the quantiser's field).
    uint64_t largest = 0;
    for (const Cell& c : m_cells) largest = std::max(largest, c.n);
    const uint64_t scale = largest / 0x40000000u + 1;
    std::vector<liq_histogram_entry> entries;
    if (m_bExact) {
        for (size_t i = 0; i < m_exactKey.size(); ++i) {
            if (m_exactKey[i] == kEmpty) continue;
            const uint32_t rgb = m_exactKey[i];
            liq_histogram_entry e;
            e.color = liq_color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
            e.count = unsigned(std::max<uint64_t>(m_exactCount[i] / scale, 1));
            entries.push_back(e);
        }
    } else {
        for (const Cell& c : m_cells) {
            if (!c.n) continue;
            liq_histogram_entry e;
            e.color = liq_color{uint8_t((c.r + c.n / 2) / c.n), uint8_t((c.g + c.n / 2) / c.n),
                                uint8_t((c.b + c.n / 2) / c.n), 255};
            e.count = unsigned(std::max<uint64_t>(c.n / scale, 1));
            entries.push_back(e);
        }
    }
    liq_histogram* hist = liq_histogram_create(m_attr);
    if (!hist) return false;
    COneOmpThread oneThread;
    liq_result* res = nullptr;
    const bool ok = liq_histogram_add_colors(hist, m_attr, entries.data(), int(entries.size()), 0) == LIQ_OK &&
                    liq_histogram_quantize(hist, m_attr, &res) == LIQ_OK && res;
    liq_histogram_destroy(hist);
    if (!ok) return false;
    const liq_palette* pal = liq_get_palette(res);
    const int n = std::min<int>(int(pal->count), 256);
    table.fill(RGBQUAD{});
    for (int i = 0; i < n; ++i) {
        table[size_t(i)].rgbRed = pal->entries[i].r;
        table[size_t(i)].rgbGreen = pal->entries[i].g;
        table[size_t(i)].rgbBlue = pal->entries[i].b;
    }
    count = n;
    liq_result_destroy(res);
    return n > 0;
}

}  // namespace zent
