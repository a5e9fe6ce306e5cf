// Windows bitmap documents: one frame, the file's own device-independent
// bitmap held as it is (bottom-up rows, the file's colour table).
#pragma once

#include <cstdint>
#include <string>

#include "docs/document.h"

namespace zent {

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
    bool m_bTopDown = false;  // rows are stored top row first; flipped on load
};

}  // namespace zent
