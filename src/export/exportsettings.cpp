/*
 * Carries a document's export settings to a dialog and back. EditExportSettings fills a
 * SettingsDialogData from the document, passes it to the installed service and stores it back only
 * when the service answers true. The service is one process-wide function object that
 * SetSettingsDialogService swaps. Two helpers work out picture sizes: one completes a requested
 * width or height, the other reads the document's own frame size.
 */
#include "export/exportsettings.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zent {

namespace {
// Built on first use and returned by reference, so the setter can replace it in place.
SettingsDialogService& Service() {
    static SettingsDialogService s;
    return s;
}

// Copies the document's source frame into an owned bitmap. A header that does
// not describe an uncompressed picture, or a buffer missing, leaves it empty.
void TakeSourceFrame(const CDocumentBase& doc, Dib& out) {
    out.Reset();
    FormatBlock fmt;
    const uint8_t* bits = doc.GetSourceFrame(fmt);
    if (!bits) return;
    // The copy is bounded by both the source's size and the new bitmap's, so neither buffer is
    // overrun if they differ.
    size_t have = fmt.hdr.biSizeImage;
    if (!out.Create(fmt)) return;
    std::memcpy(out.Bits(), bits, std::min(have, out.SizeBytes()));
}
}  // namespace

SettingsDialogService SetSettingsDialogService(SettingsDialogService service) {
    return std::exchange(Service(), std::move(service));
}

void PrepareSettingsData(CDocumentBase& doc, SettingsDialogData& data) {
    TakeSourceFrame(doc, data.m_source);
    // This must run before the copies below: they then pick up the new palette and the palette
    // kind, which is held in m_dwEffectFlags.
    if (!data.m_source.IsNull() && data.m_source.BitCount() <= 8) {
        std::memcpy(doc.m_aPalette.data(), data.m_source.Format().colors, sizeof doc.m_aPalette);
        doc.SetPaletteKind(kPaletteOptimal);
    }
    data.m_nGifFlags = doc.m_nGifFlags;
    data.m_nTransparentIndex = doc.m_nTransparentIndex;
    data.m_nBackgroundIndex = doc.m_nBackgroundIndex;
    data.m_nDelay = doc.m_nDelay;
    data.m_bNoLoop = doc.m_bNoLoop;
    data.m_nStartFrame = doc.m_nStartFrame;
    data.m_nEndFrame = doc.m_nEndFrame;
    data.m_nFrameRange = doc.m_nFrameRange;
    data.m_dwEffectFlags = doc.m_dwEffectFlags;
    data.m_nOffsetB = doc.m_nOffsetB;
    data.m_nOffsetG = doc.m_nOffsetG;
    data.m_nOffsetR = doc.m_nOffsetR;
    data.m_bClipPalette = doc.m_bClipPalette;
    data.m_bDither = doc.m_bDither;
    data.m_bOptimize = doc.m_bOptimize;
    data.m_bSmooth = doc.m_bSmooth;
    data.m_nQuality = doc.m_nQuality;
    data.m_nFpsMilli = doc.m_nFpsMilli;
    data.m_nFromMs = doc.m_nFromMs;
    data.m_nToMs = doc.m_nToMs;
    data.m_nOutWidth = doc.m_nOutWidth;
    data.m_nOutHeight = doc.m_nOutHeight;
    data.m_nFrameCount = doc.m_nFrameCount;
    data.m_aPalette = doc.m_aPalette;
}

void CommitSettingsData(const SettingsDialogData& data, CDocumentBase& doc) {
    doc.m_nGifFlags = data.m_nGifFlags;
    doc.m_nTransparentIndex = data.m_nTransparentIndex;
    doc.m_nBackgroundIndex = data.m_nBackgroundIndex;
    doc.m_nDelay = data.m_nDelay;
    doc.m_bNoLoop = data.m_bNoLoop;
    doc.m_nStartFrame = data.m_nStartFrame;
    doc.m_nEndFrame = data.m_nEndFrame;
    doc.m_nFrameRange = data.m_nFrameRange;
    doc.m_dwEffectFlags = data.m_dwEffectFlags;
    doc.m_nOffsetB = data.m_nOffsetB;
    doc.m_nOffsetG = data.m_nOffsetG;
    doc.m_nOffsetR = data.m_nOffsetR;
    doc.m_bClipPalette = data.m_bClipPalette;
    doc.m_bDither = data.m_bDither;
    doc.m_bOptimize = data.m_bOptimize;
    doc.m_bSmooth = data.m_bSmooth;
    // From here the numbers are forced into range, while the fields above are stored as given.
    // Zero passes through, since it means "not chosen" for the times and sizes.
    doc.m_nQuality = std::clamp(data.m_nQuality, 0, 100);
    doc.m_nFpsMilli = std::max(data.m_nFpsMilli, 0);
    doc.m_nFromMs = std::max(data.m_nFromMs, 0);
    doc.m_nToMs = std::max(data.m_nToMs, 0);
    doc.m_nOutWidth = std::clamp(data.m_nOutWidth, 0, kMaxExportSide);
    doc.m_nOutHeight = std::clamp(data.m_nOutHeight, 0, kMaxExportSide);
    doc.m_aPalette = data.m_aPalette;
}

bool ScaledExportSize(int width, int height, int frameW, int frameH, int& w, int& h) {
    if (width <= 0 && height <= 0) return false;
    // Scales the given side by a / b, adding b / 2 to round to nearest: width 100 for a 300 x 200
    // frame gives (100 * 200 + 150) / 300 = 67. The product is 64-bit so large sides cannot
    // overflow it. Without a usable frame side the result is a square.
    const auto other = [](int given, int a, int b) {
        return b > 0 ? int(std::clamp<int64_t>((int64_t(given) * a + b / 2) / b, 1, kMaxExportSide)) : given;
    };
    // A side that was asked for is passed on unclamped; only the derived one is limited.
    w = width > 0 ? width : other(height, frameW, frameH);
    h = height > 0 ? height : other(width, frameH, frameW);
    return true;
}

void DocumentFrameSize(const CDocumentBase& doc, int& w, int& h) {
    w = h = 0;
    if (const auto screen = doc.Screen()) {
        w = screen->width;
        h = screen->height;
    } else if (doc.m_hFormat) {
        w = doc.m_hFormat->hdr.biWidth;
        h = doc.FrameHeight();
    }
}

void EditExportSettings(CDocumentBase& doc, Canvas*, const RECT&) {
    SettingsDialogData data;
    PrepareSettingsData(doc, data);
    // An empty service must be tested first, because calling an empty std::function throws.
    if (Service() && Service()(data)) CommitSettingsData(data, doc);
}

}  // namespace zent
