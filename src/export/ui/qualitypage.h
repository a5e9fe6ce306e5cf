// The third page of the settings dialog, "画質の設定": the quality mode's four
// choices for GIF saves as check boxes. It edits copies of the values.
#pragma once

#include <QWidget>

#include "export/exportsettings.h"

class QCheckBox;

namespace zent::ui {

// One control of the page's template (res/qualitypage.inc).
struct QualityPageItem {
    int id;  // control id, -1 for none
    int x, y, w, h;
    const char* text;
};

// The choices, in the template's order.
enum QualityChoice { kQualityClipPalette, kQualityDither, kQualityOptimize, kQualitySmooth, kQualityChoices };

class CQualityPage : public QWidget {
    Q_OBJECT
public:
    explicit CQualityPage(QWidget* parent);

    // Copies of the four values.
    int32_t m_aChoice[kQualityChoices] = {};
    void CopyIn(const SettingsDialogData& data);
    void CopyOut(SettingsDialogData& data) const;

    // Page start, once the copies are in: the boxes show them.
    void OnInitDialog();

    QCheckBox* Check(int choice) const { return m_pCheck[choice]; }
    static const char* Caption() { return "画質の設定"; }

private:
    QCheckBox* m_pCheck[kQualityChoices] = {};
};

}  // namespace zent::ui
