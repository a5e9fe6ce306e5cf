/*
 * A text browser window that closes itself on Escape or the platform's close shortcut and leaves
 * other keys to QTextBrowser.
 */
#include "app/helpwindow.h"

#include <QKeyEvent>

namespace zent::ui {

CHelpWindow::CHelpWindow(QWidget* parent) : QTextBrowser(parent) {
    setWindowTitle(QStringLiteral("Zent ﾍﾙﾌﾟ"));
    setOpenExternalLinks(false);
    resize(640, 520);
}

void CHelpWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape || e->matches(QKeySequence::Close)) {
        close();
        e->accept();
        return;
    }
    QTextBrowser::keyPressEvent(e);
}

}  // namespace zent::ui
