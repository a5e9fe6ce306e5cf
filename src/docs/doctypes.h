// The document types and how a path picks one: the one rule the program
// and zent-export share.
#pragma once

#include <memory>
#include <string>

#include "docs/document.h"

namespace zent {

// Where the extension of the path's last component begins (its dot), or
// std::string::npos when that component has none.
size_t ExtensionPos(const std::string& path);
// The extension with its dot, in lower case ("" when there is none).
std::string LowerExtension(const std::string& path);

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
