// One video decoder for the frames of one stream (libavcodec's, or for
// Cinepak our own: platform/cinepak.h), and the picture
// conversion into a bottom-up bitmap, kept apart so that the conversion can
// run later or on another thread. Used by DrawDib; one decoder per handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/cinepak.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

namespace zent {

// libavcodec's id of the decoder for a compressed header (by biCompression,
// with the AVI tag table for the codecs not named here), 0 when there is none.
int DecoderIdFor(const BITMAPINFOHEADER& h);
// The common tags DecoderIdFor knows without libavformat's tables, and
// libavformat's own answer for a tag (AVI's tags, then QuickTime's).
struct CodecTag {
    uint32_t tag;
    int id;
};
std::span<const CodecTag> CommonCodecTags();
int LibavformatCodecId(uint32_t tag);

// Threads each decoder opened from now on may use (1: none; by default
// ZENT_DECODER_THREADS, else the hardware threads, at most 8 frame threads;
// at most 16). Reordering
// H.264, HEVC, VP8 and VP9 decoders use frame threads, decoders of one
// picture per sample slice threads where the codec has them. The pictures
// are the same whatever the count.
constexpr int kMaxDecoderThreads = 16;
void SetVideoDecoderThreads(int n);

// A decoded picture held by reference: the decoder's own reference-counted
// buffer, whose bytes never change while it is held (a decoder that draws the
// next frame on top of it gets a copy). Cheap to take on the decoding thread;
// converted into a bitmap wherever it is needed, on any thread.
class CVideoPicture {
public:
    CVideoPicture() = default;
    ~CVideoPicture();
    CVideoPicture(const CVideoPicture&) = delete;
    CVideoPicture& operator=(const CVideoPicture&) = delete;
    CVideoPicture(CVideoPicture&& other) noexcept;
    CVideoPicture& operator=(CVideoPicture&& other) noexcept;

    bool IsNull() const { return m_frame == nullptr && m_own.IsNull(); }
    void Reset();
    // A second reference to the same picture (false, out empty, when this is
    // empty or the reference cannot be made).
    bool ShareInto(CVideoPicture& out) const;
    int Width() const;
    int Height() const;
    // The bytes of the buffers it holds (0 when empty).
    size_t Bytes() const;

private:
    friend class CVideoDecoder;
    friend class CPictureConverter;
    AVFrame* m_frame = nullptr;
    CCinepakPicture m_own;  // a picture of our own Cinepak decoder (m_frame null)
};

// Turns decoded pictures into bottom-up bitmaps: 8 bits with the picture's
// colour table when it is palettised, 24 bits otherwise. It keeps its scaler
// context while the pictures' format and size stay the same. Not shared
// between threads: a decoder has one, and so has each export worker; all of
// them give the same bytes for the same picture.
class CPictureConverter {
public:
    CPictureConverter() = default;
    ~CPictureConverter();
    CPictureConverter(const CPictureConverter&) = delete;
    CPictureConverter& operator=(const CPictureConverter&) = delete;

    // Converts into out's own memory (one picture, no copy of it); on
    // failure out is left empty.
    bool Convert(const CVideoPicture& picture, Dib& out);

private:
    bool Scaler(int format, int width, int height);

    SwsContext* m_sws = nullptr;
    int m_format = -1, m_width = 0, m_height = 0;  // what m_sws converts
};

// Rows of a full-range BT.601 4:4:4 picture (yuvj444p, as Motion JPEG
// decodes) in BGR24: the bytes libswscale's converter gives for them, in a
// fraction of its time. At equal size, with chroma at full resolution, each
// pixel depends on its own Y, U and V alone.
void Yuvj444RowToBgr24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width);
// Whether the libswscale linked gives those bytes, checked once per process
// on pictures of every Y against every U and every V; the converter uses
// libswscale itself for these pictures otherwise.
bool Yuvj444MatchesLibrary();

class CVideoDecoder {
public:
    CVideoDecoder() = default;
    ~CVideoDecoder();
    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

    // Opens (or keeps, when the stream's codec, size, depth and mode are
    // unchanged) the decoder for this format. False when no decoder exists or
    // it fails to open. With reorder the decoder keeps its reordering delay
    // (pictures come out in presentation order, later than their samples:
    // see Send and Receive); otherwise it gives one picture per sample.
    bool Prepare(const FormatBlock& fmt, bool reorder = false);
    // At most this many threads for the decoders Prepare opens from now on
    // (an export worker's own decoder takes 1: the workers are its threads).
    void LimitThreads(int n) { m_nMaxThreads = n < 1 ? 1 : n; }
    // The decoders Prepare opens from now on serve one walk of about this
    // many samples and nothing after it (a seek to one frame): a short walk
    // gets fewer frame threads by default, since starting and filling them
    // costs more than they gain over it. ZENT_DECODER_THREADS still decides
    // when it is set. 0: no such walk (playback, exports).
    void ExpectOneWalk(int samples) { m_nOneWalk = samples < 0 ? 0 : samples; }
    // Decodes one compressed frame of size bytes; out then holds its picture
    // (unconverted: CPictureConverter makes the bitmap). out is replaced only
    // on success.
    bool Decode(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, CVideoPicture& out);
    // Whether a sample can start a decode, as the decoder confirms it: 1 a
    // key frame, 0 not one, -1 nothing known (the index's word stands).
    // Decoded alone on this decoder, flushed before and after, unless the
    // codec codes every frame alone (1) or its own header flag says it
    // (Cinepak). The decoded picture's type and key flag decide; a sample
    // that gives no picture alone, even with the decoder drained, is no key
    // frame.
    int KeyVerdict(const FormatBlock& fmt, const uint8_t* data, size_t size);
    // Whether the last Decode that gave no picture had its sample taken
    // without an error: a sample that changes nothing (the picture before
    // it stays), not a damaged one.
    bool ChangedNothing() const { return m_bChangedNothing; }

