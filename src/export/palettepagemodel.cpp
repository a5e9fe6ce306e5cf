/*
 * Holds the working state of a palette settings page: a copy of the dialog's palette, colour
 * offsets and GIF flags, and an 8-bit preview of the source frame. CopyIn has to come first, then
 * Start or StartWithoutPreview; the handlers then change the copy, and CopyOut hands it back. Two
 * tables run side by side: m_aPalette holds the base colours, and m_previewFormat holds the same
 * colours with the offsets added. Choosing a palette kind makes the preview table the new base and
 * zeroes the offsets, while scrolling changes only the preview table.
 */
#include "export/palettepagemodel.h"

#include <algorithm>
#include <cstring>

#include "export/palette.h"
#include "platform/prompt.h"
#include "platform/stretch.h"
#include "res/resource.h"

namespace zent {

int OffsetScrollPosition(int code, int pos, int thumb) {
    switch (code) {
    case id::SB_LINELEFT: pos -= 1; break;
    case id::SB_LINERIGHT: pos += 1; break;
    case id::SB_PAGELEFT: pos -= kOffsetPage; break;
    case id::SB_PAGERIGHT: pos += kOffsetPage; break;
    case id::SB_THUMBPOSITION:
    // The thumb position is read as a signed 16-bit value, so negative positions survive: 0xFFF6
    // becomes -10.
    case id::SB_THUMBTRACK: pos = int16_t(uint16_t(thumb)); break;
    case id::SB_LEFT: pos = kOffsetMin; break;
    case id::SB_RIGHT: pos = kOffsetMax; break;
    default: break;
    }
    // An unknown code keeps the position, but it is still brought into range here.
    return std::clamp(pos, kOffsetMin, kOffsetMax);
}

void CPalettePageModel::CopyIn(const SettingsDialogData& d) {
    m_nGifFlags = d.m_nGifFlags;
    m_nTransparentIndex = d.m_nTransparentIndex;
    m_nBackgroundIndex = d.m_nBackgroundIndex;
    m_dwEffectFlags = d.m_dwEffectFlags;
    m_aPalette = d.m_aPalette;
    m_nOffsetB = d.m_nOffsetB;
    m_nOffsetG = d.m_nOffsetG;
    m_nOffsetR = d.m_nOffsetR;
    // Only the address is kept, so d must outlive every later use of the source by this model.
    m_pSource = &d.m_source;
}

void CPalettePageModel::CopyOut(SettingsDialogData& d) const {
    d.m_nGifFlags = m_nGifFlags;
    d.m_nTransparentIndex = m_nTransparentIndex;
    d.m_nBackgroundIndex = m_nBackgroundIndex;
    d.m_dwEffectFlags = m_dwEffectFlags;
    d.m_aPalette = m_aPalette;
    d.m_nOffsetB = m_nOffsetB;
    d.m_nOffsetG = m_nOffsetG;
    d.m_nOffsetR = m_nOffsetR;
}

void CPalettePageModel::StartWithoutPreview() {
    StartValues(false);
    m_nPreviewWidth = m_nPreviewHeight = 0;
}

void CPalettePageModel::StartValues(bool preview) {
    // The preview header: the source's, at 8 bits, followed by the base
    // palette replaced by the kind's fixed palette where it has one.
    m_previewFormat = FormatBlock{};
    if (m_pSource && !m_pSource->IsNull()) m_previewFormat.hdr = m_pSource->Header();
    BITMAPINFOHEADER& h = m_previewFormat.hdr;
    h.biBitCount = 8;
    // Zero means the full 256 colours at 8 bits, whatever count the source header gave.
    h.biClrUsed = 0;
    h.biSizeImage = uint32_t(DibImageSize(8, h.biWidth, h.biHeight));
    std::memcpy(m_previewFormat.colors, m_aPalette.data(), sizeof m_previewFormat.colors);
    FillKindPalette(PaletteKind(), m_previewFormat.colors);
    std::memcpy(m_aPalette.data(), m_previewFormat.colors, sizeof m_previewFormat.colors);
    m_preview.Reset();
    // The pixels are matched to the base colours before any offset is applied. Offsets later
    // recolour the table entries and leave the pixel indices alone.
    if (preview && m_pSource && !m_pSource->IsNull() && m_preview.Create(m_previewFormat)) Reduce();

    m_nScrollPos[kChannelRed] = std::clamp(m_nOffsetR, kOffsetMin, kOffsetMax);
    m_nScrollPos[kChannelGreen] = std::clamp(m_nOffsetG, kOffsetMin, kOffsetMax);
    m_nScrollPos[kChannelBlue] = std::clamp(m_nOffsetB, kOffsetMin, kOffsetMax);
    // Forced, because the preview table holds plain base colours so far, and an offset that
    // already equals its scroll position would otherwise be skipped. This also stores the clamped
    // positions back as the offsets.
    ApplyOffsets(true);
    m_nOptimalParam = 2;
}

void CPalettePageModel::Start(int areaWidth, int areaHeight) {
    StartValues(true);
    int w = m_preview.IsNull() ? 0 : m_preview.Width();
    int hgt = m_preview.IsNull() ? 0 : m_preview.Height();
    if (w <= areaWidth && hgt <= areaHeight) {
        m_nPreviewWidth = w;
        m_nPreviewHeight = hgt;
    } else {
        // The smaller ratio keeps the proportions and fits both sides: 400 x 200 in an area of 200
        // x 200 gives 0.5, so 200 x 100.
        double r = std::min(double(areaWidth) / w, double(areaHeight) / hgt);
        m_nPreviewWidth = int(w * r);
        m_nPreviewHeight = int(hgt * r);
    }
}

int32_t& CPalettePageModel::OffsetRef(OffsetChannel c) {
    return c == kChannelRed ? m_nOffsetR : c == kChannelGreen ? m_nOffsetG : m_nOffsetB;
}

int32_t CPalettePageModel::Offset(OffsetChannel c) const {
    return c == kChannelRed ? m_nOffsetR : c == kChannelGreen ? m_nOffsetG : m_nOffsetB;
}

void CPalettePageModel::OnOffsetScroll(OffsetChannel channel, int code, int thumb) {
    m_nScrollPos[channel] = OffsetScrollPosition(code, m_nScrollPos[channel], thumb);
    ApplyOffsets(false);
}

void CPalettePageModel::ApplyOffsets(bool force) {
    for (int c = kChannelRed; c <= kChannelBlue; ++c) {
        auto ch = OffsetChannel(c);
        int32_t& offset = OffsetRef(ch);
        if (!force && m_nScrollPos[c] == offset) continue;
        offset = m_nScrollPos[c];
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD& base = m_aPalette[i];
            RGBQUAD& out = m_previewFormat.colors[i];
            // Computed from the base colour, not from the last result, so clamping loses nothing:
            // base 250 with +10 shows 255, and going back to 0 gives 250 again.
            if (ch == kChannelRed) out.rgbRed = uint8_t(std::clamp(base.rgbRed + offset, 0, 255));
            if (ch == kChannelGreen) out.rgbGreen = uint8_t(std::clamp(base.rgbGreen + offset, 0, 255));
            if (ch == kChannelBlue) out.rgbBlue = uint8_t(std::clamp(base.rgbBlue + offset, 0, 255));
        }
    }
    if (!m_preview.IsNull())
        std::memcpy(m_preview.Format().colors, m_previewFormat.colors, sizeof m_previewFormat.colors);
}

