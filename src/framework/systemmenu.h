// The system menu of a document window as on a Japanese desktop: Qt's items in
// Japanese ("サイズ変更" for the size item), no "stay on top" (top-level
// windows have no such item either), and each item's prompt in the main
// window's status bar while it is highlighted, like every other command.
#pragma once

class QMdiSubWindow;

namespace zent::ui {

void SetUpSystemMenu(QMdiSubWindow* sub);

}  // namespace zent::ui
