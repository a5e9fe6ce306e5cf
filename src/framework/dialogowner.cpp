#include "framework/dialogowner.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace zent::ui {

namespace {
QPointer<QWidget>& Main() {
    static QPointer<QWidget> main;
    return main;
}
}  // namespace

void SetMainWindow(QWidget* main) { Main() = main; }

QWidget* MainWindow() { return Main().data(); }

QWidget* DialogOwner() {
    // A question asked from inside a modal dialog belongs over that dialog.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return Main().data();
}

}  // namespace zent::ui
