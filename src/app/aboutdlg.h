// The About box, dialog 100, laid out from its template.
#pragma once

#include <QDialog>

namespace zent::ui {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace zent::ui
