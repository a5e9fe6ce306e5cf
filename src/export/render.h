// The display render (the current frame at the view's drawing size in its own
// depth, with glass and inversion) and the export render (the same picture
// reduced to the document's export palette, with the colour offsets applied to
// its colour table). Both pictures belong to the document and live on between
// renders; they are rebuilt when the target size or the source depth changes.
#pragma once

#include <string>

#include "docs/document.h"
#include "platform/bitmap.h"
#include "platform/status.h"

namespace zent {

// Target size of a render: right - left + 1 by bottom - top + 1.
inline int RenderWidth(const RECT& rc) { return rc.right - rc.left + 1; }
inline int RenderHeight(const RECT& rc) { return rc.bottom - rc.top + 1; }

// Builds the display picture (doc.m_hViewFormat, doc.m_hViewBitmap) of the
// current source frame at the target size. dc is the view's surface (not
// drawn on). False, with nothing processed, when there is no usable source
// frame or the target is empty.
bool RenderView(CDocumentBase& doc, Canvas* dc, const RECT& rc);

// The export header: the source's 40-byte header as an 8-bit picture of
// w x h, followed by palette.
void FillExportHeader(FormatBlock& ex, const Palette& palette, const BITMAPINFOHEADER& src, int w, int h);

// Whether an output picture of w x h pixels at bits a pixel may be made:
// success, or the refusal (for path) that gives its size and the limit, at
// most kMaxImageBytes a picture and kMaxDimension pixels a side. Outputs
// past it are refused, not made in strips.
Status OutputPictureFits(int64_t w, int64_t h, int bits, const std::string& path);

// Sets up the export header (doc.m_hExportFormat) at the target size; its
// colour table is then the one the GIF writer puts into a new file's header.
// False when the target is empty or its 8-bit picture would pass
// kMaxImageBytes. No picture is made here (RenderExport makes
// doc.m_hExportBitmap).
bool PrepareExportRender(CDocumentBase& doc, Canvas* dc, const RECT& rc);

// Renders the current source frame into the export picture: one index of
// m_aPalette (nearest colour) per pixel, the header's colour table with the
// offsets (and inversion) applied.
bool RenderExport(CDocumentBase& doc, Canvas* dc, const RECT& rc);

// What RenderExport does once it has the source frame, using nothing but its
// arguments: src (bits) stretched onto pic at w x h and reduced to the palette
// of s, ex filled as the export header, offsets, glass and inversion applied.
// Several frames may be rendered at once on different threads, each with its
// own ex and pic.
bool RenderExportPicture(const ExportSettings& s, uint32_t effectFlags, int glassSize, const FormatBlock& src,
                         const uint8_t* bits, int w, int h, FormatBlock& ex, Dib& pic);

// Frees the export picture; the export header block stays with the document.
void ReleaseExportRender(CDocumentBase& doc);

// The source frame of the renders, when it describes a picture this program
// can process (uncompressed, a supported depth, all its bits present).
const uint8_t* UsableSourceFrame(const CDocumentBase& doc, FormatBlock& fmt);
// The same test for a picture described by fmt: bits, or null.
const uint8_t* UsableSourcePicture(const FormatBlock& fmt, const uint8_t* bits);

}  // namespace zent
