// The progress dialog of a GIF save (template 139): modeless, centred over
// the main window, showing the frame counter; "中断" or Escape asks the loop
// to stop (m_bAbort) and hides the dialog until the loop closes it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "export/saveloop.h"

class QLabel;
class QPushButton;

namespace zent::ui {

class CSaveProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSaveProgressDlg(QWidget* owner);

    // Shows the dialog, centred over its owner.
    void Start();
    void SetCounterText(const QString& text);
    QString CounterText() const;
    QPushButton* AbortButton() const { return m_pAbort; }

    int m_bAbort = 0;

public slots:
    void reject() override;  // "中断" and Escape

private:
    QLabel* m_pCounter = nullptr;  // static 1003
    QPushButton* m_pAbort = nullptr;
};

// The save loop's observer of a dialog: it may outlive the dialog (closed
// with the main window) and deletes it when the loop is over.
class CSaveProgressObserver : public ISaveProgress {
public:
    // aborted (may be null) is set once "中断" has been seen, and outlives
    // the observer.
    explicit CSaveProgressObserver(CSaveProgressDlg* dlg, std::shared_ptr<bool> aborted = nullptr)
        : m_pDlg(dlg), m_pAborted(std::move(aborted)) {}
    ~CSaveProgressObserver() override { Close(); }
    void SetCounterText(const std::string& text) override;
    void SetPassText(const std::string& text) override { SetCounterText(text); }
    bool AbortRequested() const override;
    void Close() override;

private:
    QPointer<CSaveProgressDlg> m_pDlg;
    std::shared_ptr<bool> m_pAborted;
};

// Left and top of a dialog of own size centred over owner's frame, each half
// truncated toward zero.
QPoint CentredOver(const QRect& owner, const QSize& own);

}  // namespace zent::ui
