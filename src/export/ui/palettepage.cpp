/*
 * Shows the palette settings and passes each user action to m_model, which holds all the values.
 * The constructor builds and wires the controls; OnInitDialog then fills them from the model, so
 * the model must have its data before that call. A scroll or a palette button changes the model
 * first, then the handler reads positions and texts back from it and asks for repaints. The
 * preview and the swatches keep no colours of their own: they ask the page or its model each time
 * they paint.
 */
#include "export/ui/palettepage.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>

#include "export/palette.h"
#include "export/ui/colorpickdlg.h"
#include "framework/dialogunits.h"
#include "res/resource.h"

namespace zent::ui {

namespace {
// Object names carry the control id, so Id(1007) gives "idc1007".
QString Id(int id) { return QStringLiteral("idc%1").arg(id); }
}  // namespace

// The preview area: a static control the page draws the preview into.
class CPreviewArea : public QWidget {
public:
    // The page is also the Qt parent, so the area does not outlive the pointer it keeps.
    CPreviewArea(CPalettePage* page) : QWidget(page), m_pPage(page) {}

protected:
    void paintEvent(QPaintEvent*) override { m_pPage->PaintPreview(this); }

private:
    CPalettePage* m_pPage;
};

// A colour swatch: a black frame whose inside, one pixel in, the page fills.
class CSwatch : public QWidget {
public:
    // background picks which of the model's two swatch colours is read at paint time; an update()
    // is therefore enough after a change.
    CSwatch(CPalettePage* page, bool background) : QWidget(page), m_pPage(page), m_bBackground(background) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Qt::black);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
        // height, hence the -1. On a swatch 13 pixels wide the frame takes columns 0 and 12, and
        // the fill below takes 1 to 11.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const CPalettePageModel& m = m_pPage->m_model;
        uint32_t c = m_bBackground ? m.BackgroundSwatch() : m.TransparentSwatch();
        // This fromRgb overload ignores the top byte, so the colour is opaque whatever the model
        // leaves there.
        p.fillRect(rect().adjusted(1, 1, -1, -1), QColor::fromRgb(c));
    }

private:
    CPalettePage* m_pPage;
    bool m_bBackground;
};

