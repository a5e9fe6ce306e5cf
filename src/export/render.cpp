#include "export/render.h"

#include <algorithm>
#include <cstring>

#include "export/effects.h"
#include "platform/stretch.h"

namespace zent {

namespace {

void SetImageSize(BITMAPINFOHEADER& h, int w, int hgt) {
    h.biWidth = w;
    h.biHeight = hgt;
    h.biSizeImage = uint32_t(DibImageSize(h.biBitCount, w, hgt));
}

bool ValidTarget(int w, int h) { return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension; }

// Makes sure the export picture exists at the export header's size.
bool EnsureExportPicture(const FormatBlock& ex, Dib& pic) {
    const BITMAPINFOHEADER& h = ex.hdr;
    if (!pic.IsNull() && (pic.Width() != h.biWidth || pic.Height() != h.biHeight)) pic.Reset();
    if (pic.IsNull()) return pic.Create(ex);
    return true;
}

void ApplyExportEffects(FormatBlock& ex, Dib& pic, const ExportSettings& s, uint32_t flags, int glassSize) {
    ApplyColorOffsets(ex, s);
    ApplyGlass(ex.hdr, pic.Bits(), pic.SizeBytes(), flags, glassSize);
    ApplyInvert(ex, pic.Bits(), pic.SizeBytes(), flags, &pic);
}

// Glass and inversion on the display picture. Both work within bands of n
// rows counted from the top, so deep pictures are processed band by band
// while a band is still in the cache; the result is that of the two
// operations on the whole picture.
void ApplyViewEffects(CDocumentBase& doc) {
    FormatBlock& view = *doc.m_hViewFormat;
    Dib& pic = doc.m_hViewBitmap;
    const uint32_t flags = doc.m_dwEffectFlags;
    const int n = doc.m_nGlassSize;
    if (view.hdr.biBitCount <= 8 || n < 1 || pic.Height() != view.hdr.biHeight) {
        ApplyGlass(view.hdr, pic.Bits(), pic.SizeBytes(), flags, n);
        ApplyInvert(view, pic.Bits(), pic.SizeBytes(), flags, &pic);
        return;
    }
    if (!(flags & kEffectMask)) return;
    const size_t stride = pic.Stride();
    FormatBlock band;
    band.hdr = view.hdr;
    for (int top = pic.Height() - 1; top >= 0; top -= n) {
        const int rows = std::min(n, top + 1);
        uint8_t* bits = pic.Row(top - rows + 1);
        const size_t bytes = stride * size_t(rows);
        band.hdr.biHeight = rows;
        band.hdr.biSizeImage = uint32_t(bytes);
        ApplyGlass(band.hdr, bits, bytes, flags, n);
        ApplyInvert(band, bits, bytes, flags, nullptr);
    }
}

}  // namespace

Status OutputPictureFits(int64_t w, int64_t h, int bits, const std::string& path) {
    const uint64_t bytes = DibImageSize(bits, w, h);
    if (w <= kMaxDimension && h <= kMaxDimension && bytes <= kMaxImageBytes) return {};
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    const std::string limit = "at most " + std::to_string(kMaxImageBytes >> 20) + " MiB a picture and " +
                              std::to_string(kMaxDimension) + " pixels a side";
    return Status::Failure("the " + std::to_string(bits) + "-bit picture of " + size + " would take " +
                               std::to_string((bytes + (1u << 20) - 1) >> 20) +
                               " MiB, more than an output picture may have (" + limit + ")",
                           0, path);
}

// The export header: the source's 40-byte header as an 8-bit picture of the
// target size, followed by the export palette.
void FillExportHeader(FormatBlock& ex, const Palette& palette, const BITMAPINFOHEADER& src, int w, int h) {
    ex.hdr = src;
    ex.hdr.biSize = sizeof(BITMAPINFOHEADER);
    ex.hdr.biPlanes = 1;
    ex.hdr.biCompression = BI_RGB;
    ex.hdr.biBitCount = 8;
    ex.hdr.biClrUsed = 0;
    SetImageSize(ex.hdr, w, h);
    std::copy(palette.begin(), palette.end(), ex.colors);
}

const uint8_t* UsableSourcePicture(const FormatBlock& fmt, const uint8_t* bits) {
    if (!bits || !IsSupportedDib(fmt.hdr)) return nullptr;
    if (fmt.hdr.biSizeImage < DibImageSize(fmt.hdr.biBitCount, fmt.hdr.biWidth, fmt.hdr.biHeight))
        return nullptr;
    return bits;
}

const uint8_t* UsableSourceFrame(const CDocumentBase& doc, FormatBlock& fmt) {
    return UsableSourcePicture(fmt, doc.GetSourceFrame(fmt));
}

bool RenderView(CDocumentBase& doc, Canvas*, const RECT& rc) {
    const int w = RenderWidth(rc), h = RenderHeight(rc);
    if (!doc.m_hViewFormat || !ValidTarget(w, h)) return false;
    FormatBlock src;
    const uint8_t* bits = UsableSourceFrame(doc, src);
    if (!bits) return false;

    // A picture of another size or depth is rebuilt: its header must always
    // describe it.
    Dib& pic = doc.m_hViewBitmap;
    if (!pic.IsNull() &&
        (pic.Width() != w || pic.Height() != h || pic.BitCount() != src.hdr.biBitCount))
        pic.Reset();

    FormatBlock& view = *doc.m_hViewFormat;
    view = src;
    SetImageSize(view.hdr, w, h);
    const int entries = PaletteEntries(view.hdr);
    if (!pic.IsNull() && entries > 0) std::copy(view.colors, view.colors + entries, pic.Format().colors);
    if (pic.IsNull() && !pic.Create(view)) return false;

    if (!StretchToDib(src, bits, src.hdr.biSizeImage, pic)) return false;
    ApplyViewEffects(doc);
    return true;
}

bool PrepareExportRender(CDocumentBase& doc, Canvas*, const RECT& rc) {
    const int w = RenderWidth(rc), h = RenderHeight(rc);
    if (!doc.m_hExportFormat || !ValidTarget(w, h)) return false;
    FormatBlock src;
    // Before any frame has been decoded the header is all that is needed.
    if (!doc.GetSourceFrame(src)) src = FormatBlock{};
    FormatBlock& ex = *doc.m_hExportFormat;
    FillExportHeader(ex, doc.m_aPalette, src.hdr, w, h);
    // The header only: each render makes its own picture (a GIF save's
    // workers theirs, a bitmap save the document's), so none is kept here.
    if (!IsSupportedDib(ex.hdr)) return false;
    doc.m_hExportBitmap.Reset();
    ApplyColorOffsets(ex, doc);
    ApplyInvert(ex, nullptr, 0, doc.m_dwEffectFlags, nullptr);
    return true;
}

bool RenderExport(CDocumentBase& doc, Canvas*, const RECT& rc) {
    const int w = RenderWidth(rc), h = RenderHeight(rc);
    if (!doc.m_hExportFormat || !ValidTarget(w, h)) return false;
    FormatBlock src;
    const uint8_t* bits = UsableSourceFrame(doc, src);
    if (!bits) return false;

    return RenderExportPicture(doc, doc.m_dwEffectFlags, doc.m_nGlassSize, src, bits, w, h, *doc.m_hExportFormat,
                               doc.m_hExportBitmap);
}

bool RenderExportPicture(const ExportSettings& s, uint32_t effectFlags, int glassSize, const FormatBlock& src,
                         const uint8_t* bits, int w, int h, FormatBlock& ex, Dib& pic) {
    if (!ValidTarget(w, h) || !bits) return false;
    if (!pic.IsNull() && (pic.Width() != w || pic.Height() != h)) pic.Reset();
    FillExportHeader(ex, s.m_aPalette, src.hdr, w, h);
    // The reduction maps every pixel to the nearest entry of the export palette.
    if (!pic.IsNull()) std::copy(s.m_aPalette.begin(), s.m_aPalette.end(), pic.Format().colors);
    if (!EnsureExportPicture(ex, pic)) return false;

    if (!StretchToDib(src, bits, src.hdr.biSizeImage, pic)) return false;
    ApplyExportEffects(ex, pic, s, effectFlags, glassSize);
    return true;
}

void ReleaseExportRender(CDocumentBase& doc) { doc.m_hExportBitmap.Reset(); }

}  // namespace zent
