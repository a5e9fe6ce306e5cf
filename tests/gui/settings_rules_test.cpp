// What goes together in the settings dialog follows the one rule zent-export
// refuses by (FindSettingsConflict): ticking the clip palette on the quality
// page greys the palette kind, the optimal parameter and the transparent
// colour on the palette page and drops a chosen transparent colour; "only
// what changed" greys the transparent colour too. Confirmed with OK, the
// document holds no transparent colour with either.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>

#include "export/exportsettings.h"
#include "export/palettepagemodel.h"
#include "export/ui/palettepage.h"
#include "export/ui/qualitypage.h"
#include "export/ui/savesettingsdlg.h"
#include "export/ui/settingsdialog.h"
#include "gui_app.h"
#include "settings_fixtures.h"

namespace zent {
namespace {

TEST(SettingsRules, ClipPaletteAndOnlyWhatChangedGreyTheTransparentColour) {
    test::GuiApp();
    ui::InstallSettingsDialogService();
    std::unique_ptr<CDocumentBase> doc = test::OpenGif(3, 10, "rules.gif");
    ASSERT_TRUE(doc);
    doc->m_nGifFlags |= kGifFlagTransparent;
    doc->m_nTransparentIndex = 7;
    for (int choice : {ui::kQualityClipPalette, ui::kQualityOptimize}) {
        SCOPED_TRACE(choice);
        bool ran = false;
        test::WhenModal<ui::CSaveSettingsDlg>([&](ui::CSaveSettingsDlg* dlg) {
            ran = true;
            ui::CPalettePage* palette = dlg->PalettePage();
            ui::CQualityPage* quality = dlg->QualityPage();
            EXPECT_TRUE(palette->TransparentButton()->isEnabled());
            EXPECT_TRUE(palette->m_model.TransparentChosen());
            dlg->TabBar()->setCurrentIndex(2);
            test::ProcessEvents();
            quality->Check(choice)->click();
            EXPECT_FALSE(palette->TransparentButton()->isEnabled());
            EXPECT_FALSE(palette->m_model.TransparentChosen());
            const bool clip = choice == ui::kQualityClipPalette;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(palette->KindButton(i)->isEnabled(), !clip) << i;
            // Unticked, the choices come back (the colour stays dropped).
            quality->Check(choice)->click();
            EXPECT_TRUE(palette->TransparentButton()->isEnabled());
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(palette->KindButton(i)->isEnabled()) << i;
            quality->Check(choice)->click();
            dlg->accept();
        });
        EditExportSettings(*doc, nullptr, RECT{});
        EXPECT_TRUE(ran);
        EXPECT_EQ(doc->m_nGifFlags & kGifFlagTransparent, 0);
        EXPECT_EQ(FindSettingsConflict(doc->m_nGifFlags & kGifFlagTransparent, doc->m_bClipPalette != 0,
                                       doc->m_bOptimize != 0),
                  SettingsConflict::None);
        doc->m_bClipPalette = doc->m_bOptimize = 0;
        doc->m_nGifFlags |= kGifFlagTransparent;
    }
    SetSettingsDialogService({});
}

// OK pressed with an end frame typed before the start, its edit still
// focused: the end is corrected to the start as on leaving the edit, and the
// dialog stays up showing it; the next OK takes it.
TEST(SettingsRules, EndFrameBeforeTheStartIsCorrectedInSightOnOk) {
    test::GuiApp();
    ui::InstallSettingsDialogService();
    std::unique_ptr<CDocumentBase> doc = test::OpenGif(6, 10, "range.gif");
    ASSERT_TRUE(doc);
    bool ran = false, stayed = false;
    QString shownEnd;
    test::WhenModal<ui::CSaveSettingsDlg>([&](ui::CSaveSettingsDlg* dlg) {
        ran = true;
        dlg->activateWindow();
        dlg->TabBar()->setCurrentIndex(1);
        test::ProcessEvents();
        test::Ctl<QRadioButton>(dlg, 1032)->click();
        auto* start = test::Ctl<QLineEdit>(dlg, 1012);
        auto* end = test::Ctl<QLineEdit>(dlg, 1017);
        start->setFocus();
        start->setText(QStringLiteral("5"));
        end->setFocus();  // the start is read as its edit loses the focus
        test::ProcessEvents();
        end->setText(QStringLiteral("2"));
        dlg->accept();
        test::ProcessEvents();
        stayed = dlg->isVisible();
        shownEnd = end->text();
        dlg->accept();
    });
    EditExportSettings(*doc, nullptr, RECT{});
    EXPECT_TRUE(ran);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(shownEnd, QStringLiteral("5"));
    EXPECT_EQ(doc->m_nFrameRange, kFrameRangeFromTo);
    EXPECT_EQ(doc->m_nStartFrame, 5);
    EXPECT_EQ(doc->m_nEndFrame, 5);
    SetSettingsDialogService({});
}

}  // namespace
}  // namespace zent
