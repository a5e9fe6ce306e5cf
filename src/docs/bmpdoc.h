// Windows bitmap documents: one frame, the file's own device-independent
// bitmap (bottom-up rows, the file's colour table). Pictures stored in other
// ways (top-down, colour masks, run-length data, OS/2 headers) are converted
// to such a bitmap when they are read.
#pragma once

#include <cstdint>
#include <string>

#include "docs/bmppixels.h"
#include "docs/document.h"

namespace zent {

class CFileReader;

class CBmpDoc : public CDocumentBase {
public:
    CBmpDoc() = default;
    ~CBmpDoc() override;
    DocType Type() const override { return DocType::Bmp; }

    // Reads the pixels again; fails for any frame but 0.
    bool LoadCurrentFrame(const char* path = nullptr) override;
    // Takes the headers and colour table into the format block and sizes the
    // frame buffer and the work blocks.
    bool ReadBitmapHeader(const std::string& path);

    uint32_t m_nPixelOffset = 0;  // file offset of the pixel data (frame 0)

protected:
    bool ReadDocument(const std::string& path) override { return ReadBitmapHeader(path); }
    void ResetReader() override;

private:
    bool ReadHeaders(const CFileReader& file, FormatBlock& fmt);

    // How the file stores the pixels that the frame buffer holds converted.
    BmpPixelLayout m_layout;
};

}  // namespace zent
