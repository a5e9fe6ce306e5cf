#include "docs/doctypes.h"

#include <algorithm>
#include <cctype>

#include "docs/avidoc.h"
#include "docs/bmpdoc.h"
#include "docs/gifdoc.h"
#include "docs/zentdoc.h"

namespace zent {

DocType DocTypeForPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return DocType::Movie;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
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
