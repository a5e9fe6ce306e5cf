#include "export/quality/clippalette.h"

#include <algorithm>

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

CClipPalette::CClipPalette(int colors) {
    m_attr = liq_attr_create();
    if (!m_attr) return;
    liq_set_max_colors(m_attr, std::clamp(colors, 2, 256));
    m_hist = liq_histogram_create(m_attr);
}

CClipPalette::~CClipPalette() {
    if (m_hist) liq_histogram_destroy(m_hist);
    if (m_attr) liq_attr_destroy(m_attr);
}

bool CClipPalette::AddFrame(const uint8_t* rgba, int w, int h) {
    if (!m_hist || !rgba || w <= 0 || h <= 0) return false;
    liq_image* img = liq_image_create_rgba(m_attr, rgba, w, h, 0);
    if (!img) return false;
    const bool ok = liq_histogram_add_image(m_hist, m_attr, img) == LIQ_OK;
    liq_image_destroy(img);
    if (ok) ++m_nFrames;
    return ok;
}

bool CClipPalette::Build(Palette& table, int& count) {
    if (!m_hist || m_nFrames == 0) return false;
    liq_result* res = nullptr;
    if (liq_histogram_quantize(m_hist, m_attr, &res) != LIQ_OK || !res) return false;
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
