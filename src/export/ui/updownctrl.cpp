/*
 * Steps a number held in a line edit. Arrow clicks and the Up and Down keys, caught by an event
 * filter on the edit, go through Step, which reads the edit's text and hands the new value to
 * SetPos to be clamped and written back. Typing alone leaves the stored position unchanged until
 * the next step.
 */
#include "export/ui/updownctrl.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

#include "export/gifanimrules.h"

namespace zent::ui {

CUpDownCtrl::CUpDownCtrl(QLineEdit* buddy, QWidget* parent) : QWidget(parent), m_pBuddy(buddy) {
    m_pUp = new QToolButton(this);
    m_pDown = new QToolButton(this);
    for (QToolButton* b : {m_pUp, m_pDown}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setArrowType(b == m_pUp ? Qt::UpArrow : Qt::DownArrow);
        b->setIconSize(QSize(5, 5));
    }
    connect(m_pUp, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { Step(-1); });
    setFocusPolicy(Qt::NoFocus);
    buddy->installEventFilter(this);
}

// Works from the edit's current geometry, so a second call narrows the edit again.
void CUpDownCtrl::AlignToBuddy(int width) {
    QRect r = m_pBuddy->geometry();
    // The inner max keeps clamp's upper bound from falling below 1, which would be undefined.
    width = std::clamp(width, 1, std::max(r.width() - 1, 1));
    m_pBuddy->setGeometry(r.x(), r.y(), r.width() - width, r.height());
    setGeometry(r.x() + r.width() - width, r.y(), width, r.height());
}

void CUpDownCtrl::resizeEvent(QResizeEvent*) {
    int h = height() / 2;
    m_pUp->setGeometry(0, 0, width(), h);
    // The lower button takes the odd pixel: height 21 gives 10 and 11.
    m_pDown->setGeometry(0, h, width(), height() - h);
}

void CUpDownCtrl::SetRange(int lo, int hi) {
    m_nLo = UpDownValue(lo);
    m_nHi = UpDownValue(hi);
}

void CUpDownCtrl::SetPos(int pos) {
    // The range may run high to low, and clamp needs its bounds in order.
    int lo = std::min(m_nLo, m_nHi), hi = std::max(m_nLo, m_nHi);
    m_nPos = std::clamp(UpDownValue(pos), lo, hi);
    m_pBuddy->setText(QString::number(m_nPos));
}

void CUpDownCtrl::Step(int delta) {
    if (!isEnabled()) return;
    QString text = m_pBuddy->text().trimmed();
    bool ok = false;
    int typed = text.toInt(&ok);
    // Text that is no integer is ignored: with 5 stored and "abc" typed, a step up gives 6.
    if (ok) m_nPos = typed;
    // A range given high to low runs the arrows the other way.
    if (m_nLo > m_nHi) delta = -delta;
    SetPos(m_nPos + delta);
}

bool CUpDownCtrl::eventFilter(QObject* obj, QEvent* e) {
    if (obj == m_pBuddy && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
            Step(k->key() == Qt::Key_Up ? +1 : -1);
            // Consumed here, so the edit does not handle the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(obj, e);
}

void CUpDownCtrl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        m_pUp->setEnabled(isEnabled());
        m_pDown->setEnabled(isEnabled());
    }
    QWidget::changeEvent(e);
}

}  // namespace zent::ui
