#pragma once

#include "docs/document.h"

namespace zent {

class CAviDoc : public CDocumentBase {
public:
    ~CAviDoc() override;
    DocType Type() const override { return DocType::Avi; }
    bool LoadCurrentFrame(const char* path = nullptr) override;

protected:
    bool ReadDocument(const std::string& path) override;
};

}  // namespace zent
