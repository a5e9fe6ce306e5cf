// The program's own pictures, drawn at start-up: toolbar button images
// (38 x 30) and the application and document icons.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zent::ui {

constexpr int kButtonWidth = 38;
constexpr int kButtonHeight = 30;

// Image of a toolbar button by command id (a blank image for unknown ids).
QPixmap ToolBarImage(int commandId);
// Icon 128 (the application) or 129..132 (the document types), 32 x 32 and 16 x 16.
QIcon ResourceIcon(int id);
// One size of such an icon.
QPixmap ResourceIconPixmap(int id, int size);

}  // namespace zent::ui
