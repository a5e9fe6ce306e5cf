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

    // Opens (or keeps, when the stream's codec, size and depth are unchanged)
    // the decoder for this format. False when no decoder exists or it fails to open.
    bool Prepare(const FormatBlock& fmt);
    // Decodes one compressed frame of size bytes into out: 8 bits with the
    // codec's colour table when its output is palettised, 24 bits otherwise.
    // out is written only on success.
    bool Decode(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, Dib& out);
    // Name of the decoder that is open ("" when none).
    std::string DecoderName() const;
    void Close();

private:
    bool ToBitmap(const AVFrame& frame, Dib& out);

    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_rgb;  // converted picture, top-down
    // What the open decoder was opened for.
    uint32_t m_compression = 0;
    int m_width = 0, m_height = 0, m_bitCount = 0;
};

}  // namespace zent
