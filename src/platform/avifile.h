// AVI file services: our own reader of RIFF "AVI " files. It reads the
// headers ("hdrl", each "strl" with "strh"/"strf"), the frame index (OpenDML
// "indx"/"ix##" across "AVIX" extensions, else "idx1", else a scan of "movi")
// and then one sample at a time on request. Opening reads only headers and
// indexes; the file stays open until the file and all its streams are released.
#pragma once

#include <cstdint>

#include "platform/bitmap.h"

namespace zent {

class CAviFile;
class CAviStream;
using PAVIFILE = CAviFile*;
using PAVISTREAM = CAviStream*;

constexpr uint32_t streamtypeVIDEO = FourCC('v', 'i', 'd', 's');
constexpr uint32_t streamtypeAUDIO = FourCC('a', 'u', 'd', 's');

// Results: 0 is success.
constexpr int32_t AVIERR_OK = 0;
constexpr int32_t AVIERR_BADPARAM = -1;
constexpr int32_t AVIERR_FILEOPEN = -2;
constexpr int32_t AVIERR_BADFORMAT = -3;
constexpr int32_t AVIERR_NODATA = -4;
constexpr int32_t AVIERR_BUFFERTOOSMALL = -5;
constexpr int32_t AVIERR_FILEREAD = -6;
constexpr int32_t AVIERR_NOTINIT = -7;

// AVIStreamFindSample flags.
constexpr uint32_t FIND_NEXT = 0x1;
constexpr uint32_t FIND_PREV = 0x4;
constexpr uint32_t FIND_KEY = 0x10;
constexpr uint32_t FIND_ANY = 0x20;

// Index flag of a key frame in "idx1".
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

// Limits on what a file may make us hold.
constexpr int kAviMaxStreams = 100;            // stream numbers are two digits
constexpr uint32_t kAviMaxFormatBytes = 65536;  // "strf" kept per stream
constexpr uint32_t kAviMaxSampleBytes = uint32_t(kMaxImageBytes);

struct AVISTREAMINFOA {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    // Frames in the stream: the number of samples its index holds.
    uint32_t dwLength = 0;
    uint32_t dwInitialFrames = 0;
    // Bytes enough for every sample of the stream (corrected from the index
    // when the header gives 0 or too little).
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    RECT rcFrame;
    uint32_t dwKeyFrames = 0;  // key frames in the index
    char szName[64] = {};
};

// The services count their users: every AVIFileInit is balanced by an
// AVIFileExit. AVIFileOpenA fails while the count is 0.
void AVIFileInit();
void AVIFileExit();
int AVIFileInitCount();
// Open handles (files plus streams) still alive, for leak checks.
int AVIOpenHandleCount();

// Opens path for reading (mode 0). handler must be null. On success *ppfile
// is set and 0 returned.
int32_t AVIFileOpenA(PAVIFILE* ppfile, const char* path, uint32_t mode, const void* handler);
// Stream number index among the streams of type fccType (in file order).
int32_t AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, uint32_t fccType, int32_t index);
// Returns the references left (0: the handle is gone). Null is ignored.
uint32_t AVIFileRelease(PAVIFILE pfile);
uint32_t AVIStreamRelease(PAVISTREAM pavi);

int32_t AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, int32_t size);
// Copies the "strf" bytes (at most *size) into format and sets *size to the
// whole format's size. With format null only the size is reported.
int32_t AVIStreamReadFormat(PAVISTREAM pavi, int32_t pos, void* format, int32_t* size);
// Nearest key frame (FIND_KEY) or any sample (FIND_ANY) at or before
// (FIND_PREV) or at or after (FIND_NEXT) pos; -1 when there is none.
int32_t AVIStreamFindSample(PAVISTREAM pavi, int32_t pos, uint32_t flags);
// Reads one sample (samples is taken as 1) at start into buffer and reports
// its byte count. A null buffer only reports the sample's size. On any failure
// *bytes is 0: a sample larger than bufferSize is not read
// (AVIERR_BUFFERTOOSMALL), a sample the index places outside the file fails
// without touching the buffer (AVIERR_BADFORMAT); AVIERR_FILEREAD means the
// read itself failed and the buffer's contents are undefined.
// The colour table in force at sample pos of a palettised stream whose file
// changes its palette ("##pc" chunks): the format's, with every change that
// comes before the sample in the file applied, written into colors (256
// entries). False, colors untouched, when the stream changes no colour
// before pos.
bool AVIStreamPaletteAt(PAVISTREAM pavi, int32_t pos, RGBQUAD* colors);
// Whether the stream's file changes its palette anywhere.
bool AVIStreamChangesPalette(PAVISTREAM pavi);
int32_t AVIStreamRead(PAVISTREAM pavi, int32_t start, int32_t samples, void* buffer, int32_t bufferSize,
                      int32_t* bytes, int32_t* samplesRead);

}  // namespace zent
