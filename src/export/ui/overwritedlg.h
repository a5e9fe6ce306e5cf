// The question put when a GIF save's target exists (template 140): overwrite
// the file or add the frames to it.
#pragma once

#include <QDialog>

class QRadioButton;

namespace zent::ui {

class COverwriteDlg : public QDialog {
    Q_OBJECT
public:
    explicit COverwriteDlg(QWidget* parent = nullptr);

    // 0 overwrite, 1 append; read when the dialog starts, set by the radios.
    int m_nWriteMode = 0;

    QRadioButton* OverwriteButton() const { return m_pOverwrite; }
    QRadioButton* AppendButton() const { return m_pAppend; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QRadioButton* m_pOverwrite = nullptr;  // 1018
    QRadioButton* m_pAppend = nullptr;     // 1021
};

}  // namespace zent::ui
