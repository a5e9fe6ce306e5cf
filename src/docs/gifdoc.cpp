#include "docs/gifdoc.h"

namespace zent {

// The reader of this type has not been written yet: opening fails cleanly.
CGifDoc::~CGifDoc() { OnCloseDocument(); }
bool CGifDoc::ReadDocument(const std::string&) { return false; }
bool CGifDoc::LoadCurrentFrame(const char*) { return false; }

}  // namespace zent
