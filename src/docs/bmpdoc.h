#pragma once

#include "docs/document.h"

namespace zent {

class CBmpDoc : public CDocumentBase {
public:
    ~CBmpDoc() override;
    DocType Type() const override { return DocType::Bmp; }
    bool LoadCurrentFrame(const char* path = nullptr) override;

protected:
    bool ReadDocument(const std::string& path) override;
};

}  // namespace zent