CPalettePage::CPalettePage(QWidget* parent) : QWidget(parent) {
    // Set before the size is worked out, because DluSize is given this font.
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(Caption()));
    setFixedSize(DluSize(font(), 202, 193));
    setObjectName(QStringLiteral("page134"));

    auto button = [this](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(Id(id));
        PlaceDlu(b, x, y, w, h);
        return b;
    };
    auto label = [this](const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        PlaceDlu(l, x, y, w, h);
    };
    m_pKind[0] = button(1007, "標準(&S)", 143, 4, 51, 13);
    connect(m_pKind[0], &QPushButton::clicked, this, [this] { OnPaletteButton(&CPalettePageModel::OnStandard); });
    m_pKind[1] = button(1008, "白黒(&W)", 143, 21, 51, 13);
    connect(m_pKind[1], &QPushButton::clicked, this, [this] { OnPaletteButton(&CPalettePageModel::OnBlackWhite); });
    m_pKind[2] = button(1009, "最適(&O)", 143, 37, 51, 13);
    connect(m_pKind[2], &QPushButton::clicked, this, [this] { OnPaletteButton(&CPalettePageModel::OnOptimal); });

    const char* names[3] = {"R:", "G:", "B:"};
    const int labelY[3] = {143, 157, 171}, labelH[3] = {8, 8, 9};
    const int barY[3] = {141, 156, 171}, editY[3] = {142, 156, 170};
    // One row per channel: bars get ids 1000 to 1002 and edits 1004 to 1006, leaving 1003 for the
    // preview.
    for (int c = 0; c < 3; ++c) {
        label(names[c], 7, labelY[c], 8, labelH[c]);
        m_pBar[c] = new QScrollBar(Qt::Horizontal, this);
        m_pBar[c]->setObjectName(Id(1000 + c));
        PlaceDlu(m_pBar[c], 18, barY[c], 116, 11);
        m_pBar[c]->setRange(kOffsetMin, kOffsetMax);
        m_pBar[c]->setSingleStep(1);
        m_pBar[c]->setPageStep(kOffsetPage);
        m_pBar[c]->setFocusPolicy(Qt::NoFocus);
        m_pEdit[c] = new QLineEdit(this);
        m_pEdit[c]->setObjectName(Id(1004 + c));
        m_pEdit[c]->setReadOnly(true);
        PlaceDlu(m_pEdit[c], 143, editY[c], 33, 12);
        QScrollBar* bar = m_pBar[c];
        auto ch = OffsetChannel(c);
        // actionTriggered comes from user actions and not from setValue, so the handlers can set
        // the bars without being called again. It arrives after sliderPosition has moved but
        // before value has, which is why the position is what gets passed on. Actions without a
        // scroll code are dropped.
        connect(bar, &QScrollBar::actionTriggered, this, [this, bar, ch](int action) {
            int code;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: code = id::SB_LINELEFT; break;
            case QAbstractSlider::SliderSingleStepAdd: code = id::SB_LINERIGHT; break;
            case QAbstractSlider::SliderPageStepSub: code = id::SB_PAGELEFT; break;
            case QAbstractSlider::SliderPageStepAdd: code = id::SB_PAGERIGHT; break;
            case QAbstractSlider::SliderToMinimum: code = id::SB_LEFT; break;
            case QAbstractSlider::SliderToMaximum: code = id::SB_RIGHT; break;
            case QAbstractSlider::SliderMove: code = id::SB_THUMBTRACK; break;
            default: return;
            }
            OnHScroll(ch, code, bar->sliderPosition());
        });
        // Ends a drag: the moves came as SB_THUMBTRACK, and the release reports the final position
        // once more as SB_THUMBPOSITION.
        connect(bar, &QScrollBar::sliderReleased, this,
                [this, bar, ch] { OnHScroll(ch, id::SB_THUMBPOSITION, bar->sliderPosition()); });
    }

    m_pPreview = new CPreviewArea(this);
    m_pPreview->setObjectName(Id(1003));
    PlaceDlu(m_pPreview, 7, 7, 128, 128);

    label("最適ﾊﾟﾗﾒｰﾀ", 149, 71, 39, 10);
    m_pSlider = new QSlider(Qt::Horizontal, this);
    m_pSlider->setObjectName(Id(1029));
    PlaceDlu(m_pSlider, 142, 55, 52, 11);
    m_pSlider->setTickPosition(QSlider::TicksBelow);
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int v) { m_model.OnOptimalParam(v); });

    label("背景色", 144, 93, 24, 9);
    label("透明色", 144, 110, 24, 9);
    m_pSwatch[0] = new CSwatch(this, true);
    m_pSwatch[0]->setObjectName(Id(1035));
    PlaceDlu(m_pSwatch[0], 168, 91, 13, 12);
    m_pSwatch[1] = new CSwatch(this, false);
    m_pSwatch[1]->setObjectName(Id(1036));
    PlaceDlu(m_pSwatch[1], 168, 108, 13, 12);
    connect(button(1033, "...", 182, 91, 10, 12), &QPushButton::clicked, this, [this] { OnChooseColor(true); });
    m_pTransparent = button(1034, "...", 182, 108, 10, 12);
    connect(m_pTransparent, &QPushButton::clicked, this, [this] { OnChooseColor(false); });
}

// Called again at each change of the two choices, so it sets the enabled states both ways. A
// transparent colour it has dropped is not chosen again when the choices allow one later.
void CPalettePage::ApplyQualityChoices(bool clipPalette, bool optimize) {
    for (QPushButton* b : m_pKind) b->setEnabled(!clipPalette);
    m_pSlider->setEnabled(!clipPalette);
    const bool transparent = TransparentAllowed(clipPalette, optimize);
    m_pTransparent->setEnabled(transparent);
    if (!transparent && m_model.TransparentChosen()) {
        // The index is passed back unchanged; the call withdraws just the choice.
        m_model.OnTransparentChosen(false, m_model.m_nTransparentIndex);
        RedrawSwatches();
    }
}

// Closes the handle opened in OnInitDialog, which should therefore run once per page: a second
// open would overwrite the first handle.
CPalettePage::~CPalettePage() { DrawDibClose(m_hDrawDib); }

