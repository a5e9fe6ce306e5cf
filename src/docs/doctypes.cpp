#include "docs/doctypes.h"

#include <algorithm>
#include <cctype>

#include "docs/avidoc.h"
#include "docs/bmpdoc.h"
#include "docs/gifdoc.h"
#include "docs/zentdoc.h"

namespace zent {

size_t ExtensionPos(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

std::string LowerExtension(const std::string& path) {
    const size_t dot = ExtensionPos(path);
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

DocType DocTypeForPath(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext == ".avi") return DocType::Avi;
    if (ext == ".gif") return DocType::Gif;
    if (ext == ".bmp") return DocType::Bmp;
    return DocType::Movie;
}

std::unique_ptr<CDocumentBase> CreateDocument(DocType type) {
    switch (type) {
    case DocType::Avi: return std::make_unique<CAviDoc>();
    case DocType::Gif: return std::make_unique<CGifDoc>();
    case DocType::Bmp: return std::make_unique<CBmpDoc>();
    case DocType::Movie: break;
    }
    return std::make_unique<CZentDoc>();
}

}  // namespace zent
