#include "docs/avidoc.h"

namespace zent {

// The reader of this type has not been written yet: opening fails cleanly.
CAviDoc::~CAviDoc() { OnCloseDocument(); }
bool CAviDoc::ReadDocument(const std::string&) { return false; }
bool CAviDoc::LoadCurrentFrame(const char*) { return false; }

}  // namespace zent
