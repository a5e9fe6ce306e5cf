#pragma once

#include "docs/document.h"

namespace zent {

class CZentDoc : public CDocumentBase {
public:
    ~CZentDoc() override;
    DocType Type() const override { return DocType::Movie; }
    bool LoadCurrentFrame(const char* path = nullptr) override;

protected:
    bool ReadDocument(const std::string& path) override;
};

}  // namespace zent