    // The reordering decoder's two halves. Send hands it one sample, tagged
    // (null data: the end of the stream, after which only Flush takes new
    // samples); Receive takes the next picture out, with the tag of the
    // sample that coded it, and says whether one was there. corrupt marks a
    // picture the decoder flagged as damaged, or one the converter cannot take.
    bool Send(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, int64_t tag);
    bool Receive(CVideoPicture& out, int64_t& tag, bool& corrupt);
    // Drops every picture held and every reference: the next sample starts afresh.
    void Flush();
    // Whether the stream shows every picture in the order of its samples, as
    // the stream header the decoder has read says (an MPEG-4 part 2 stream
    // marked low delay, which has no B-frames): a key frame then has no
    // pictures shown before it that need the frames before it. Known only
    // once the decoder has given a picture of the stream; false for every
    // other codec.
    bool ShowsInSampleOrder() const;
    // Whether the decoder is open for fmt's stream (as Prepare(fmt, reorder)
    // would keep it).
    bool IsOpenFor(const FormatBlock& fmt, bool reorder = false) const;
    // A Motion JPEG decoder every sample of which, since it was opened, stood
    // alone (platform/jpegsample.h): it keeps no state from them, so a sample
    // that stands alone gives on it the picture it gives on a fresh decoder.
    bool KeptNoState() const { return m_bMjpeg && m_bKeptNoState; }
    // While KeptNoState holds: the tables (JpegSampleInfo::tables) the
    // samples since the open defined, and those the last sample defined.
    uint16_t TablesDefined() const { return m_nTables; }
    uint16_t LastSampleTables() const { return m_nLastTables; }
    // Counts the samples the decoder has taken since it was opened.
    uint64_t SamplesTaken() const { return m_nSamples; }
    // Counts the decoder's opens: a change tells its user that the state it
    // kept about the decoder is gone.
    uint64_t Opens() const { return m_nOpens; }
    // Name of the decoder that is open ("" when none).
    std::string DecoderName() const;
    void Close();

private:
    // A picture of the stream's size in a format the converter takes.
    bool Convertible(const AVFrame& frame) const;
    bool SendPacket(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, int64_t tag);
    // Records what the decoder was opened for.
    void OpenedFor(const BITMAPINFOHEADER& h, bool reorder, bool mjpeg);

    // Cinepak streams have a decoder of our own (OwnCinepakDecoder), in
    // place of m_ctx; Send keeps its one picture for Receive.
    std::unique_ptr<CCinepakDecoder> m_cinepak;
    CCinepakPicture m_cinepakSent;
    int64_t m_nCinepakTag = 0;
    bool DecodeCinepak(const FormatBlock& fmt, const uint8_t* data, size_t size, CCinepakPicture& out);

    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    // What the open decoder was opened for.
    uint32_t m_compression = 0;
    int m_width = 0, m_height = 0, m_bitCount = 0;
    bool m_bReorder = false;
    bool m_bMjpeg = false;
    bool m_bKeptNoState = true;  // see KeptNoState
    uint16_t m_nTables = 0, m_nLastTables = 0;  // see TablesDefined
    uint64_t m_nSamples = 0;  // see SamplesTaken
    bool m_bChangedNothing = false;  // see ChangedNothing
    uint64_t m_nOpens = 0;
    int m_nMaxThreads = kMaxDecoderThreads;
    int m_nOneWalk = 0;  // see ExpectOneWalk
};

// Whether a compressed format is Motion JPEG (decoded by libavcodec's MJPEG decoder).
bool IsMotionJpeg(const BITMAPINFOHEADER& h);

// Whether a compressed format's codec codes every picture on its own (ProRes,
// DNxHD, HuffYUV, Ut Video, FFV1, PNG, ...; not Motion JPEG, whose decoder
// keeps tables from one sample to the next): its key samples decode to the
// same picture on any decoder.
bool IsIntraOnly(const BITMAPINFOHEADER& h);
// Whether one sample of such a codec decodes alike on any decoder, whatever
// it decoded before: a key sample (keyFrame, from the index) that the codec
// codes as one (FFV1 says so in its first bit).
bool SampleStandsAlone(const BITMAPINFOHEADER& h, const uint8_t* data, size_t size, bool keyFrame);

// Motion JPEG or intra-only: samples of the stream may stand alone.
bool SamplesMayStandAlone(const BITMAPINFOHEADER& h);

// Whether a sample of fmt's stream starts the decoding afresh: an H.264 IDR
// picture or an HEVC IDR one (as an AVI file's start codes or a QuickTime
// file's 4-byte lengths frame its units). No picture after it references one
// before it: a run of the reordering decoder may start on it.
bool SampleStartsAfresh(const BITMAPINFOHEADER& h, const uint8_t* data, size_t size);
// Whether the codec has such samples (H.264, HEVC).
bool HasIdrPictures(const BITMAPINFOHEADER& h);

// Whether a compressed format's decoder holds pictures back (a codec that
// reorders, such as one with B-frames): its frame N needs the samples after N.
bool DecoderHoldsBack(const BITMAPINFOHEADER& h);

}  // namespace zent
