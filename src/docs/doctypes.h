// The four document types and how a path picks one.
#pragma once

#include <memory>
#include <string>

#include "docs/document.h"

namespace zent {

// ".mov", ".avi", ".gif", ".bmp" (any case) pick their own type; any other
// extension is offered to the movie type.
DocType DocTypeForPath(const std::string& path);
std::unique_ptr<CDocumentBase> CreateDocument(DocType type);

}  // namespace zent
