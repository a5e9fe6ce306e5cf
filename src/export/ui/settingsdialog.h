// Installs the Qt settings dialog as the export settings dialog service, and
// the wait cursor as the busy hook of long work.
#pragma once

namespace zent::ui {

void InstallSettingsDialogService();

}  // namespace zent::ui
