// One libavcodec video decoder for the frames of one stream, with the picture
// conversion into a bottom-up bitmap. Used by DrawDib; one per handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

namespace zent {

// libavcodec's id of the decoder for a compressed header (by biCompression,
// with the AVI tag table for the codecs not named here), 0 when there is none.
int DecoderIdFor(const BITMAPINFOHEADER& h);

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
    // Decodes one compressed frame of size bytes into out: 8 bits with the
    // codec's colour table when its output is palettised, 24 bits otherwise.
    // out is written only on success.
    bool Decode(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, Dib& out);

    // The reordering decoder's two halves. Send hands it one sample, tagged
    // (null data: the end of the stream, after which only Flush takes new
    // samples); Receive takes the next picture out, with the tag of the
    // sample that coded it, and says whether one was there. corrupt marks a
    // picture the decoder flagged as damaged (its bits are not converted).
    bool Send(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, int64_t tag);
    bool Receive(Dib& out, int64_t& tag, bool& corrupt);
    // Drops every picture held and every reference: the next sample starts afresh.
    void Flush();
    // Counts the decoder's opens: a change tells its user that the state it
    // kept about the decoder is gone.
    uint64_t Opens() const { return m_nOpens; }
    // Name of the decoder that is open ("" when none).
    std::string DecoderName() const;
    void Close();

private:
    bool ToBitmap(const AVFrame& frame, Dib& out);
    bool SendPacket(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, int64_t tag);

    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_rgb;  // converted picture, top-down
    // What the open decoder was opened for.
    uint32_t m_compression = 0;
    int m_width = 0, m_height = 0, m_bitCount = 0;
    bool m_bReorder = false;
    uint64_t m_nOpens = 0;
};

// Whether a compressed format's decoder holds pictures back (a codec that
// reorders, such as one with B-frames): its frame N needs the samples after N.
bool DecoderHoldsBack(const BITMAPINFOHEADER& h);

}  // namespace zent
