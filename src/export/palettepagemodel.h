// What the palette page of the settings dialog does, without a window: the
// base palette and the preview table with the offsets applied, the preview
// bitmap reduced to the base palette, the offset scroll bars, the three
// palette buttons and the background and transparent colour choices. The Qt
// page (export/ui/palettepage) shows this state and forwards its events here.
#pragma once

#include <cstdint>
#include <string>

#include "export/exportsettings.h"
#include "platform/bitmap.h"

namespace zent {

// Scroll bars of the page: their order is also the order offsets are applied.
enum OffsetChannel { kChannelRed = 0, kChannelGreen = 1, kChannelBlue = 2 };

constexpr int kOffsetMin = -255;
constexpr int kOffsetMax = 255;
constexpr int kOffsetPage = 16;

// Bits of m_nGifFlags the page uses.
constexpr int32_t kGifFlagTransparent = 0x01;
constexpr int32_t kGifDisposalMask = 0x1C;        // bits 2-4: disposal method
constexpr int32_t kGifDisposalBackground = 0x08;  // disposal method 2

// New position of an offset scroll bar for a scroll code (SB_...) at the
// current position; thumb is the 16-bit thumb position, read as signed. The
// result is clamped to -255..255.
int OffsetScrollPosition(int code, int pos, int thumb);

class CPalettePageModel {
public:
    // Copies of the settings.
    int32_t m_nGifFlags = 0;
    int32_t m_nTransparentIndex = 0;
    int32_t m_nBackgroundIndex = 0;
    uint32_t m_dwEffectFlags = kPaletteStandard;
    Palette m_aPalette{};  // base palette: offsets not folded in
    int32_t m_nOffsetB = 0, m_nOffsetG = 0, m_nOffsetR = 0;
    int m_nOptimalParam = 2;

    // Copies the page's values in; the source frame is borrowed and must
    // outlive the model.
    void CopyIn(const SettingsDialogData& data);
    // Copies the page's values out (all it was given but the frame count and
    // the source frame).
    void CopyOut(SettingsDialogData& data) const;

    // Page start: the preview bitmap (the table of the palette kind, reduced
    // source), the scroll bars at the offsets, the offsets applied, the
    // preview size for an area of areaWidth x areaHeight (client extents),
    // the optimal parameter at 2.
    void Start(int areaWidth, int areaHeight);
    // The same start for a caller that shows no page (zent-export): every
    // value Start gives, without reducing the source into a preview bitmap.
    // Preview() stays empty; the buttons work on the source frame as before.
    void StartWithoutPreview();

    // A scroll message from an offset scroll bar.
    void OnOffsetScroll(OffsetChannel channel, int code, int thumb);
    // Takes every scroll position that differs from its offset (all of them
    // when forced) and rewrites the preview table.
    void ApplyOffsets(bool force);
    // The slider moved.
    void OnOptimalParam(int position) { m_nOptimalParam = position; }

    void OnStandard();
    void OnBlackWhite();
    void OnOptimal();

    // The colour picker's answer after OK.
    void OnBackgroundChosen(bool chosen, int index);
    void OnTransparentChosen(bool chosen, int index);
    bool BackgroundChosen() const { return (m_nGifFlags & kGifDisposalBackground) != 0; }
    bool TransparentChosen() const { return (m_nGifFlags & kGifFlagTransparent) != 0; }

    uint32_t PaletteKind() const { return m_dwEffectFlags & kPaletteKindMask; }
    int ScrollPos(OffsetChannel c) const { return m_nScrollPos[c]; }
    int32_t Offset(OffsetChannel c) const;
    // What the read-only edit of a channel shows.
    std::string OffsetText(OffsetChannel c) const { return std::to_string(Offset(c)); }

    // The preview header block: its table is the base palette with the
    // offsets applied (the colour picker shows it too).
    const FormatBlock& PreviewFormat() const { return m_previewFormat; }
    // The preview bitmap (8 bits; its own table is the one it is drawn with).
    const Dib& Preview() const { return m_preview; }
    int PreviewWidth() const { return m_nPreviewWidth; }
    int PreviewHeight() const { return m_nPreviewHeight; }
    // Swatch colours as 0xFFRRGGBB: the preview table's entry when the colour
    // is chosen, light grey otherwise.
    uint32_t BackgroundSwatch() const;
    uint32_t TransparentSwatch() const;

private:
    int32_t& OffsetRef(OffsetChannel c);
    void SetFixedKind(uint32_t kind);
    void ResetOffsets();
    void StartValues(bool preview);
    void Reduce();
    uint32_t Swatch(bool chosen, int32_t index) const;

    const Dib* m_pSource = nullptr;
    FormatBlock m_previewFormat{};
    Dib m_preview;
    int m_nScrollPos[3] = {0, 0, 0};
    int m_nPreviewWidth = 0, m_nPreviewHeight = 0;
};

}  // namespace zent
