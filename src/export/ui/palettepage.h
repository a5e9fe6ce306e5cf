// The palette page of the settings dialog: the preview of the current frame
// reduced to the palette, the three palette buttons, the optimal parameter,
// the colour offsets and the background and transparent colours. The page's
// logic is CPalettePageModel; this widget shows it and forwards events.
#pragma once

#include <QWidget>

#include "export/palettepagemodel.h"
#include "platform/drawdib.h"

class QLineEdit;
class QScrollBar;
class QSlider;

namespace zent::ui {

class CPalettePage : public QWidget {
    Q_OBJECT
public:
    explicit CPalettePage(QWidget* parent);
    ~CPalettePage() override;

    CPalettePageModel m_model;  // copies of the settings and the page state

    // Page start, once the copies and the source frame are in.
    void OnInitDialog();

    static const char* Caption() { return "256色パレットの設定"; }

private:
    void OnHScroll(OffsetChannel c, int code, int thumb);
    void OnPaletteButton(void (CPalettePageModel::*action)());
    void OnChooseColor(bool background);
    void ShowOffsets();
    void RedrawPreview();
    void RedrawSwatches();
    void PaintPreview(QWidget* area);

    HDRAWDIB m_hDrawDib = nullptr;
    QWidget* m_pPreview = nullptr;
    QWidget* m_pSwatch[2] = {};  // background, transparent
    QScrollBar* m_pBar[3] = {};
    QLineEdit* m_pEdit[3] = {};
    QSlider* m_pSlider = nullptr;
    friend class CPreviewArea;
    friend class CSwatch;
};

}  // namespace zent::ui
