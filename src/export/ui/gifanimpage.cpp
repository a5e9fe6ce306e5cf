/*
 * Builds the page's controls and keeps them in step with m_values, the copies being edited. The
 * caller fills m_values and then calls OnInitDialog, which loads the controls from it. The radio
 * buttons and the check box write back at once, while a number field is read only when it loses
 * the focus. A field that still has the focus when the values are needed must therefore be read
 * through ReadFocusedEdit first.
 */
#include "export/ui/gifanimpage.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "export/ui/updownctrl.h"
#include "framework/dialogunits.h"

namespace zent::ui {

namespace {
QString Id(int id) { return QStringLiteral("idc%1").arg(id); }

QLineEdit* MakeEdit(QWidget* parent, int id, int x, int y, int w, int h) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(Id(id));
    PlaceDlu(e, x, y, w, h);
    return e;
}

CUpDownCtrl* MakeUpDown(QWidget* parent, QLineEdit* buddy, int id, int w) {
    auto* u = new CUpDownCtrl(buddy, parent);
    u->setObjectName(Id(id));
    u->AlignToBuddy(DluX(parent->font(), w));
    return u;
}

void MakeLabel(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    PlaceDlu(l, x, y, w, h);
}
}  // namespace

CGifAnimPage::CGifAnimPage(QWidget* parent) : QWidget(parent) {
    // The font comes first because the page size and the spin button widths are converted from
    // dialog units with it.
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(Caption()));
    setFixedSize(DluSize(font(), 206, 201));
    setObjectName(QStringLiteral("page137"));

    // Group boxes first, so the controls inside lie above them.
    PlaceDlu(new QGroupBox(QStringLiteral("保存ﾌﾚｰﾑの指定"), this), 9, 6, 189, 99);
    PlaceDlu(new QGroupBox(QStringLiteral("ﾌﾚｰﾑ間隔"), this), 9, 115, 189, 34);
    PlaceDlu(new QGroupBox(QStringLiteral("ﾙｰﾌﾟの設定"), this), 9, 159, 190, 33);

    const char* rangeText[3] = {"すべてのﾌﾚｰﾑ", "現在のﾌﾚｰﾑ", "指定したﾌﾚｰﾑ"};
    const int rangeId[3] = {1018, 1021, 1032};
    for (int i = 0; i < 3; ++i) {
        m_pRange[i] = new QRadioButton(QString::fromUtf8(rangeText[i]), this);
        m_pRange[i]->setObjectName(Id(rangeId[i]));
        PlaceDlu(m_pRange[i], 22, 21 + 16 * i, 63, 13);
        // Switching the choice toggles two buttons, the old one off and the new one on; only the
        // one going on may set the range.
        connect(m_pRange[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) OnRange(i);
        });
    }
    MakeLabel(this, "開始ﾌﾚｰﾑ", 38, 69, 39, 8);
    m_pStart = MakeEdit(this, 1012, 82, 66, 57, 14);
    m_pStartSpin = MakeUpDown(this, m_pStart, 1011, 9);
    MakeLabel(this, "終了ﾌﾚｰﾑ", 38, 84, 39, 8);
    m_pEnd = MakeEdit(this, 1017, 82, 82, 57, 14);
    m_pEndSpin = MakeUpDown(this, m_pEnd, 1016, 9);
    m_pDelay = MakeEdit(this, 1024, 25, 127, 57, 14);
    m_pDelaySpin = MakeUpDown(this, m_pDelay, 1023, 9);
    MakeLabel(this, "×10 (ミリ秒)", 95, 130, 41, 10);
    m_pLoop = new QCheckBox(QStringLiteral("ﾙｰﾌﾟする"), this);
    m_pLoop->setObjectName(Id(1014));
    PlaceDlu(m_pLoop, 27, 173, 62, 11);
    // The box says "loop" and the value says "no loop", so it is inverted. clicked is emitted for
    // the user's clicks but not for setChecked, so loading the page does not write the value back.
    connect(m_pLoop, &QCheckBox::clicked, this, [this](bool on) { m_values.m_bNoLoop = on ? 0 : 1; });

    for (QLineEdit* e : {m_pStart, m_pEnd, m_pDelay}) e->installEventFilter(this);
}

void CGifAnimPage::OnInitDialog() {
    m_pStartSpin->SetRange(1, m_values.m_nFrameCount);
    m_pStartSpin->SetPos(m_values.m_nStartFrame);
    m_pEndSpin->SetRange(1, m_values.m_nFrameCount);
    m_pEndSpin->SetPos(m_values.m_nEndFrame);
    // The field counts in units of 10 ms, so its top value of 255 is 2550 ms.
    m_pDelaySpin->SetRange(0, 255);
    m_pDelaySpin->SetPos(DelayUnits(m_values.m_nDelay));
    int button = RangeButton(m_values.m_nFrameRange);
    // setChecked on a button that is already checked emits no toggled, so the edits would keep
    // their old enabled state unless OnRange is called directly.
    if (m_pRange[button]->isChecked())
        OnRange(button);
    else
        m_pRange[button]->setChecked(true);  // runs OnRange through toggled
    m_pLoop->setChecked(LoopChecked(m_values));
}

void CGifAnimPage::OnRange(int button) {
    bool on = RangeEditsEnabled(button);
    for (QWidget* w : {static_cast<QWidget*>(m_pStart), static_cast<QWidget*>(m_pEnd),
                       static_cast<QWidget*>(m_pStartSpin), static_cast<QWidget*>(m_pEndSpin)})
        w->setEnabled(on);
    m_values.m_nFrameRange = button;
}

// Takes one field's text into m_values through the rules for that field. Reading the start or the
// end can correct the end frame, and the result tells whether it did; a delay never reports a
// correction.
bool CGifAnimPage::ReadEdit(QLineEdit* edit) {
    int32_t value = ReadEditNumber(edit->text().toStdString());
    bool corrected = false;
    if (edit == m_pStart) {
        corrected = ReadStartFrame(m_values, value);
    } else if (edit == m_pEnd) {
        corrected = ReadEndFrame(m_values, value);
    } else if (edit == m_pDelay) {
        ReadDelay(m_values, value);
    }
    // Whichever field was read, the corrected value is the end frame, so only that field needs
    // showing again.
    if (corrected) m_pEndSpin->SetPos(m_values.m_nEndFrame);
    return corrected;
}

bool CGifAnimPage::ReadFocusedEdit() {
    bool corrected = false;
    for (QLineEdit* e : {m_pStart, m_pEnd, m_pDelay})
        if (e->hasFocus()) corrected = ReadEdit(e) || corrected;
    return corrected;
}

bool CGifAnimPage::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() == QEvent::FocusOut) {
        for (QLineEdit* edit : {m_pStart, m_pEnd, m_pDelay})
            if (obj == edit) ReadEdit(edit);
    }
    // The event is passed on after the reading, so the edit still does its own handling of the
    // lost focus.
    return QWidget::eventFilter(obj, e);
}

}  // namespace zent::ui
