// Applies the export options to a document through the same copy-out /
// copy-in path as the settings dialog: palette, then offsets, then colours,
// then frames, delay and looping.
#pragma once

#include "cli/options.h"
#include "docs/document.h"

namespace zent::cli {

void ApplySettings(CDocumentBase& doc, const Options& o);

}  // namespace zent::cli
