/*
 * Paints the toolbar images and icons with QPainter at run time. ToolBarImage prepares a
 * transparent canvas and DrawButton picks the drawing by command id, in pixel coordinates of that
 * canvas. Icons are laid out on a 32-unit grid instead and scaled to the requested size. The
 * painter keeps its pen and brush between calls, so each drawing sets its own before the first
 * shape, and later shapes cover earlier ones.
 */
#include "framework/artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "res/resource.h"

namespace zent::ui {

namespace {

const QColor kInk(40, 40, 48);
const QColor kBlue(32, 96, 200);
const QColor kGreen(24, 150, 60);
const QColor kRed(200, 40, 40);
const QColor kYellow(240, 200, 40);

// The outline is a darker shade of the fill: darker(140) divides the brightness by 1.4.
void Triangle(QPainter& p, QPointF a, QPointF b, QPointF c, const QColor& col) {
    p.setBrush(col);
    p.setPen(QPen(col.darker(140), 1));
    p.drawPolygon(QPolygonF({a, b, c}));
}

void Bar(QPainter& p, qreal x, qreal y, qreal w, qreal h, const QColor& col) {
    p.setBrush(col);
    p.setPen(QPen(col.darker(140), 1));
    p.drawRect(QRectF(x, y, w, h));
}

void DrawFolder(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kYellow);
    QPainterPath path;
    path.moveTo(7, 9);
    path.lineTo(15, 9);
    path.lineTo(17, 11);
    path.lineTo(30, 11);
    path.lineTo(30, 24);
    path.lineTo(7, 24);
    path.closeSubpath();
    p.drawPath(path);
    // The slanted front is painted over the body, so it has to come second.
    p.setBrush(kYellow.lighter(120));
    p.drawPolygon(QPolygonF({QPointF(7, 24), QPointF(11, 15), QPointF(34, 15), QPointF(30, 24)}));
}

void DrawDisk(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kBlue);
    p.drawRect(QRectF(10, 6, 18, 18));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(13, 6, 12, 7));
    p.setBrush(QColor(200, 200, 210));
    p.drawRect(QRectF(14, 17, 10, 7));
}

void DrawSettings(QPainter& p) {
    // A small picture with a palette of swatches.
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(150, 200, 255));
    p.drawRect(QRectF(6, 6, 18, 14));
    p.setBrush(kGreen);
    p.drawPolygon(QPolygonF({QPointF(6, 20), QPointF(13, 12), QPointF(20, 20)}));
    const QColor sw[4] = {kRed, kYellow, kGreen, kBlue};
    // Swatch tops fall at 6, 11, 16 and 21: each is 4 high with a gap of 1.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(sw[i]);
        p.drawRect(QRectF(26, 6 + i * 5, 6, 4));
    }
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 22, 22, 4));
}

void DrawGlass(QPainter& p) {
    // A tiled picture: tiles turned, with a glint.
    for (int ty = 0; ty < 3; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            // The parity of column plus row alternates the two blues like a chessboard: tile (0,
            // 0) is light, (1, 0) is dark.
            QColor c = ((tx + ty) & 1) ? QColor(120, 170, 230) : QColor(190, 220, 250);
            p.fillRect(QRectF(7 + tx * 6, 6 + ty * 6, 6, 6), c);
        }
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::NoBrush);
    // Frames the tiles exactly: 4 columns of 6 make 24, 3 rows of 6 make 18. It is drawn after
    // them because they would cover its inner edge.
    p.drawRect(QRectF(7, 6, 24, 18));
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(10, 21), QPointF(17, 9));
}

void DrawInvert(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(9, 5, 20, 20));
    p.setBrush(kInk);
    QPainterPath half;
    half.moveTo(19, 5);
    // Qt angles start at three o'clock and grow anticlockwise, so 90 is the top, where the path
    // already stands, and -180 sweeps clockwise down the right side to (19, 25). Closing the path
    // adds the straight dividing line.
    half.arcTo(QRectF(9, 5, 20, 20), 90, -180);
    half.closeSubpath();
    p.drawPath(half);
}

void DrawHelp(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(250, 250, 230));
    p.drawRect(QRectF(10, 5, 18, 21));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(16);
    p.setFont(f);
    p.setPen(kBlue);
    p.drawText(QRectF(10, 5, 18, 21), Qt::AlignCenter, QStringLiteral("?"));
}

void DrawRepeat(QPainter& p) {
    p.setPen(QPen(kGreen, 2.5));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree. The arc starts at 30 degrees and runs 300
    // anticlockwise to 330, leaving a gap at the right; the arrowhead sits near its start.
    p.drawArc(QRectF(10, 7, 18, 16), 30 * 16, 300 * 16);
    Triangle(p, QPointF(24, 4), QPointF(30, 10), QPointF(23, 12), kGreen);
}