// Leaves both colour tables alone, so callers must see to it that base and preview table end up
// equal.
void CPalettePageModel::ResetOffsets() {
    m_nOffsetR = m_nOffsetG = m_nOffsetB = 0;
    m_nScrollPos[0] = m_nScrollPos[1] = m_nScrollPos[2] = 0;
}

// The preview's pixels are the source reduced to the preview's own table.
void CPalettePageModel::Reduce() {
    if (m_preview.IsNull() || !m_pSource || m_pSource->IsNull()) return;
    StretchToDib(m_pSource->Format(), m_pSource->Bits(), m_pSource->SizeBytes(), m_preview);
}

void CPalettePageModel::SetFixedKind(uint32_t kind) {
    BusyScope busy;
    m_dwEffectFlags = (m_dwEffectFlags & ~kPaletteKindMask) | kind;
    ResetOffsets();
    FillKindPalette(kind, m_previewFormat.colors);
    // The preview bitmap has its own copy of the table, and Reduce matches pixels against that
    // copy, so it must be updated first.
    if (!m_preview.IsNull())
        std::memcpy(m_preview.Format().colors, m_previewFormat.colors, sizeof m_previewFormat.colors);
    std::memcpy(m_aPalette.data(), m_previewFormat.colors, sizeof m_previewFormat.colors);
    Reduce();
}

void CPalettePageModel::OnStandard() { SetFixedKind(kPaletteStandard); }
void CPalettePageModel::OnBlackWhite() { SetFixedKind(kPaletteBlackWhite); }

void CPalettePageModel::OnOptimal() {
    m_dwEffectFlags = (m_dwEffectFlags & ~kPaletteKindMask) | kPaletteOptimal;
    {
        BusyScope busy;
        // Starts from the preview table: the base palette with the offsets.
        // Without a source frame the table stays as it is.
        if (m_pSource && !m_pSource->IsNull())
            BuildOptimalPalette(m_pSource->Format(), m_pSource->Bits(), m_pSource->SizeBytes(),
                                m_nOptimalParam, m_previewFormat.colors);
        if (!m_preview.IsNull())
            std::memcpy(m_preview.Format().colors, m_previewFormat.colors, sizeof m_previewFormat.colors);
        Reduce();
        // The offsets are now part of the base, which is why they are zeroed afterwards: base 100
        // with +20 started as 120, and keeping the +20 would add it a second time.
        std::memcpy(m_aPalette.data(), m_previewFormat.colors, sizeof m_previewFormat.colors);
    }
    ResetOffsets();
}

void CPalettePageModel::OnBackgroundChosen(bool chosen, int index) {
    m_nBackgroundIndex = index;
    // Clears the whole disposal field, so when the background is not chosen any other disposal
    // value is dropped too. The index is stored either way.
    m_nGifFlags &= ~kGifDisposalMask;
    if (chosen) m_nGifFlags |= kGifDisposalBackground;
}

void CPalettePageModel::OnTransparentChosen(bool chosen, int index) {
    m_nTransparentIndex = index;
    m_nGifFlags = (m_nGifFlags & ~kGifFlagTransparent) | (chosen ? kGifFlagTransparent : 0);
}

uint32_t CPalettePageModel::Swatch(bool chosen, int32_t index) const {
    // An index outside the table (only a damaged setting could hold one)
    // shows like no colour.
    if (!chosen || index < 0 || index > 255) return RgbToCanvas(192, 192, 192);
    // Taken from the preview table, so the swatch follows the offsets.
    const RGBQUAD& c = m_previewFormat.colors[index];
    return RgbToCanvas(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

uint32_t CPalettePageModel::BackgroundSwatch() const {
    return Swatch(BackgroundChosen(), m_nBackgroundIndex);
}
uint32_t CPalettePageModel::TransparentSwatch() const {
    return Swatch(TransparentChosen(), m_nTransparentIndex);
}

}  // namespace zent
