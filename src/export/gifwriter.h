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

// The loop count a new file of the document gets: a GIF document's own
// (-1: the file has no looping extension, none is written) while its looping
// setting is the one it opened with; otherwise 1 for "no loop", 0 (without
// end) else.
int SaveLoopCount(const CDocumentBase& doc);

// Opens an existing GIF to add frames before its trailer. Refusals show their
// message and leave the file unchanged.
Expected<HGIFFILE> AppendGifFile(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc);
Expected<HGIFFILE> AppendGifFile(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc);

// Releases the export render, writes the trailer and puts the file in the
// target's place. True when every write of the save succeeded and at least
// one frame was written; otherwise the target is left as it was and the
// reason is returned (kWhyNoFrame when no frame could be rendered: the
// input's fault).
Status FinishGifFile(CDocumentBase& doc, HGIFFILE gif);
extern const char* const kWhyNoFrame;  // "no frame was written"

// What one frame's graphic control extension and image descriptor say.
struct GifFrameValues {
    int left = 0, top = 0;          // the image on the screen
    uint8_t disposal = 0;           // after the frame: 0/1 it stays, 2 background, 3 the screen before it
    bool userInput = false;
    bool transparent = false;       // pixels of transparentIndex leave what is beneath them
    uint8_t transparentIndex = 0;   // written also when transparent is false
    uint16_t delay = 0;             // hundredths of a second
    // The frame's own colour table (null: it uses the global one) and its
    // entries, 2..256; the table is written with the next power of two.
    const RGBQUAD* localTable = nullptr;
    int localEntries = 256;
};

// The values every frame of a save gets from the export settings: the
// packed flags, the delay and the transparent index; the export table as the
// local table when localTable is given.
GifFrameValues GifFrameValuesOf(const ExportSettings& s, int left, int top, const RGBQUAD* localTable);
// Delay field in 10 ms units; delays beyond 655,350 ms are stored as the largest.
uint16_t GifDelayField(int32_t ms);

// The bytes of one frame (graphic control extension, image descriptor, local
// colour table, image data) of width x height indices, row r at
// top + r * stride, appended to out. Uses only its arguments, so frames can
// be built on several threads at once, each with its own encoder.
void BuildGifImage(const GifFrameValues& v, const uint8_t* top, int width, int height, ptrdiff_t stride,
                   CLzwEncoder& encoder, std::vector<uint8_t>& out);

// The same for the rendered 8-bit picture pic whose export header is ex, with
// the settings' values at left, top (and ex's table as the local table when
// localPalette).
void BuildGifFrame(const ExportSettings& s, bool localPalette, int left, int top, const FormatBlock& ex,
                   const Dib& pic, CLzwEncoder& encoder, std::vector<uint8_t>& out);
// The same with the values given.
void BuildGifFrame(const GifFrameValues& v, const Dib& pic, CLzwEncoder& encoder, std::vector<uint8_t>& out);

// Writes a built frame where the next one goes. False once a write has
// failed: nothing more goes in, and finishing undoes the save.
[[nodiscard]] bool PutGifFrame(CGifFile& gif, const std::vector<uint8_t>& frame);

// True when the file is a GIF whose blocks lead to its trailer and whose
// every image has colours and decodes to all its pixels: what an append
// accepts.
bool IsWholeGif(const std::string& path);
// The number of images of such a file, -1 for any other file.
int GifImageCount(const std::string& path);

// Target of a frame: rc itself (a GIF document's frame is its whole composed
// screen, like any other document's picture).
RECT GifFrameTarget(const CDocumentBase& doc, const RECT& rc);

}  // namespace zent
