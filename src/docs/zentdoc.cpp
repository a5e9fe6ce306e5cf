#include "docs/zentdoc.h"

namespace zent {

// The reader of this type has not been written yet: opening fails cleanly.
CZentDoc::~CZentDoc() { OnCloseDocument(); }
bool CZentDoc::ReadDocument(const std::string&) { return false; }
bool CZentDoc::LoadCurrentFrame(const char*) { return false; }

}  // namespace zent
