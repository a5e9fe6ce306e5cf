// The palette page and the colour picker as real widgets.
#include <gtest/gtest.h>

#include "export/palette.h"

#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <cstdlib>

#include "docs/palettes.h"
#include "export/exportsettings.h"
#include "export/ui/colorpickdlg.h"
#include "export/ui/palettepage.h"
#include "export/ui/savesettingsdlg.h"
#include "gui_app.h"
#include "platform/prompt.h"
#include "settings_fixtures.h"

namespace zent {
namespace {

using test::Ctl;

using ui::CColorPickDlg;
using ui::CPalettePage;
using ui::CSaveSettingsDlg;

void Press(QWidget* w, int x, int y) {
    QPointF p(x, y);
    QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

uint32_t Ramp(int x, int y) { return uint32_t(x * 4 & 255) << 16 | uint32_t(y * 4 & 255) << 8 | 0x80; }

// An open settings dialog on a document, without running it modally.
struct OpenDialog {
    explicit OpenDialog(CDocumentBase& doc) {
        test::GuiApp();
        PrepareSettingsData(doc, data);
        dlg = std::make_unique<CSaveSettingsDlg>(&data);
        dlg->show();
        test::ProcessEvents();
    }
    CPalettePage* Page() const { return dlg->PalettePage(); }
    SettingsDialogData data;
    std::unique_ptr<CSaveSettingsDlg> dlg;
};

TEST(PalettePage, PaletteButtonsFillTheTableAndResetTheOffsets) {
    auto doc = test::OpenBmp24(30, 20, Ramp);
    doc->m_nOffsetR = 10;
    doc->m_nOffsetG = -20;
    doc->m_nOffsetB = 30;
    OpenDialog d(*doc);
    CPalettePage* page = d.Page();
    EXPECT_EQ(Ctl<QLineEdit>(page, 1005)->text(), QStringLiteral("-20"));
    EXPECT_EQ(Ctl<QScrollBar>(page, 1002)->value(), 30);
    int busy = 0;
    auto oldHook = SetBusyHook([&](bool on) { busy += on ? 1 : 0; });
    Ctl<QPushButton>(page, 1008)->click();
    EXPECT_EQ(page->m_model.PaletteKind(), kPaletteBlackWhite);
    EXPECT_EQ(page->m_model.m_aPalette[77], (RGBQUAD{77, 77, 77, 0}));
    for (int id : {1004, 1005, 1006}) EXPECT_EQ(Ctl<QLineEdit>(page, id)->text(), QStringLiteral("0"));
    for (int id : {1000, 1001, 1002}) EXPECT_EQ(Ctl<QScrollBar>(page, id)->value(), 0);
    Ctl<QScrollBar>(page, 1001)->setSliderPosition(5);
    Ctl<QPushButton>(page, 1007)->click();
    EXPECT_EQ(page->m_model.m_aPalette[255], (RGBQUAD{192, 224, 224, 0}));
    EXPECT_EQ(page->m_model.m_aPalette[7], (RGBQUAD{0, 0, 224, 0}));
    EXPECT_EQ(Ctl<QLineEdit>(page, 1005)->text(), QStringLiteral("0"));
    Ctl<QScrollBar>(page, 1000)->setSliderPosition(-7);
    Ctl<QPushButton>(page, 1009)->click();
    EXPECT_EQ(page->m_model.PaletteKind(), kPaletteOptimal);
    EXPECT_EQ(Ctl<QLineEdit>(page, 1004)->text(), QStringLiteral("0"));
    EXPECT_EQ(busy, 3) << "each palette button runs under the wait cursor";
    SetBusyHook(oldHook);
}

TEST(PalettePage, RedOffsetBrightensThePreviewTableOnly) {
    auto doc = test::OpenBmp24(16, 16, Ramp);
    doc->m_nOffsetB = 3;
    OpenDialog d(*doc);
    CPalettePage* page = d.Page();
    Ctl<QPushButton>(page, 1007)->click();
    QScrollBar* red = Ctl<QScrollBar>(page, 1000);
    red->setSliderPosition(40);
    EXPECT_EQ(Ctl<QLineEdit>(page, 1004)->text(), QStringLiteral("40"));
    RGBQUAD standard[256];
    FillStandardPalette(standard);
    const FormatBlock& preview = page->m_model.PreviewFormat();
    for (int i = 0; i < 256; ++i) {
        int want = standard[i].rgbRed >= 215 ? 255 : standard[i].rgbRed + 40;
        ASSERT_EQ(preview.colors[i].rgbRed, want) << i;
        ASSERT_EQ(preview.colors[i].rgbGreen, standard[i].rgbGreen) << i;
        ASSERT_EQ(page->m_model.m_aPalette[i], standard[i]) << "base palette unchanged, entry " << i;
    }
    EXPECT_EQ(0, std::memcmp(page->m_model.Preview().Format().colors, preview.colors, 1024));
    // Thumb left of the centre: a negative offset; the scroll codes step.
    red->setSliderPosition(-40);
    EXPECT_EQ(page->m_model.m_nOffsetR, -40);
    EXPECT_EQ(Ctl<QLineEdit>(page, 1004)->text(), QStringLiteral("-40"));
    EXPECT_EQ(preview.colors[255].rgbRed, 184);
    red->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(page->m_model.m_nOffsetR, -24);
    red->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(page->m_model.m_nOffsetR, -25);
    EXPECT_EQ(red->value(), -25);
    red->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(page->m_model.m_nOffsetR, -255);
    EXPECT_EQ(preview.colors[255].rgbRed, 0);
    red->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(Ctl<QLineEdit>(page, 1004)->text(), QStringLiteral("255"));
    red->setSliderPosition(40);
    d.dlg->accept();
    EXPECT_EQ(d.data.m_nOffsetR, 40);
    EXPECT_EQ(d.data.m_nOffsetB, 0) << "the standard button reset it";
}

TEST(PalettePage, OptimalParameterSliderAndTheComposedFrame) {
    auto doc = test::OpenGif(2, 10);
    FormatBlock frame;
    const uint8_t* bits = doc->GetSourceFrame(frame);
    ASSERT_NE(bits, nullptr);

    OpenDialog d(*doc);
    CPalettePage* page = d.Page();
    auto* slider = Ctl<QSlider>(page, 1029);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 16);
    EXPECT_EQ(slider->pageStep(), 2);
    EXPECT_EQ(slider->tickInterval(), 2);
    EXPECT_EQ(slider->value(), 2);
    EXPECT_EQ(page->m_model.m_nOptimalParam, 2);
    slider->setValue(12);
    EXPECT_EQ(page->m_model.m_nOptimalParam, 12);
    Ctl<QPushButton>(page, 1007)->click();
    // The optimal palette of a GIF frame is made from its composed picture,
    // starting from the table shown.
    RGBQUAD want[256];
    std::memcpy(want, page->m_model.m_aPalette.data(), sizeof want);
    ASSERT_TRUE(BuildOptimalPalette(frame, bits, frame.hdr.biSizeImage, 12, want));
    Ctl<QPushButton>(page, 1009)->click();
    EXPECT_EQ(0, std::memcmp(page->m_model.m_aPalette.data(), want, 1024));
}

TEST(PalettePage, PreviewKeepsTheAspectRatio) {
    // Far wider than the preview area: scaled down to its width.
    auto wide = test::OpenBmp24(1000, 250, [](int x, int) { return x < 500 ? 0xFF0000u : 0x0000FFu; }, "wide.bmp");
    OpenDialog d(*wide);
    CPalettePage* page = d.Page();
    QWidget* area = Ctl<QWidget>(page, 1003);
    int aw = area->width() + 1, ah = area->height() + 1;
    double r = std::min(double(aw) / 1000, double(ah) / 250);
    EXPECT_EQ(page->m_model.PreviewWidth(), int(1000 * r));
    EXPECT_EQ(page->m_model.PreviewHeight(), int(250 * r));
    EXPECT_NEAR(double(page->m_model.PreviewWidth()) / page->m_model.PreviewHeight(), 4.0, 0.05);
    QImage img = Grab(area);
    int ph = page->m_model.PreviewHeight();
    EXPECT_EQ(QColor(img.pixel(2, ph / 2)), QColor(224, 0, 0)) << "red reduced to the standard palette";
    EXPECT_EQ(QColor(img.pixel(img.width() - 3, ph / 2)), QColor(0, 0, 192));
    EXPECT_NE(QColor(img.pixel(2, ph + 3)), QColor(224, 0, 0)) << "nothing drawn below the preview";

    // Smaller than the area: its own size at the top-left corner.
    auto small = test::OpenBmp24(10, 6, [](int, int) { return 0xFF0000u; }, "small.bmp");
    OpenDialog s(*small);
    EXPECT_EQ(s.Page()->m_model.PreviewWidth(), 10);
    EXPECT_EQ(s.Page()->m_model.PreviewHeight(), 6);
    QImage simg = Grab(Ctl<QWidget>(s.Page(), 1003));
    EXPECT_EQ(QColor(simg.pixel(0, 0)), QColor(224, 0, 0));
    EXPECT_EQ(QColor(simg.pixel(9, 5)), QColor(224, 0, 0));
    EXPECT_NE(QColor(simg.pixel(10, 2)), QColor(224, 0, 0));
    EXPECT_NE(QColor(simg.pixel(3, 6)), QColor(224, 0, 0));
}

TEST(PalettePage, ColourChoicesAndTheirFlags) {
    auto doc = test::OpenBmp24(8, 8, Ramp);
    doc->m_nGifFlags = 0x10 | 0x01;  // some disposal method, transparent on
    doc->m_nTransparentIndex = 5;
    OpenDialog d(*doc);
    CPalettePage* page = d.Page();
    QWidget* bgSwatch = Ctl<QWidget>(page, 1035);
    QWidget* trSwatch = Ctl<QWidget>(page, 1036);
    QColor grey(192, 192, 192);
    EXPECT_EQ(QColor(Grab(bgSwatch).pixel(3, 3)), grey);
    const RGBQUAD& e5 = page->m_model.PreviewFormat().colors[5];
    EXPECT_EQ(QColor(Grab(trSwatch).pixel(3, 3)), QColor(e5.rgbRed, e5.rgbGreen, e5.rgbBlue));
    EXPECT_EQ(QColor(Grab(trSwatch).pixel(0, 0)), QColor(Qt::black)) << "black frame";

    // Background: picking a cell sets disposal method 2 in place of any other.
    test::WhenModal<CColorPickDlg>([](CColorPickDlg* pick) {
        EXPECT_EQ(pick->m_bChosen, 0);
        Press(pick, 6 + 18 * 3 + 1, 6 + 14 * 2 + 1);  // entry 35
        pick->accept();
    });
    Ctl<QPushButton>(page, 1033)->click();
    EXPECT_EQ(page->m_model.m_nBackgroundIndex, 35);
    EXPECT_EQ(page->m_model.m_nGifFlags, 0x08 | 0x01);
    const RGBQUAD& e35 = page->m_model.PreviewFormat().colors[35];
    EXPECT_EQ(QColor(Grab(bgSwatch).pixel(3, 3)), QColor(e35.rgbRed, e35.rgbGreen, e35.rgbBlue));
    // "選択しない" for the background leaves disposal method 0.
    test::WhenModal<CColorPickDlg>([](CColorPickDlg* pick) {
        EXPECT_EQ(pick->m_bChosen, 1);
        EXPECT_EQ(pick->m_nColorIndex, 35);
        Ctl<QPushButton>(pick, 1007)->click();
    });
    Ctl<QPushButton>(page, 1033)->click();
    EXPECT_EQ(page->m_model.m_nGifFlags, 0x01);
    EXPECT_EQ(page->m_model.m_nBackgroundIndex, 0);
    EXPECT_EQ(QColor(Grab(bgSwatch).pixel(3, 3)), grey);
    // Cancel changes nothing.
    test::WhenModal<CColorPickDlg>([](CColorPickDlg* pick) {
        Press(pick, 100, 100);
        Ctl<QPushButton>(pick, 2)->click();
    });
    Ctl<QPushButton>(page, 1034)->click();
    EXPECT_EQ(page->m_model.m_nTransparentIndex, 5);
    EXPECT_EQ(page->m_model.m_nGifFlags, 0x01);
    // "選択しない" for the transparent colour clears bit 0 and the index.
    test::WhenModal<CColorPickDlg>([](CColorPickDlg* pick) {
        EXPECT_EQ(pick->m_nColorIndex, 5);
        Ctl<QPushButton>(pick, 1007)->click();
    });
    Ctl<QPushButton>(page, 1034)->click();
    EXPECT_EQ(page->m_model.m_nGifFlags, 0);
    EXPECT_EQ(page->m_model.m_nTransparentIndex, 0);
    EXPECT_EQ(QColor(Grab(trSwatch).pixel(3, 3)), grey);
    d.dlg->accept();
    EXPECT_EQ(d.data.m_nGifFlags, 0);
}

TEST(ColorPicker, ClicksSelectCellsWithinTheGrid) {
    test::GuiApp();
    FormatBlock table;
    FillStandardPalette(table.colors);
    CColorPickDlg pick;
    pick.m_pColorTable = &table;
    pick.show();
    test::ProcessEvents();
    struct Case {
        int x, y;
        int chosen, index;
    } cases[] = {
        {6, 6, 1, 0},        {292, 228, 1, 255}, {293, 100, 1, 255},  // ignored: keeps 255
        {5, 50, 1, 255},     {23, 6, 1, 0},      {24, 6, 1, 1},       // gap belongs to the left cell
        {6, 19, 1, 0},       {6, 20, 1, 16},     {100, 229, 1, 16},
    };
    for (const Case& c : cases) {
        Press(&pick, c.x, c.y);
        EXPECT_EQ(pick.m_bChosen, c.chosen) << c.x << "," << c.y;
        EXPECT_EQ(pick.m_nColorIndex, c.index) << c.x << "," << c.y;
    }
    // The grid: cell 17 filled with entry 17, its border black; the selected
    // cell (16) has the thick highlight.
    QImage img = Grab(&pick);
    QRect cell = ui::ColorCellRect(17);
    EXPECT_EQ(cell, QRect(QPoint(24, 20), QPoint(39, 31)));
    EXPECT_EQ(QColor(img.pixel(cell.center())), QColor(32, 64, 0));
    EXPECT_EQ(QColor(img.pixel(cell.topLeft())), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(cell.bottomRight())), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(cell.right() + 1, cell.top() + 3)), QColor(img.pixel(300, 3))) << "gap";
    QRect sel = ui::ColorCellRect(16);
    EXPECT_EQ(QColor(img.pixel(sel.left() + 2, sel.center().y())), QColor(Qt::black)) << "highlight";
    EXPECT_EQ(QColor(img.pixel(ui::ColorCellRect(18).left() + 2, ui::ColorCellRect(18).center().y())),
              QColor(64, 64, 0));
    // The buttons lie right of the grid.
    for (int id : {1, 2, 1007}) EXPECT_GT(Ctl<QWidget>(&pick, id)->x(), 292) << id;
}

TEST(ColorPicker, NoChoiceEndsLikeOk) {
    test::GuiApp();
    FormatBlock table;
    CColorPickDlg pick;
    pick.m_pColorTable = &table;
    pick.m_bChosen = 1;
    pick.m_nColorIndex = 40;
    test::WhenModal<CColorPickDlg>([](CColorPickDlg* p) { Ctl<QPushButton>(p, 1007)->click(); });
    EXPECT_EQ(pick.exec(), QDialog::Accepted);
    EXPECT_EQ(pick.m_bChosen, 0);
    EXPECT_EQ(pick.m_nColorIndex, 0);
}

}  // namespace
}  // namespace zent
