// The GIF animation page of the settings dialog: which frames a GIF save
// writes, the delay between frames in units of 10 ms and looping. It edits
// copies of the values; the reading rules live in export/gifanimrules.
#pragma once

#include <QWidget>

#include "export/gifanimrules.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace zent::ui {

class CUpDownCtrl;

class CGifAnimPage : public QWidget {
    Q_OBJECT
public:
    explicit CGifAnimPage(QWidget* parent);

    GifAnimValues m_values;  // copies: m_nDelay, m_bNoLoop, frame count, range

    // Page start, once the copies are in.
    void OnInitDialog();
    // Reads the edit that has the focus, as losing the focus would; true when
    // that moved the end frame up to the start frame.
    bool ReadFocusedEdit();

    static const char* Caption() { return "GIFアニメーションの設定"; }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void OnRange(int button);
    bool ReadEdit(QLineEdit* edit);

    QRadioButton* m_pRange[3] = {};
    QLineEdit* m_pStart = nullptr;
    QLineEdit* m_pEnd = nullptr;
    QLineEdit* m_pDelay = nullptr;
    CUpDownCtrl* m_pStartSpin = nullptr;
    CUpDownCtrl* m_pEndSpin = nullptr;
    CUpDownCtrl* m_pDelaySpin = nullptr;
    QCheckBox* m_pLoop = nullptr;
};

}  // namespace zent::ui
