// Saves the export settings dialog (each tab) and the colour picker as PNG
// files, for a look by eye:
//   zent-screenshots OUTDIR [FILE]
// FILE (default the bundled sample animation) is the document the dialog
// is opened for. scripts/screenshots builds and runs it.
#include <QApplication>
#include <QTabBar>
#include <cstdio>
#include <string>

#include "docs/doctypes.h"
#include "export/exportsettings.h"
#include "export/ui/colorpickdlg.h"
#include "export/ui/palettepage.h"
#include "export/ui/savesettingsdlg.h"

using namespace zent;
using zent::ui::CColorPickDlg;
using zent::ui::CSaveSettingsDlg;

namespace {

bool Save(QWidget& w, const std::string& path) {
    QApplication::processEvents();
    if (!w.grab().save(QString::fromStdString(path))) {
        std::fprintf(stderr, "zent-screenshots: %s cannot be written\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zent-screenshots OUTDIR [FILE]\n");
        return 1;
    }
    const std::string dir = argv[1];
    const std::string file = argc > 2 ? argv[2] : std::string(ZENT_SOURCE_DIR "/res/sample.gif");
    auto doc = CreateDocument(DocTypeForPath(file));
    if (!doc || !doc->OnOpenDocument(file)) {
        std::fprintf(stderr, "zent-screenshots: %s cannot be opened\n", file.c_str());
        return 2;
    }
    // Settings that show every part of the pages: looping, a background
    // and a transparent colour.
    doc->m_nGifFlags = 0x09;
    doc->m_nBackgroundIndex = 200;
    doc->m_nTransparentIndex = 3;

    SettingsDialogData data;
    PrepareSettingsData(*doc, data);
    CSaveSettingsDlg dlg(&data);
    dlg.show();
    bool ok = true;
    for (int tab = 0; tab < dlg.TabBar()->count(); ++tab) {
        dlg.TabBar()->setCurrentIndex(tab);
        ok = Save(dlg, dir + "/settings_tab" + std::to_string(tab + 1) + ".png") && ok;
    }
    CColorPickDlg pick;
    pick.m_pColorTable = &dlg.PalettePage()->m_model.PreviewFormat();
    pick.m_bChosen = 1;
    pick.m_nColorIndex = 37;
    pick.show();
    ok = Save(pick, dir + "/settings_colorpick.png") && ok;
    return ok ? 0 : 3;
}
