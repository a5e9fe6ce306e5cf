// An up-down control with a buddy edit: two arrow buttons at the edit's right
// edge that step a position within a range and write it into the edit as a
// decimal integer; the Up and Down keys in the edit do the same. The edit
// itself accepts any text.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace zent::ui {

class CUpDownCtrl : public QWidget {
    Q_OBJECT
public:
    CUpDownCtrl(QLineEdit* buddy, QWidget* parent);
    // Moves inside the buddy's right edge, the edit giving up width pixels.
    void AlignToBuddy(int width);

    // Range and position are 16-bit values, as the control keeps them; a
    // position outside the range is set to the nearer end.
    void SetRange(int lo, int hi);
    void SetPos(int pos);
    int Pos() const { return m_nPos; }
    int Lower() const { return m_nLo; }
    int Upper() const { return m_nHi; }
    // One step up (+1) or down (-1), starting from the number in the edit
    // when it holds one.
    void Step(int delta);

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLineEdit* m_pBuddy;
    QToolButton* m_pUp;
    QToolButton* m_pDown;
    int m_nLo = 0, m_nHi = 100, m_nPos = 0;
};

}  // namespace zent::ui
