/*
 * Asks whether a save replaces an existing file or adds to it. The answer travels in m_nWriteMode:
 * showEvent turns it into the ticked radio, and clicks on the radios write it back. It counts only
 * when exec() returns Accepted, since a radio clicked before Cancel has changed it too.
 */
#include "export/ui/overwritedlg.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "framework/dialogunits.h"

namespace zent::ui {

COverwriteDlg::COverwriteDlg(QWidget* parent) : QDialog(parent) {
    SetupDialog(this, QStringLiteral("ファイルの上書き方法の確認"), 187, 73);
    auto* ok = new QPushButton(QString::fromUtf8(kTextOk), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    PlaceDlu(ok, 130, 7, 50, 14);
    auto* cancel = new QPushButton(QString::fromUtf8(kTextCancel), this);
    cancel->setObjectName(QStringLiteral("2"));
    PlaceDlu(cancel, 130, 24, 50, 14);
    PlaceDlu(new QLabel(QStringLiteral("ファイルはすでに存在します。"), this), 10, 12, 97, 10);
    m_pOverwrite = new QRadioButton(QStringLiteral("ファイルに上書きする"), this);
    m_pOverwrite->setObjectName(QStringLiteral("1018"));
    PlaceDlu(m_pOverwrite, 23, 39, 75, 10);
    m_pAppend = new QRadioButton(QStringLiteral("ファイルに追加する"), this);
    m_pAppend->setObjectName(QStringLiteral("1021"));
    PlaceDlu(m_pAppend, 23, 53, 80, 9);
    PlaceDlu(new QLabel(QStringLiteral("書き込みの方法を指定してください。"), this), 11, 23, 107, 9);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // clicked is not emitted by setChecked, so the preset in showEvent does not write the mode.
    connect(m_pOverwrite, &QRadioButton::clicked, this, [this] { m_nWriteMode = 0; });
    connect(m_pAppend, &QRadioButton::clicked, this, [this] { m_nWriteMode = 1; });
}

// Read at show time, so a mode set after construction still counts.
void COverwriteDlg::showEvent(QShowEvent* e) {
    (m_nWriteMode != 0 ? m_pAppend : m_pOverwrite)->setChecked(true);
    QDialog::showEvent(e);
}

}  // namespace zent::ui
