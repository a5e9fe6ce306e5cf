/*
 * Converts template coordinates to pixels by measuring a font. The rectangle and size helpers
 * scale by the base units from DialogBaseUnits. SetupDialog should run before PlaceDlu, which
 * copies the parent's font as it is at that moment.
 */
#include "framework/dialogunits.h"

#include <QFontMetrics>
#include <QWidget>

namespace zent::ui {

QFont DialogFont() {
    QFont f;
    f.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("sans-serif")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(9);
    return f;
}

DialogBase DialogBaseUnits(const QFont& font) {
    QFontMetrics fm(font);
    // The average width of the Latin letters, as the platform measures it.
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average of 52 letters, rounded to the nearest pixel: a total of 338 gives 13, plus 1 is
    // 14, halved to 7 (6.5 rounded up).
    int avg = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    if (avg < 1) avg = 1;
    int h = fm.height();
    if (h < 1) h = 1;
    return {avg, h};
}

int DluX(const QFont& font, int x) { return x * DialogBaseUnits(font).x / 4; }
int DluY(const QFont& font, int y) { return y * DialogBaseUnits(font).y / 8; }

QRect DluRect(const QFont& font, int x, int y, int w, int h) {
    DialogBase b = DialogBaseUnits(font);
    // Each value is truncated separately: with base 6, x = 7 gives 42 / 4 = 10.
    return QRect(x * b.x / 4, y * b.y / 8, w * b.x / 4, h * b.y / 8);
}

QSize DluSize(const QFont& font, int w, int h) {
    DialogBase b = DialogBaseUnits(font);
    return QSize(w * b.x / 4, h * b.y / 8);
}

void PlaceDlu(QWidget* child, int x, int y, int w, int h) {
    QWidget* parent = child->parentWidget();
    QFont f = parent ? parent->font() : DialogFont();
    child->setFont(f);
    child->setGeometry(DluRect(f, x, y, w, h));
}

void SetupDialog(QWidget* dlg, const QString& caption, int w, int h) {
    dlg->setFont(DialogFont());
    dlg->setWindowTitle(caption);
    dlg->setFixedSize(DluSize(dlg->font(), w, h));
}

}  // namespace zent::ui
