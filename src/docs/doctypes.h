// The document types and how a path picks one: the one rule the program
// and zent-export share.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "docs/document.h"

namespace zent {

// These two are inline: zent-export's option parsing uses them without
// linking the documents.
// Where the extension of the path's last component begins (its dot), or
// std::string::npos when that component has none.
inline size_t ExtensionPos(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}
// The extension with its dot, in lower case ("" when there is none).
inline std::string LowerExtension(const std::string& path) {
    const size_t dot = ExtensionPos(path);
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// ".mov", ".avi", ".gif", ".bmp" (any case) pick their own type; any other
// extension, or none, is offered to the movie type.
DocType DocTypeForPath(const std::string& path);
// The type that opens the file, by its name and then its content: the type
// its extension picks when that type's reader takes the file (or when
// nothing else reads it either: its reader then says why not); otherwise a
// movie libavformat demuxes with a video stream libavcodec decodes opens as
// DocType::Video.
DocType DocTypeForFile(const std::string& path);
std::unique_ptr<CDocumentBase> CreateDocument(DocType type);

}  // namespace zent
