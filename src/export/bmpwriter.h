// BMP writer: one picture behind a file header, and the two bitmap saves of
// the save command (the picture as shown, in 24 bits; the export render, in
// 256 colours).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "docs/document.h"
#include "platform/bitmap.h"
#include "platform/safefile.h"

namespace zent {

// Writes "BM", the sizes, the first 40 + 4 x n bytes of the header block and
// biSizeImage bytes of bits (bitsSize must hold them), as one save
// transaction: into a temporary beside the target that replaces it once the
// last byte is on the disk. A file that cannot be written leaves the target
// as it was and returns why, silently, except that a target another save
// holds, or that is no regular file, is refused with
// "書き込みファイルがオープンできません". Success when the file was written.
Status WriteBmpFile(const std::string& path, const FormatBlock& format, const uint8_t* bits, size_t bitsSize, int n);
// The same onto a target the caller has locked already.
Status WriteBmpFile(CSaveTarget target, const FormatBlock& format, const uint8_t* bits, size_t bitsSize, int n);

// The current picture as the view shows it (glass and invert included), as
// a 24-bit bitmap of rc's extents (GIF documents: of the current frame's
// rectangle on the scaled screen).
Status SaveBmpFullColor(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc);
Status SaveBmpFullColor(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc);

// The export render of the current picture at the same size, with its
// 256-entry colour table.
Status SaveBmp256(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc);
Status SaveBmp256(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc);

}  // namespace zent
