// Lays dialogs out from their templates: dialog units are turned into pixels
// from the dialog font's metrics (x * baseX / 4, y * baseY / 8), the way the
// templates were drawn.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace zent::ui {

// Texts of the standard buttons of the dialogs.
inline const char* const kTextOk = "OK";
inline const char* const kTextCancel = "ｷｬﾝｾﾙ";

// "ＭＳ Ｐゴシック", then "IPAPGothic", then the system sans, 9 point.
QFont DialogFont();

// Base units of a font: the average character width and the line height.
struct DialogBase {
    int x = 0;
    int y = 0;
};
DialogBase DialogBaseUnits(const QFont& font);

// Dialog units to pixels, with the base units of font.
int DluX(const QFont& font, int x);
int DluY(const QFont& font, int y);
QRect DluRect(const QFont& font, int x, int y, int w, int h);
QSize DluSize(const QFont& font, int w, int h);

// Places a child at a template rectangle, in the dialog font of its parent.
void PlaceDlu(QWidget* child, int x, int y, int w, int h);
// Sets the dialog font on dlg and gives it the template's client size.
void SetupDialog(QWidget* dlg, const QString& caption, int w, int h);

}  // namespace zent::ui
