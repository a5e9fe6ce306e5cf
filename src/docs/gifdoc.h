#pragma once

#include "docs/document.h"

namespace zent {

class CGifDoc : public CDocumentBase {
public:
    ~CGifDoc() override;
    DocType Type() const override { return DocType::Gif; }
    bool LoadCurrentFrame(const char* path = nullptr) override;

    // Read by the GIF view: the logical screen, where the current frame's
    // image lies on it, and the low four bits of its graphic control
    // extension's packed byte (bit 3: disposal to background or previous).
    int32_t m_nScreenWidth = 0, m_nScreenHeight = 0;
    int32_t m_nFrameLeft = 0, m_nFrameTop = 0;
    int32_t m_nFramePacked = 0;

protected:
    bool ReadDocument(const std::string& path) override;
};

}  // namespace zent
