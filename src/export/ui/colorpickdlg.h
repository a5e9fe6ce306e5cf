// The colour picker: the 256 entries of a colour table as a 16 x 16 grid of
// cells; a click selects a cell, "選択しない" chooses no colour.
#pragma once

#include <QDialog>
#include <QRect>

#include "platform/bitmap.h"

namespace zent::ui {

// Cell of entry i in client pixels, right and bottom edges excluded.
QRect ColorCellRect(int i);
// The highlight drawn around the selected cell.
QRect ColorHighlightRect(int i);
// Entry under client point (x, y), or -1 where a click is ignored. The 2-pixel
// gaps belong to the cell on their left or above.
int ColorCellAt(int x, int y);

class CColorPickDlg : public QDialog {
    Q_OBJECT
public:
    explicit CColorPickDlg(QWidget* parent = nullptr);

    // Set by the caller before exec(); the result after OK.
    int m_bChosen = 0;
    int m_nColorIndex = 0;
    const FormatBlock* m_pColorTable = nullptr;  // its 256 colours make the grid

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void OnNoChoice();
};

}  // namespace zent::ui
