/*
 * Edits copies of the quality settings. CopyIn fills the members from the dialog's data,
 * OnInitDialog shows them in the boxes, and from then on each box writes its member at every
 * change, so CopyOut needs only the members. The three must run in that order. Rate and times are
 * held as whole thousandths but shown with three decimals.
 */
#include "export/ui/qualitypage.h"

#include <cmath>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QGroupBox>
#include <QLabel>

#include "export/quality/qualitystage.h"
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
    // Created before the check boxes, which are its siblings and not its children; later siblings
    // lie on top and so stay visible and clickable.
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

    // Each field is a pair: entry 0 is the label, entry 1 the input box.
    for (const auto& f : kQualityFields) PlaceDlu(new QLabel(QString::fromUtf8(f[0].text), this), f[0].x, f[0].y, f[0].w, f[0].h);
    auto place = [](QWidget* w, const QualityPageItem& c) {
        w->setObjectName(QStringLiteral("idc%1").arg(c.id));
        PlaceDlu(w, c.x, c.y, c.w, c.h);
    };
    m_pQuality = new QSpinBox(this);
    m_pQuality->setRange(1, 100);
    place(m_pQuality, kQualityFields[0][1]);
    // Connected after setRange, which lifts the box from 0 to 1 and would otherwise write that 1
    // into m_nQuality.
    connect(m_pQuality, &QSpinBox::valueChanged, this, [this](int v) { m_nQuality = v; });
    // value must be a member of the page, because the handler keeps a reference to it after the
    // constructor ends. place is used only during construction.
    auto seconds = [this, &place](const QualityPageItem& c, double top, int32_t& value, double scale) {
        auto* box = new QDoubleSpinBox(this);
        box->setDecimals(3);
        box->setRange(0, top);
        place(box, c);
        connect(box, &QDoubleSpinBox::valueChanged, this,
                [&value, scale](double v) { value = int32_t(std::lround(v * scale)); });
        return box;
    };
    m_pFps = seconds(kQualityFields[1][1], 1000, m_nFpsMilli, 1000);
    m_pFrom = seconds(kQualityFields[2][1], 2000000, m_nFromMs, 1000);
    m_pTo = seconds(kQualityFields[3][1], 2000000, m_nToMs, 1000);
    auto pixels = [this, &place](const QualityPageItem& c, int32_t& value) {
        auto* box = new QSpinBox(this);
        box->setRange(0, kMaxExportSide);
        place(box, c);
        connect(box, &QSpinBox::valueChanged, this, [&value](int v) { value = v; });
        return box;
    };
    m_pWidth = pixels(kQualityFields[4][1], m_nOutWidth);
    m_pHeight = pixels(kQualityFields[5][1], m_nOutHeight);
}

// Touches no box; OnInitDialog must follow to show the values.
void CQualityPage::CopyIn(const SettingsDialogData& data) {
    m_aChoice[kQualityClipPalette] = data.m_bClipPalette;
    m_aChoice[kQualityDither] = data.m_bDither;
    m_aChoice[kQualityOptimize] = data.m_bOptimize;
    m_aChoice[kQualitySmooth] = data.m_bSmooth;
    // A document that never had the knob set starts at its default.
    m_nQuality = data.m_nQuality > 0 ? data.m_nQuality : kDefaultQuality;
    m_nFpsMilli = data.m_nFpsMilli;
    m_nFromMs = data.m_nFromMs;
    m_nToMs = data.m_nToMs;
    m_nOutWidth = data.m_nOutWidth;
    m_nOutHeight = data.m_nOutHeight;
}

// A quality that came in as 0 leaves as the default put in its place by CopyIn.
void CQualityPage::CopyOut(SettingsDialogData& data) const {
    data.m_bClipPalette = m_aChoice[kQualityClipPalette];
    data.m_bDither = m_aChoice[kQualityDither];
    data.m_bOptimize = m_aChoice[kQualityOptimize];
    data.m_bSmooth = m_aChoice[kQualitySmooth];
    data.m_nQuality = m_nQuality;
    data.m_nFpsMilli = m_nFpsMilli;
    data.m_nFromMs = m_nFromMs;
    data.m_nToMs = m_nToMs;
    data.m_nOutWidth = m_nOutWidth;
    data.m_nOutHeight = m_nOutHeight;
}

void CQualityPage::OnInitDialog() {
    // Any nonzero choice ticks the box, whose toggled handler then stores it as 1.
    for (int i = 0; i < kQualityChoices; ++i) m_pCheck[i]->setChecked(m_aChoice[i] != 0);
    // Setting a box can write its member through valueChanged, so the values are read out first.
    // The boxes also clamp: a quality of 150 is shown, and stored back, as 100.
    const int32_t fps = m_nFpsMilli, from = m_nFromMs, to = m_nToMs, width = m_nOutWidth, height = m_nOutHeight;
    m_pQuality->setValue(m_nQuality);
    m_pFps->setValue(fps / 1000.0);
    m_pFrom->setValue(from / 1000.0);
    m_pTo->setValue(to / 1000.0);
    m_pWidth->setValue(width);
    m_pHeight->setValue(height);
}

}  // namespace zent::ui
