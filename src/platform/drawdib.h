// Drawing and decompression: decodes a frame with the codec its header names
// (CVideoDecoder: FFmpeg's libavcodec, or our own for Cinepak), keeps
// decoder state between frames so a delta frame lands on the previous
// picture, draws it stretched onto a Canvas and hands out
// the last decompressed image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/videodecoder.h"

namespace zent {

constexpr uint32_t DDF_DONTDRAW = 0x10;
constexpr uint32_t DDF_NOTKEYFRAME = 0x400;

class CDrawDib;
using HDRAWDIB = CDrawDib*;

HDRAWDIB DrawDibOpen();
void DrawDibClose(HDRAWDIB h);  // null is ignored

// Decompresses (if fmt->hdr.biCompression names a codec) and draws the frame
// stretched to (xDst, yDst, dxDst, dyDst) on dc; source xSrc, ySrc, dxSrc,
// dySrc = 0, 0, -1, -1 means the whole image. bits holds fmt->hdr.biSizeImage
// bytes. With DDF_DONTDRAW only decompresses (dc may be null): the picture is
// turned into a bitmap only when it is drawn or read. A frame the
// decoder rejects leaves the previous picture in place; the result says
// whether this frame was decoded and drawn.
//
// loadSerial names the load that put the sample in bits (a document counts
// its loads). A draw with the serial of the last sample this handle took
// does not decode again: it draws the picture it holds, so a repaint never
// lands a delta frame on top of itself. 0 means "not from a counted load":
// the sample is always taken.
bool DrawDibDraw(HDRAWDIB h, Canvas* dc, int xDst, int yDst, int dxDst, int dyDst,
                 const FormatBlock* fmt, const void* bits, int xSrc, int ySrc, int dxSrc,
                 int dySrc, uint32_t flags, uint64_t loadSerial = 0);

// Decompresses a frame that is only on the way to another one (the frames
// between a key frame and the frame wanted), as DrawDibDraw with DDF_DONTDRAW
// does, except that the handle lets its previous picture go first: a codec
// that draws each frame on top of the one before then draws in place instead
// of copying the picture the handle held. A frame that does not decode
// leaves no picture.
bool DrawDibDecodeOnTheWay(HDRAWDIB h, const FormatBlock* fmt, const void* bits, uint32_t flags,
                           uint64_t loadSerial);

// Lets the handle's picture go (a seek that starts afresh: no picture of an
// earlier frame may stand in for the frames it decodes). The decoder keeps
// its state.
void DrawDibReleasePicture(HDRAWDIB h);

// Where a decoder that holds pictures back gets the samples around the frame
// asked for; the owner of the stream's index implements it. Samples are
// numbered in file order from 0.
class IDrawDibSource {
public:
    virtual ~IDrawDibSource() = default;
    // Which stream the samples are of: another one starts the decoding afresh.
    virtual int32_t StreamId() const = 0;
    virtual int32_t SampleCount() const = 0;
    // The key sample at or before sample n, -1 when there is none.
    virtual int32_t KeyAtOrBefore(int32_t n) const = 0;
    // Sample n's bytes into data (left empty for a sample without data);
    // false when it cannot be read.
    virtual bool ReadSample(int32_t n, std::vector<uint8_t>& data) const = 0;
    // Sample n's bytes as the index gives them, without reading it (0: no
    // data, or a sample that cannot be read); -1 when that is not known.
    virtual int64_t SampleBytes(int32_t /*n*/) const { return -1; }
};

// Whether the decoder for fmt holds pictures back (B-frames and the like):
// such a stream's frames are decoded with DrawDibDecodeFrame.
bool DrawDibHoldsBack(const FormatBlock* fmt);

// Makes the picture of frame n -- the n-th picture in presentation order,
// as the decoder gives them from the start of the stream -- the handle's
// picture, feeding the decoder from src as far as it needs: onward from what
// it was last fed when that leads to n, otherwise afresh from a key frame
// before n. loadSerial is the document's load: a DrawDibDraw with it then
// draws this picture without decoding. False, with the previous picture kept,
// when frame n has no picture.
bool DrawDibDecodeFrame(HDRAWDIB h, const FormatBlock* fmt, const IDrawDibSource& src, int32_t n,
                        uint64_t loadSerial);
// Hands the decoder the stream's first samples, as a DrawDibDecodeFrame of
// frame 0 on a fresh handle would, without waiting for their pictures (they
// are dropped): the decoder then knows what the stream's start tells it
// (headers some streams carry only there, how far pictures are held back)
// when the first run of DrawDibDecodeFrame starts at a later key frame.
void DrawDibPrime(HDRAWDIB h, const FormatBlock* fmt, const IDrawDibSource& src);
// The sample whose picture the last DrawDibDecodeFrame that gave one made
// the handle's picture (-1: none): where the run's count of pictures stands
// against the stream's samples.
int64_t DrawDibDecodedSample(HDRAWDIB h);
// Closes the handle's decoder and lets its picture go: what they hold (the
// frame threads, their pictures) is freed. The next frame opens the decoder
// again and starts afresh.
void DrawDibCloseDecoder(HDRAWDIB h);
// At most this many threads for the decoders the handle opens from now on
// (CVideoDecoder::LimitThreads).
void DrawDibLimitThreads(HDRAWDIB h, int threads);

// The image last decompressed by this handle, and its header (with its colour
// table when biBitCount <= 8) written into *fmt. Null, with *fmt zeroed,
// before the first decoded frame (or when no memory is left to convert it).
const uint8_t* DrawDibGetBuffer(HDRAWDIB h, FormatBlock* fmt);

// The last image a handle decompressed, for conversion on another thread: a
// second reference to the decoder's picture, converted with a converter of
// that thread's own (PictureBuffer then gives exactly what DrawDibGetBuffer
// would). False, with out empty, when the handle holds no decoder picture
// (none decoded yet, or the last frame was uncompressed: DrawDibGetBuffer
// has it).
bool DrawDibShareDecoded(HDRAWDIB h, CVideoPicture& out);

// Whether the next frames of fmt's stream may be decoded by other decoders,
// one on each thread, instead of the handle's, with the pictures the handle
// would give: a Motion JPEG stream of which this handle has decoded nothing
// yet or only samples that stand alone (platform/jpegsample.h), or a stream
// of an intra-only codec (IsIntraOnly). Each such frame's sample has to
// stand alone as well (InspectJpegSample, SampleStandsAlone); the handle's
// decoder then misses those samples (DrawDibCatchUp brings it up to date).
bool DrawDibSamplesDecodeAnywhere(HDRAWDIB h, const FormatBlock* fmt);

// The handle serves one walk of about this many samples and nothing after it
// (CVideoDecoder::ExpectOneWalk): a decoder opened from now on is sized for it.
void DrawDibExpectOneWalk(HDRAWDIB h, int samples);

// The samples of such a stream that the handle's decoder missed, and how it
// catches up on them. DrawDibMissSample records that frame's sample, which
// defines the tables of JpegSampleInfo::tables, was decoded elsewhere; true
// when it is the first since the decoder was last up to date (the handle's
// picture is still the one before it).
bool DrawDibMissSample(HDRAWDIB h, int32_t frame, uint16_t tables);
// Whether the handle's decoder has missed samples it has not caught up on.
bool DrawDibIsBehind(HDRAWDIB h);
// Brings the decoder up to date before frame n: decode(i) has the handle
// decode frame i's sample again (the document loads it and draws it with
// DDF_DONTDRAW), for the missed frames from the first whose tables no later
// one replaced, up to n - 1, whose picture the handle then holds. n = 0
// forgets what was missed. False when a frame could not be decoded again.
bool DrawDibCatchUp(HDRAWDIB h, int32_t n, const std::function<bool(int32_t frame)>& decode);

// A decompressed picture as DrawDibGetBuffer hands it out: its bits, with its
// header (and colour table when biBitCount <= 8) written into *fmt.
const uint8_t* PictureBuffer(const Dib& picture, FormatBlock* fmt);

// Names the handle's picture as DrawDibGetBuffer gives it: the same number
// while it stays the same picture (a sample that gives the picture held
// again keeps it), a new one (never 0) once it may have changed. 0 for a
// null handle.
uint64_t DrawDibPictureId(HDRAWDIB h);

// Name of the libavcodec decoder the handle has open ("" when none): which
// codec a compressed format selected.
std::string DrawDibDecoderName(HDRAWDIB h);

}  // namespace zent
