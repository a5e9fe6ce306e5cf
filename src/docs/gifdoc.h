#pragma once

#include "docs/document.h"

namespace zent {

class CGifDoc : public CDocumentBase {
public:
    ~CGifDoc() override;
    DocType Type() const override { return DocType::Gif; }
    bool LoadCurrentFrame(const char* path = nullptr) override;

protected:
    bool ReadDocument(const std::string& path) override;
};

}  // namespace zent
