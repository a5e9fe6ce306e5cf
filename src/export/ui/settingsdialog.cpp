/*
 * Hooks two callbacks into the export code: one runs the settings dialog modally on the caller's
 * data, the other switches the wait cursor.
 */
#include "export/ui/settingsdialog.h"

#include <QApplication>

#include "export/exportsettings.h"
#include "export/ui/savesettingsdlg.h"
#include "framework/dialogowner.h"
#include "platform/prompt.h"

namespace zent::ui {

void InstallSettingsDialogService() {
    SetSettingsDialogService([](SettingsDialogData& data) {
        CSaveSettingsDlg dlg(&data, DialogOwner());
        return dlg.exec() == QDialog::Accepted;
    });
    SetBusyHook([](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

}  // namespace zent::ui
