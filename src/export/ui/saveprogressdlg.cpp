/*
 * Shows the progress of a save and carries the user's wish to stop back to the loop. The loop
 * talks to the observer, which passes texts on to the dialog and polls its m_bAbort flag. Nothing
 * here stops the save itself. The observer holds the dialog by QPointer, so its calls do nothing
 * once the dialog is gone.
 */
#include "export/ui/saveprogressdlg.h"

#include <QLabel>
#include <QPushButton>

#include "framework/dialogunits.h"

namespace zent::ui {

// With an owner at left 100, 801 wide, and a dialog 201 wide, x is 100 + 400 - 100 = 400.
QPoint CentredOver(const QRect& owner, const QSize& own) {
    return QPoint(owner.left() + owner.width() / 2 - own.width() / 2,
                  owner.top() + owner.height() / 2 - own.height() / 2);
}

CSaveProgressDlg::CSaveProgressDlg(QWidget* owner) : QDialog(owner) {
    setModal(false);
    SetupDialog(this, QStringLiteral("画像の保存"), 126, 59);
    auto* label = new QLabel(QStringLiteral("画像を保存中です"), this);
    PlaceDlu(label, 25, 7, 77, 10);
    m_pCounter = new QLabel(this);
    m_pCounter->setObjectName(QStringLiteral("1003"));
    m_pCounter->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    PlaceDlu(m_pCounter, 19, 21, 88, 10);
    m_pAbort = new QPushButton(QStringLiteral("中断"), this);
    m_pAbort->setObjectName(QStringLiteral("2"));
    PlaceDlu(m_pAbort, 38, 37, 50, 14);
    connect(m_pAbort, &QPushButton::clicked, this, &CSaveProgressDlg::reject);
}

void CSaveProgressDlg::Start() {
    // Shown first: the frame's size is known once the window exists.
    show();
    if (QWidget* owner = parentWidget()) move(CentredOver(owner->frameGeometry(), frameGeometry().size()));
}

void CSaveProgressDlg::SetCounterText(const QString& text) { m_pCounter->setText(text); }
QString CSaveProgressDlg::CounterText() const { return m_pCounter->text(); }

// The button, Escape and closing the window all end here.
void CSaveProgressDlg::reject() {
    // The loop sees the flag at its next tick, finishes the file and
    // destroys the dialog; until then it is only hidden.
    m_bAbort = 1;
    QDialog::reject();
}

void CSaveProgressObserver::SetCounterText(const std::string& text) {
    if (m_pDlg) m_pDlg->SetCounterText(QString::fromStdString(text));
}

bool CSaveProgressObserver::AbortRequested() const {
    const bool abort = m_pDlg && m_pDlg->m_bAbort;
    // Latched for whoever shares the flag, as m_bAbort goes with the dialog.
    if (abort && m_pAborted) *m_pAborted = true;
    return abort;
}

// May run twice, as the destructor calls it too. The pointer is cleared by hand because
// deleteLater leaves the dialog alive until the event loop runs.
void CSaveProgressObserver::Close() {
    if (!m_pDlg) return;
    m_pDlg->hide();
    m_pDlg->deleteLater();
    m_pDlg.clear();
}

}  // namespace zent::ui
