// Applies the export options to a document. Without a settings option
// (Options::SettingsGiven) the document keeps the settings the program's save
// uses when its settings dialog was never opened; with one, they go through
// the same copy-out / copy-in path as the dialog opened, set and confirmed:
// palette, then offsets, then colours, then delay, looping and the quality
// mode. The frame range (default all frames) is set on the document either way.
#pragma once

#include "cli/options.h"
#include "docs/document.h"

namespace zent::cli {

void ApplySettings(CDocumentBase& doc, const Options& o);

}  // namespace zent::cli