void DrawButton(QPainter& p, int id) {
    using namespace zent::id;
    switch (id) {
    case ID_FILE_OPEN: DrawFolder(p); break;
    case ID_SAVE_IMAGE: DrawDisk(p); break;
    case ID_SAVE_SETTINGS: DrawSettings(p); break;
    case ID_GLASS: DrawGlass(p); break;
    case ID_INVERT: DrawInvert(p); break;
    case ID_HELP_INDEX: DrawHelp(p); break;
    case ID_PLAY: Triangle(p, QPointF(13, 6), QPointF(27, 15), QPointF(13, 24), kGreen); break;
    case ID_STOP: Bar(p, 12, 8, 14, 14, kRed); break;
    case ID_FIRST_FRAME:
        // The bar ends at x 12 and the triangle's tip is at 14, leaving a gap of 2; the last-frame
        // picture mirrors this with 24 and 26.
        Bar(p, 9, 8, 3, 14, kBlue);
        Triangle(p, QPointF(28, 8), QPointF(14, 15), QPointF(28, 22), kBlue);
        break;
    case ID_PREV_FRAME: Triangle(p, QPointF(25, 8), QPointF(13, 15), QPointF(25, 22), kBlue); break;
    case ID_NEXT_FRAME: Triangle(p, QPointF(13, 8), QPointF(25, 15), QPointF(13, 22), kBlue); break;
    case ID_LAST_FRAME:
        Triangle(p, QPointF(10, 8), QPointF(24, 15), QPointF(10, 22), kBlue);
        Bar(p, 26, 8, 3, 14, kBlue);
        break;
    case ID_REPEAT: DrawRepeat(p); break;
    default: break;
    }
}

// A film frame with a mark of the document type.
void DrawDocIcon(QPainter& p, int id, int s) {
    // Maps the 32-unit grid to s pixels: size 16 gives 0.5, so a pen of width 1 covers half a
    // pixel.
    qreal k = s / 32.0;
    p.scale(k, k);
    // An id other than 129, 130 or 131 takes the last colour here and the last label below, so a
    // new document type needs a case in both chains.
    QColor accent = id == 129 ? kBlue : id == 130 ? kGreen : id == 131 ? QColor(200, 90, 20) : QColor(130, 50, 160);
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 2, 22, 28));
    p.setBrush(accent);
    p.drawRect(QRectF(8, 5, 16, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(9 + i * 4, 6, 2, 2));
    QFont f;
    // The font size is in grid units and scales with the painter: at icon size 48, 8 becomes 12
    // pixels.
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kInk);
    const char* label = id == 129 ? "MOV" : id == 130 ? "AVI" : id == 131 ? "GIF" : "BMP";
    p.drawText(QRectF(5, 19, 22, 10), Qt::AlignCenter, QString::fromLatin1(label));
}

void DrawAppIcon(QPainter& p, int s) {
    qreal k = s / 32.0;
    p.scale(k, k);
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(30, 30, 40));
    p.drawRoundedRect(QRectF(2, 6, 28, 20), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Six holes along each edge, 4.4 apart: the last starts at 26 and ends at 28.4, inside the
    // body's right edge at 30.
    for (int i = 0; i < 6; ++i) {
        p.drawRect(QRectF(4 + i * 4.4, 8, 2.4, 2));
        p.drawRect(QRectF(4 + i * 4.4, 22, 2.4, 2));
    }
    p.setBrush(kYellow);
    p.drawRect(QRectF(5, 11, 10, 10));
    p.setBrush(QColor(120, 190, 255));
    p.drawRect(QRectF(17, 11, 10, 10));
    p.setPen(QPen(kRed, 2));
    p.drawLine(QPointF(8, 19), QPointF(24, 13));
}

}  // namespace

QPixmap ToolBarImage(int commandId) {
    QPixmap pm(kButtonWidth, kButtonHeight);
    // A new pixmap has undefined contents, so it is cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawButton(p, commandId);
    return pm;
}

QPixmap ResourceIconPixmap(int id, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (id == 128)
        DrawAppIcon(p, size);
    else
        DrawDocIcon(p, id, size);
    return pm;
}

QIcon ResourceIcon(int id) {
    // Each size is painted separately, so the 16 pixel icon is not a shrunken copy of a larger
    // bitmap.
    QIcon icon;
    icon.addPixmap(ResourceIconPixmap(id, 16));
    icon.addPixmap(ResourceIconPixmap(id, 32));
    icon.addPixmap(ResourceIconPixmap(id, 48));
    return icon;
}

}  // namespace zent::ui
