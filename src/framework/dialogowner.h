// The window every dialog and message box of the program is parented to: the
// main window, or the dialog the user is working in when one is open. Never
// "whatever window happens to be active", which is none after a click
// elsewhere and puts the dialog in the middle of the screen.
#pragma once

class QWidget;

namespace zent::ui {

// The program's main window (null: none, e.g. before start-up).
void SetMainWindow(QWidget* main);
QWidget* MainWindow();
// The open modal dialog of the program, else the main window.
QWidget* DialogOwner();

}  // namespace zent::ui
