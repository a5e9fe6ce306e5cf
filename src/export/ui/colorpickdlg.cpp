/*
 * Paints the 256 colours of the caller's table as a grid and lets the user pick one entry or none.
 * Painting and hit testing share one fixed layout in pixels, 18 across and 14 down per cell. A
 * click changes the selection members at once and asks for a repaint, so after a cancel they may
 * differ from what the caller set; they are a result only when the dialog was accepted.
 */
#include "export/ui/colorpickdlg.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "framework/dialogunits.h"

namespace zent::ui {

namespace {
constexpr int kIdNoChoice = 1007;
}

// QRect's second corner is inclusive, hence the - 1: entry 17 (column 1, row 1) covers x 24 to 39
// and y 20 to 31.
QRect ColorCellRect(int i) {
    int col = i % 16, row = i / 16;
    return QRect(QPoint(6 + 18 * col, 6 + 14 * row), QPoint(22 + 18 * col - 1, 18 + 14 * row - 1));
}

QRect ColorHighlightRect(int i) {
    int col = i % 16, row = i / 16;
    return QRect(QPoint(7 + 18 * col, 7 + 14 * row), QPoint(21 + 18 * col - 1, 17 + 14 * row - 1));
}

int ColorCellAt(int x, int y) {
    // These limits keep the result within 0 to 255: at x = 292, y = 228 both quotients are 15,
    // giving 15 * 16 + 15 = 255.
    if (x < 6 || x > 292 || y < 6 || y > 228) return -1;
    return ((y - 6) / 14) * 16 + (x - 6) / 18;
}

CColorPickDlg::CColorPickDlg(QWidget* parent) : QDialog(parent) {
    SetupDialog(this, QStringLiteral("色の選択"), 227, 157);
    auto* ok = new QPushButton(QString::fromUtf8(kTextOk), this);
    PlaceDlu(ok, 171, 5, 50, 14);
    ok->setDefault(true);
    ok->setObjectName(QStringLiteral("idc1"));
    auto* cancel = new QPushButton(QString::fromUtf8(kTextCancel), this);
    PlaceDlu(cancel, 171, 23, 50, 14);
    cancel->setObjectName(QStringLiteral("idc2"));
    auto* none = new QPushButton(QStringLiteral("選択しない"), this);
    PlaceDlu(none, 171, 49, 50, 14);
    none->setObjectName(QStringLiteral("idc%1").arg(kIdNoChoice));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(none, &QPushButton::clicked, this, &CColorPickDlg::OnNoChoice);
}

void CColorPickDlg::paintEvent(QPaintEvent*) {
    if (!m_pColorTable) return;
    QPainter p(this);
    auto color = [&](int i) {
        const RGBQUAD& c = m_pColorTable->colors[i];
        return QColor(c.rgbRed, c.rgbGreen, c.rgbBlue);
    };
    // A rectangle with exclusive right and bottom edges: filled, and outlined
    // on its outermost pixels by the 1-pixel pen.
    p.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < 256; ++i) {
        QRect r = ColorCellRect(i);
        p.fillRect(r, color(i));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    if (m_bChosen == 1 && m_nColorIndex >= 0 && m_nColorIndex <= 255) {
        QRect r = ColorHighlightRect(m_nColorIndex);
        p.fillRect(r, color(m_nColorIndex));
        QPen pen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        p.setPen(pen);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void CColorPickDlg::mousePressEvent(QMouseEvent* e) {
    QDialog::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    QPoint pt = e->position().toPoint();
    int i = ColorCellAt(pt.x(), pt.y());
    if (i < 0) return;
    m_bChosen = 1;
    m_nColorIndex = i;
    update();
}

// Closes the dialog as accepted, just as OK does, so the caller tells "no colour" by m_bChosen
// being 0 and not by the dialog's result.
void CColorPickDlg::OnNoChoice() {
    m_nColorIndex = 0;
    m_bChosen = 0;
    update();
    accept();
}

}  // namespace zent::ui
