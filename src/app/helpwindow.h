// The help window: the Japanese help pages in a text browser of its own. It
// closes with Escape and the desktop's close shortcut, and belongs to the
// program: exit closes it.
#pragma once

#include <QTextBrowser>

namespace zent::ui {

class CHelpWindow : public QTextBrowser {
    Q_OBJECT
public:
    explicit CHelpWindow(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace zent::ui
