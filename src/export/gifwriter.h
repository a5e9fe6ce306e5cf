// GIF89a writer: a new file (header, screen, global table, looping extension)
// or frames appended before an existing file's trailer; one frame per call
// through the export render; the trailer at the end.
//
// The file is written as one save transaction (platform/safefile.h): a new
// file, an overwrite and an append all go into a temporary beside the target
// (an append starts from a copy of the old file) that replaces the target
// only when finishing has written the trailer. Every frame is built in memory
// and written in one go. When a write fails (disk full, file-size limit, a
// cancel) nothing more is written and finishing leaves the target as it was;
// so does finishing a save that wrote no frame. Stopping early otherwise
// (the user's abort, a frame that cannot be loaded) keeps the frames written
// so far as a complete GIF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "docs/document.h"
#include "docs/lzw_encoder.h"
#include "platform/bitmap.h"
#include "platform/file.h"
#include "platform/safefile.h"

namespace zent {

// The GIF being written: the open file and where the next frame (and in the
// end the trailer) goes.
class CGifFile {
public:
    CSafeWriter m_file;             // the temporary that becomes the target
    uint64_t m_nFrameEnd = 0;       // end of the last complete frame
    bool m_bFailed = false;         // a write failed; nothing more is written
    int m_nOldFrames = 0;           // images of the file appended to
    int m_nFrames = 0;              // frames this save has written
    // Why a write failed (success while none has).
    const Status& Error() const { return m_file.Error(); }
};
using HGIFFILE = std::unique_ptr<CGifFile>;

// Locks a save's target (see CSaveTarget::Lock). When another save holds it,
// or something other than a regular file is there, says
// "書き込みファイルがオープンできません" (with the reason, see
// PromptFailure); other failures are only returned.
Status LockSaveTarget(CSaveTarget& target, const std::string& path);

// Prepares the export render at rc's size and writes a new file's header.
// The reason instead, with the render released, when the file cannot be
// made: without a message, except "書き込みファイルがオープンできません"
// when another save holds the file or something other than a regular file
// is there.
Expected<HGIFFILE> CreateGifFile(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc);
// The same onto a target the caller has locked (and looked at) already.
Expected<HGIFFILE> CreateGifFile(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc);

// Opens an existing GIF to add frames before its trailer. Refusals show their
// message and leave the file unchanged.
Expected<HGIFFILE> AppendGifFile(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc);
Expected<HGIFFILE> AppendGifFile(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc);

// Releases the export render, writes the trailer and puts the file in the
// target's place. True when every write of the save succeeded and at least
// one frame was written; otherwise the target is left as it was and the
// reason is returned.
Status FinishGifFile(CDocumentBase& doc, HGIFFILE gif);

// The bytes of one frame (graphic control extension, image descriptor at
// left, top, the local colour table when localPalette, the image data) of the
// rendered 8-bit picture pic whose export header is ex, appended to out. Uses
// only its arguments, so frames can be built on several threads at once, each
// with its own encoder.
void BuildGifFrame(const ExportSettings& s, bool localPalette, int left, int top, const FormatBlock& ex,
                   const Dib& pic, CLzwEncoder& encoder, std::vector<uint8_t>& out);

// Writes a built frame where the next one goes. False once a write has
// failed: nothing more goes in, and finishing undoes the save.
[[nodiscard]] bool PutGifFrame(CGifFile& gif, const std::vector<uint8_t>& frame);

// True when the file is a GIF whose blocks lead to its trailer and whose
// every image has colours and decodes to all its pixels: what an append
// accepts.
bool IsWholeGif(const std::string& path);
// The number of images of such a file, -1 for any other file.
int GifImageCount(const std::string& path);

// Target of a frame: rc itself, except for a GIF document, whose current
// frame lies at its place on the logical screen scaled to rc's extents.
RECT GifFrameTarget(const CDocumentBase& doc, const RECT& rc);

}  // namespace zent
