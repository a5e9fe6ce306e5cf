// The palette page of the settings dialog: the preview of the current frame
// reduced to the palette, the three palette buttons, the optimal parameter,
// the colour offsets and the background and transparent colours. The page's
// logic is CPalettePageModel; this widget shows it and forwards events.
#pragma once

#include <QWidget>

#include "export/palettepagemodel.h"
#include "platform/drawdib.h"

class QLineEdit;
class QPushButton;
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

    // The quality page's choices as they stand: with the clip palette the
    // palette kind and the optimal parameter do not apply (greyed), and the
    // transparent colour cannot be chosen with it or with keeping only what
    // changed (greyed, and a chosen one is dropped) — FindSettingsConflict.
    void ApplyQualityChoices(bool clipPalette, bool optimize);
    QPushButton* KindButton(int i) const { return m_pKind[i]; }
    QPushButton* TransparentButton() const { return m_pTransparent; }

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
    QPushButton* m_pKind[3] = {};  // standard, black and white, optimal
    QPushButton* m_pTransparent = nullptr;
    friend class CPreviewArea;
    friend class CSwatch;
};

}  // namespace zent::ui
