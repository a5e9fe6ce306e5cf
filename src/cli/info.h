// --info: the opened document as one JSON object.
#pragma once

#include <string>

#include "docs/document.h"

namespace zent::cli {

std::string DocumentInfoJson(const CDocumentBase& doc, const std::string& path);

}  // namespace zent::cli
