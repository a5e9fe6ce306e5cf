#include "export/ui/qualitypage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>

#include "framework/dialogunits.h"

namespace zent::ui {

namespace {
#include "res/qualitypage.inc"
}  // namespace

CQualityPage::CQualityPage(QWidget* parent) : QWidget(parent) {
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(Caption()));
    setFixedSize(DluSize(font(), kQualityPageWidth, kQualityPageHeight));
    setObjectName(QStringLiteral("pageQuality"));
    const QualityPageItem& g = kQualityGroup;
    PlaceDlu(new QGroupBox(QString::fromUtf8(g.text), this), g.x, g.y, g.w, g.h);
    for (int i = 0; i < kQualityChoices; ++i) {
        const QualityPageItem& c = kQualityChecks[i];
        m_pCheck[i] = new QCheckBox(QString::fromUtf8(c.text), this);
        m_pCheck[i]->setObjectName(QStringLiteral("idc%1").arg(c.id));
        PlaceDlu(m_pCheck[i], c.x, c.y, c.w, c.h);
        connect(m_pCheck[i], &QCheckBox::toggled, this, [this, i](bool on) { m_aChoice[i] = on ? 1 : 0; });
    }
    const QualityPageItem& n = kQualityNote;
    auto* note = new QLabel(QString::fromUtf8(n.text), this);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceDlu(note, n.x, n.y, n.w, n.h);
}

void CQualityPage::CopyIn(const SettingsDialogData& data) {
    m_aChoice[kQualityClipPalette] = data.m_bClipPalette;
    m_aChoice[kQualityDither] = data.m_bDither;
    m_aChoice[kQualityOptimize] = data.m_bOptimize;
    m_aChoice[kQualitySmooth] = data.m_bSmooth;
}

void CQualityPage::CopyOut(SettingsDialogData& data) const {
    data.m_bClipPalette = m_aChoice[kQualityClipPalette];
    data.m_bDither = m_aChoice[kQualityDither];
    data.m_bOptimize = m_aChoice[kQualityOptimize];
    data.m_bSmooth = m_aChoice[kQualitySmooth];
}

void CQualityPage::OnInitDialog() {
    for (int i = 0; i < kQualityChoices; ++i) m_pCheck[i]->setChecked(m_aChoice[i] != 0);
}

}  // namespace zent::ui
