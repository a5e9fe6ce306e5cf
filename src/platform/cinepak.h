// Cinepak ("cvid") frames decoded by our own code, picture for picture as
// libavcodec's cinepak decoder gives them, so that a Cinepak movie needs
// none of FFmpeg's libraries (loading libavcodec and its ~95 dependencies
// cost a short export some 25 ms).
//
// A Cinepak frame is a 10-byte header (flags, 24-bit length, width, height,
// strip count) and up to 32 strips. Each strip (12-byte header: id, 24-bit
// size, top, left, bottom, right) holds chunks: codebooks of 256 entries of
// four luma samples with or without one chroma pair (V1 entries paint a 4x4
// block from one entry, each sample 2x2; V4 entries one 2x2 quarter each),
// given whole or as a selective update, and one vector chunk that paints the
// strip's blocks (intra, inter with a skip bit per block, or V1 only). The
// codebooks live on from frame to frame, per strip; a frame whose flags' bit
// 0 is clear starts every strip after the first from the previous strip's.
//
// Pictures come out as 24-bit BGR, or as 8-bit indices with the colour table
// the caller sends when the stream is palettised (biBitCount 8), where each
// codebook sample is the index. Damaged data never leads a read or a write
// out of bounds; the verdict on it (a picture, the picture before kept, or
// an error) is libavcodec's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bitmap.h"

namespace zent {

// A decoded picture held by reference: its bytes never change while it is
// held (the decoder draws the next frame on a copy), so it may be read on
// any thread.
class CCinepakPicture {
public:
    CCinepakPicture() = default;
    ~CCinepakPicture() { Reset(); }
    CCinepakPicture(const CCinepakPicture&) = delete;
    CCinepakPicture& operator=(const CCinepakPicture&) = delete;
    CCinepakPicture(CCinepakPicture&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    CCinepakPicture& operator=(CCinepakPicture&& other) noexcept;

    bool IsNull() const { return m_p == nullptr; }
    void Reset();
    // A second reference to the same picture (out is emptied first).
    void ShareInto(CCinepakPicture& out) const;

    int Width() const { return m_p ? m_p->width : 0; }
    int Height() const { return m_p ? m_p->height : 0; }
    // 24 (B, G, R a pixel) or 8 (an index a pixel, with Colors()).
    int BitCount() const { return m_p ? m_p->bitCount : 0; }
    // Row y from the top; Width() pixels of it are the picture.
    const uint8_t* Row(int y) const { return m_p->bits.get() + size_t(y) * m_p->stride; }
    const RGBQUAD* Colors() const { return m_p->colors.data(); }
    size_t Bytes() const { return m_p ? m_p->bytes : 0; }

private:
    friend class CCinepakDecoder;
    struct Frame {
        std::atomic<int> refs{1};
        int width = 0, height = 0, bitCount = 24;
        size_t stride = 0, bytes = 0;
        std::unique_ptr<uint8_t[]> bits;
        std::array<RGBQUAD, 256> colors{};
    };
    Frame* m_p = nullptr;
};

class CCinepakDecoder {
public:
    CCinepakDecoder();
    ~CCinepakDecoder();
    CCinepakDecoder(const CCinepakDecoder&) = delete;
    CCinepakDecoder& operator=(const CCinepakDecoder&) = delete;

    // The stream's picture size and kind; nothing is decoded yet (the
    // first picture starts black).
    void Open(int width, int height, bool palettised);

    enum class Result {
        Picture,  // out holds the frame's picture
        Nothing,  // an empty frame (no strips): the picture before stays
        Rejected, // damaged or cut short before anything was drawn
    };
    // Decodes one frame. colors: the colour table sent with the frame (256
    // entries; null for none), taken by a palettised stream. A frame that
    // turns out damaged after its header still gives the picture drawn so
    // far, as libavcodec's decoder does.
    Result Decode(const uint8_t* data, size_t size, const RGBQUAD* colors, CCinepakPicture& out);

private:
    struct Codebooks;
    struct Strip;
    // The frame to draw on: the last picture, copied first while anybody
    // else holds it. False when no memory is left.
    bool Writable();
    void DecodeStrips(const uint8_t* data, const uint8_t* end);
    bool DecodeStrip(Codebooks& books, const Strip& strip, const uint8_t* data, const uint8_t* end);
    bool DecodeVectors(const Codebooks& books, const Strip& strip, int chunk, const uint8_t* data,
                       const uint8_t* end);

    int m_width = 0, m_height = 0;
    int m_codedWidth = 0, m_codedHeight = 0;  // rounded up to whole 4x4 blocks
    bool m_bPalettised = false;
    // Bytes after the frame header that some files (Sega FILM) carry,
    // settled by the first frame: -1 not yet.
    int m_nSkip = -1;
    std::unique_ptr<Codebooks[]> m_books;  // one pair per strip
    std::array<RGBQUAD, 256> m_colors{};
    CCinepakPicture m_frame;
};

// Whether Cinepak streams are decoded by CCinepakDecoder (the default) or by
// libavcodec (ZENT_CINEPAK=libavcodec in the environment, or
// UseOwnCinepakDecoder(false): the reference the tests compare with).
bool OwnCinepakDecoder();
void UseOwnCinepakDecoder(bool own);

}  // namespace zent
