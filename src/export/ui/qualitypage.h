// The third page of the settings dialog, "画質の設定": the quality mode's four
// choices for GIF saves as check boxes, the quality knob, the frames chosen
// by time (rate, start, end) and the picture's width and height (a side
// left at 0 follows the frame's aspect; both at 0: the view's size). It
// edits copies of the values.
#pragma once

#include <QWidget>

#include "export/exportsettings.h"

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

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

    // Copies of the four values, the knob and the frames chosen by time.
    int32_t m_aChoice[kQualityChoices] = {};
    int32_t m_nQuality = 0, m_nFpsMilli = 0, m_nFromMs = 0, m_nToMs = 0;
    int32_t m_nOutWidth = 0, m_nOutHeight = 0;
    void CopyIn(const SettingsDialogData& data);
    void CopyOut(SettingsDialogData& data) const;

    // Page start, once the copies are in: the boxes show them.
    void OnInitDialog();

    QCheckBox* Check(int choice) const { return m_pCheck[choice]; }
    QSpinBox* QualityBox() const { return m_pQuality; }
    QDoubleSpinBox* FpsBox() const { return m_pFps; }
    QDoubleSpinBox* FromBox() const { return m_pFrom; }
    QDoubleSpinBox* ToBox() const { return m_pTo; }
    QSpinBox* WidthBox() const { return m_pWidth; }
    QSpinBox* HeightBox() const { return m_pHeight; }
    static const char* Caption() { return "画質の設定"; }

private:
    QCheckBox* m_pCheck[kQualityChoices] = {};
    QSpinBox *m_pQuality = nullptr, *m_pWidth = nullptr, *m_pHeight = nullptr;
    QDoubleSpinBox *m_pFps = nullptr, *m_pFrom = nullptr, *m_pTo = nullptr;
};

}  // namespace zent::ui