void CPalettePage::OnInitDialog() {
    m_hDrawDib = DrawDibOpen();
    // The area's extents follow the client-extent rule, one more than its size.
    m_model.Start(m_pPreview->width() + 1, m_pPreview->height() + 1);
    // Start comes before this loop, so the bars show the positions of the started model.
    for (int c = 0; c < 3; ++c) {
        m_pBar[c]->setValue(m_model.ScrollPos(OffsetChannel(c)));
    }
    ShowOffsets();
    m_pSlider->setRange(0, kOptimalParamMax);
    m_pSlider->setPageStep(2);
    m_pSlider->setSingleStep(1);
    m_pSlider->setTickInterval(2);
    m_pSlider->setValue(2);
    // setValue emits valueChanged only if the value changes; the direct call gives the model 2
    // wherever the slider stood.
    m_model.OnOptimalParam(2);
}

void CPalettePage::ShowOffsets() {
    for (int c = 0; c < 3; ++c) m_pEdit[c]->setText(QString::fromStdString(m_model.OffsetText(OffsetChannel(c))));
}

// The model decides the new offset from the scroll code, and thumb is the bar's position at that
// moment. The bar, the texts and the colours are then all taken from the model.
void CPalettePage::OnHScroll(OffsetChannel c, int code, int thumb) {
    m_model.OnOffsetScroll(c, code, thumb);
    // During actionTriggered the bar has not taken over its value yet, so the position set here is
    // the one it adopts, even if the model settled on another than the user's.
    m_pBar[c]->setSliderPosition(m_model.ScrollPos(c));
    ShowOffsets();
    RedrawPreview();
    RedrawSwatches();
}

// action is the model's method for the pressed button. As this code does not know what it touches,
// all three offsets are shown afresh along with the preview and the swatches.
void CPalettePage::OnPaletteButton(void (CPalettePageModel::*action)()) {
    (m_model.*action)();
    for (int c = 0; c < 3; ++c) m_pBar[c]->setValue(m_model.ScrollPos(OffsetChannel(c)));
    ShowOffsets();
    RedrawPreview();
    RedrawSwatches();
}

// Starts the picker on the current choice and index and lends it the preview's colour table, which
// stays in the model. Anything but Accepted leaves the model and the swatches as they were.
void CPalettePage::OnChooseColor(bool background) {
    CColorPickDlg dlg(this);
    dlg.m_bChosen = background ? m_model.BackgroundChosen() : m_model.TransparentChosen();
    dlg.m_nColorIndex = background ? m_model.m_nBackgroundIndex : m_model.m_nTransparentIndex;
    dlg.m_pColorTable = &m_model.PreviewFormat();
    if (dlg.exec() != QDialog::Accepted) return;
    if (background)
        m_model.OnBackgroundChosen(dlg.m_bChosen == 1, dlg.m_nColorIndex);
    else
        m_model.OnTransparentChosen(dlg.m_bChosen == 1, dlg.m_nColorIndex);
    RedrawSwatches();
}

void CPalettePage::RedrawPreview() { m_pPreview->update(); }

void CPalettePage::RedrawSwatches() {
    m_pSwatch[0]->update();
    m_pSwatch[1]->update();
}

void CPalettePage::PaintPreview(QWidget* area) {
    const Dib& preview = m_model.Preview();
    // Without a preview nothing is drawn and the widget's own background stays.
    if (preview.IsNull()) return;
    Canvas canvas(area->width(), area->height(), palette().color(QPalette::Window).rgb());
    DrawDibDraw(m_hDrawDib, &canvas, 0, 0, m_model.PreviewWidth(), m_model.PreviewHeight(), &preview.Format(),
                preview.Bits(), 0, 0, -1, -1, 0);
    // The QImage uses the canvas's pixels without copying them, so canvas must outlive img; the
    // order of declaration sees to that. A row takes four bytes per pixel, so 200 pixels make a
    // stride of 800.
    QImage img(reinterpret_cast<const uchar*>(canvas.Pixels()), canvas.Width(), canvas.Height(),
               canvas.Width() * 4, QImage::Format_RGB32);
    QPainter p(area);
    p.drawImage(0, 0, img);
}

}  // namespace zent::ui
