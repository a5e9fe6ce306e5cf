// GIF documents: single images and animations. The open scans the file once
// for its logical screen, global colour table and frame table; each frame
// load decodes one image into an 8-bit bottom-up frame buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "docs/document.h"
#include "docs/lzw_decoder.h"

namespace zent {

class ByteCursor;

class CGifDoc : public CDocumentBase {
public:
    static constexpr int kMaxFrames = 1024;

    CGifDoc() = default;
    ~CGifDoc() override;
    DocType Type() const override { return DocType::Gif; }

    // Decodes frame m_nCurFrame (path null: the document's own path).
    bool LoadCurrentFrame(const char* path = nullptr) override;
    // Reads the screen, the global colour table and the frame table, and
    // sets up the format block, frame buffer and work blocks.
    bool ScanGifFile(const std::string& path);
    std::optional<GifScreen> Screen() const override {
        return GifScreen{m_nScreenWidth, m_nScreenHeight, m_nFrameLeft, m_nFrameTop, m_nFramePacked,
                         m_nFrameTransparent};
    }

    // --- read by the GIF view ---
    int32_t m_nScreenWidth = 0, m_nScreenHeight = 0;  // logical screen
    int32_t m_nFrameLeft = 0, m_nFrameTop = 0;        // current image on the screen
    // Low four bits of the packed byte of the graphic control extension
    // before the current image (bit 3: disposal to background or previous).
    int32_t m_nFramePacked = 0;
    // The transparent colour index of the current image when its own graphic
    // control extension sets the transparent-colour flag; -1 otherwise (its
    // pixels of that index leave what is beneath them on the screen).
    int32_t m_nFrameTransparent = -1;

    // --- the reader's own ---
    Palette m_aFilePalette{};  // the global colour table
    // Where frame k's blocks begin: its graphic control extension, or its
    // image separator when none precedes it.
    std::array<uint64_t, kMaxFrames> m_aFrameOffsets{};

protected:
    bool ReadDocument(const std::string& path) override { return ScanGifFile(path); }
    void ResetReader() override;

private:
    bool WalkBlocks(ByteCursor& cur, bool& ended);
    void CountFrame(uint64_t offset);
    // Decodes the image whose minimum code size byte is at the cursor into
    // the frame buffer, rows placed bottom-up (and de-interlaced).
    // Decodes an image of imageWidth x imageHeight into the frame buffer that
    // hdr describes (the part of the image on the logical screen).
    [[nodiscard]] bool DecodeImage(ByteCursor& cur, int minCodeSize, int imageWidth, int imageHeight, const BITMAPINFOHEADER& hdr,
                     bool interlaced);

    CGifLzwDecoder m_decoder;
};

}  // namespace zent
