#include "docs/bmpdoc.h"

namespace zent {

// The reader of this type has not been written yet: opening fails cleanly.
CBmpDoc::~CBmpDoc() { OnCloseDocument(); }
bool CBmpDoc::ReadDocument(const std::string&) { return false; }
bool CBmpDoc::LoadCurrentFrame(const char*) { return false; }

}  // namespace zent
