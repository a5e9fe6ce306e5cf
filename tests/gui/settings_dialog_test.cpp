// The export settings dialog driven as a user would: through the document's
// EditExportSettings with the Qt dialog installed as the service.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>

#include "docs/palettes.h"
#include "export/exportsettings.h"
#include "export/ui/colorpickdlg.h"
#include "export/ui/gifanimpage.h"
#include "export/ui/palettepage.h"
#include "export/ui/savesettingsdlg.h"
#include "export/ui/settingsdialog.h"
#include "export/ui/updownctrl.h"
#include "gui_app.h"
#include "settings_fixtures.h"

namespace zent {
namespace {

using test::Ctl;

using ui::CColorPickDlg;
using ui::CSaveSettingsDlg;

// Types into an edit and moves the focus on, as a user tabbing away would.
void TypeAndLeave(QLineEdit* edit, const QString& text, QWidget* next) {
    // A widget can take the keyboard focus only in an active window, so the window is activated
    // first. The events are run after each focus change so that the edit sees itself entered and
    // left: the pages read a number when its edit is left, and one never focused is not read at
    // all.
    edit->window()->activateWindow();
    test::ProcessEvents();
    edit->setFocus();
    test::ProcessEvents();
    EXPECT_TRUE(edit->hasFocus());
    edit->setText(text);
    next->setFocus();
    test::ProcessEvents();
}

// Each test opens a document, hands Edit the steps to do in the dialog, then checks the document's
// fields. The application has to exist before any widget, so SetUp makes it first. The installed
// service is shared by the whole program, and TearDown puts an empty one in its place.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        test::GuiApp();
        ui::InstallSettingsDialogService();
    }
    void TearDown() override { SetSettingsDialogService({}); }

    // Runs command 32800 on doc; act gets the dialog and ends it.
    void Edit(CDocumentBase& doc, std::function<void(CSaveSettingsDlg*)> act) {
        // The checks inside act run only if the dialog comes up. Without this flag a dialog that
        // never opened would let the test pass.
        bool ran = false;
        // This is armed before the call below, which does not return until the modal dialog has
        // ended. The captured references therefore outlive their use.
        test::WhenModal<CSaveSettingsDlg>([&](CSaveSettingsDlg* dlg) {
            ran = true;
            dlg->activateWindow();
            test::ProcessEvents();
            act(dlg);
            // An act that only looks at the controls leaves the dialog open. Rejecting it here
            // ends the modal call; after accept or Cancel the dialog is already hidden and is left
            // alone.
            if (dlg->isVisible()) dlg->reject();
        });
        EditExportSettings(doc, nullptr, RECT{});
        EXPECT_TRUE(ran);
    }
};

// Packs red, green and blue as 0xRRGGBB, each kept to 8 bits. At x = 1, y = 1 this gives 37, 53
// and 1, or 0x253501; at x = 7 red wraps from 259 to 3.
uint32_t Colourful(int x, int y) { return uint32_t((x * 37) & 255) << 16 | uint32_t((y * 53) & 255) << 8 | uint32_t((x * y) & 255); }

TEST_F(SettingsDialog, TabsReadThePageCaptionsAndSwitchPages) {
    auto doc = test::OpenBmp24(20, 10, Colourful);
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        QTabBar* tabs = dlg->TabBar();
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("256色パレットの設定"));
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("GIFアニメーションの設定"));
        EXPECT_EQ(tabs->tabText(2), QStringLiteral("画質の設定"));
        QWidget* palette = dlg->PalettePage();
        QWidget* gif = dlg->GifAnimPage();
        EXPECT_TRUE(palette->isVisible());
        EXPECT_FALSE(gif->isVisible());
        // tabRect is relative to the tab bar, while a page's pos is relative to its parent, so the
        // rectangle is moved by the bar's own position before the two are compared.
        QRect item = tabs->tabRect(0).translated(tabs->pos());
        QPoint expected(item.left() + 5, item.top() + item.height() + 5);
        EXPECT_EQ(palette->pos(), expected);
        tabs->setCurrentIndex(1);
        EXPECT_FALSE(palette->isVisible());
        EXPECT_TRUE(gif->isVisible());
        EXPECT_EQ(gif->pos(), expected);
        // The pages lie inside the tab control and the tab control inside the dialog.
        EXPECT_TRUE(gif->parentWidget()->rect().contains(gif->geometry()));
        EXPECT_TRUE(palette->parentWidget()->rect().contains(palette->geometry()));
        EXPECT_TRUE(dlg->rect().contains(gif->parentWidget()->geometry()));
    });
}

TEST_F(SettingsDialog, CancelKeepsEverySetting) {
    auto doc = test::OpenGif(10, 25);
    // A GIF document's frame is its composed screen (24 bits): the palette it
    // opened with, the file's table, stays before the dialog and after Cancel.
    const Palette opened = doc->m_aPalette;
    // These values differ from the ones the steps below choose, so a setting that leaked through
    // Cancel would show up in the checks at the end.
    doc->m_nOffsetG = -12;
    doc->m_nFrameRange = 1;
    doc->m_nStartFrame = 2;
    doc->m_nEndFrame = 4;
    doc->m_dwEffectFlags |= kEffectGlass;
    int32_t delay = doc->m_nDelay, flags = doc->m_nGifFlags, transparent = doc->m_nTransparentIndex,
            background = doc->m_nBackgroundIndex;
    Edit(*doc, [&](CSaveSettingsDlg* dlg) {
        QWidget* pal = dlg->PalettePage();
        Ctl<QPushButton>(pal, 1007)->click();  // standard
        Ctl<QScrollBar>(pal, 1000)->setSliderPosition(40);
        // The colour dialog opens on top of the settings dialog and blocks the click on 1034, so
        // its handler must be waiting before that click. It confirms colour 9, which the outer
        // Cancel must still discard.
        test::WhenModal<CColorPickDlg>([](CColorPickDlg* pick) {
            pick->m_bChosen = 1;
            pick->m_nColorIndex = 9;
            pick->accept();
        });
        Ctl<QPushButton>(pal, 1034)->click();
        dlg->TabBar()->setCurrentIndex(1);
        QWidget* gif = dlg->GifAnimPage();
        Ctl<QRadioButton>(gif, 1018)->click();
        TypeAndLeave(Ctl<QLineEdit>(gif, 1024), "77", Ctl<QCheckBox>(gif, 1014));
        Ctl<QCheckBox>(gif, 1014)->click();
        Ctl<QPushButton>(dlg, 2)->click();
    });
    EXPECT_EQ(doc->PaletteKind(), kPaletteStandard);
    EXPECT_EQ(doc->m_aPalette, opened);
    // The palette kind and the effects share this one word of flags, so the comparison also shows
    // that the glass bit was kept beside the kind.
    EXPECT_EQ(doc->m_dwEffectFlags, kPaletteStandard | kEffectGlass);
    EXPECT_EQ(doc->m_nOffsetR, 0);
    EXPECT_EQ(doc->m_nOffsetG, -12);
    EXPECT_EQ(doc->m_nFrameRange, 1);
    EXPECT_EQ(doc->m_nStartFrame, 2);
    EXPECT_EQ(doc->m_nEndFrame, 4);
    EXPECT_EQ(doc->m_nDelay, delay);
    EXPECT_EQ(doc->m_bNoLoop, 0);
    EXPECT_EQ(doc->m_nGifFlags, flags);
    EXPECT_EQ(doc->m_nTransparentIndex, transparent);
    EXPECT_EQ(doc->m_nBackgroundIndex, background);
    EXPECT_EQ(doc->m_nFrameCount, 10);
}

TEST_F(SettingsDialog, OkStoresWhatThePagesHold) {
    auto doc = test::OpenGif(10, 25);
    Edit(*doc, [&](CSaveSettingsDlg* dlg) {
        QWidget* pal = dlg->PalettePage();
        Ctl<QPushButton>(pal, 1007)->click();
        QScrollBar* red = Ctl<QScrollBar>(pal, 1000);
        red->setSliderPosition(40);
        EXPECT_EQ(Ctl<QLineEdit>(pal, 1004)->text(), QStringLiteral("40"));
        dlg->TabBar()->setCurrentIndex(1);
        QWidget* gif = dlg->GifAnimPage();
        Ctl<QRadioButton>(gif, 1032)->click();
        // Out of range numbers are accepted: 50 of 10 frames, a delay of 300 units.
        TypeAndLeave(Ctl<QLineEdit>(gif, 1012), "3", Ctl<QLineEdit>(gif, 1017));
        TypeAndLeave(Ctl<QLineEdit>(gif, 1017), "50", Ctl<QLineEdit>(gif, 1024));
        // The edit got the focus from the call above and keeps it, so no focus change reads the
        // 300. Accepting the dialog has to read it itself.
        Ctl<QLineEdit>(gif, 1024)->setText("300");  // still focused when OK is pressed
        Ctl<QCheckBox>(gif, 1014)->click();
        dlg->accept();
    });
    EXPECT_EQ(doc->PaletteKind(), kPaletteStandard);
    RGBQUAD standard[256];
    FillStandardPalette(standard);
    // The table is 256 entries of 4 bytes, 1024 in all. The red offset of 40 is kept apart in
    // m_nOffsetR, and the colours stay as the standard palette gives them.
    EXPECT_EQ(0, std::memcmp(doc->m_aPalette.data(), standard, 1024)) << "the offset is not folded in";
    EXPECT_EQ(doc->m_nOffsetR, 40);
    EXPECT_EQ(doc->m_nFrameRange, 2);
    EXPECT_EQ(doc->m_nStartFrame, 3);
    EXPECT_EQ(doc->m_nEndFrame, 50);
    // The edit counts in units of 10 ms: 300 becomes 3000.
    EXPECT_EQ(doc->m_nDelay, 3000);
    EXPECT_EQ(doc->m_bNoLoop, 1);
    EXPECT_EQ(doc->m_nFrameCount, 10);
}

TEST_F(SettingsDialog, OneFrameDocumentShowsOneToOne) {
    auto doc = test::OpenBmp24(4, 4, Colourful);
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        QWidget* gif = dlg->GifAnimPage();
        for (int id : {1011, 1016}) {
            auto* ud = Ctl<ui::CUpDownCtrl>(gif, id);
            EXPECT_EQ(ud->Lower(), 1);
            EXPECT_EQ(ud->Upper(), 1);
            // With both limits at 1 the step has nowhere to go, and the position stays where it
            // was.
            ud->Step(+1);
            EXPECT_EQ(ud->Pos(), 1);
        }
        EXPECT_EQ(Ctl<QLineEdit>(gif, 1012)->text(), QStringLiteral("1"));
        EXPECT_EQ(Ctl<QLineEdit>(gif, 1017)->text(), QStringLiteral("1"));
    });
}

TEST_F(SettingsDialog, DisabledEditsKeepTheirNumbers) {
    auto doc = test::OpenGif(9, 10);
    doc->m_nFrameRange = 2;
    doc->m_nStartFrame = 3;
    doc->m_nEndFrame = 6;
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        dlg->TabBar()->setCurrentIndex(1);
        QWidget* gif = dlg->GifAnimPage();
        auto* start = Ctl<QLineEdit>(gif, 1012);
        auto* end = Ctl<QLineEdit>(gif, 1017);
        EXPECT_TRUE(Ctl<QRadioButton>(gif, 1032)->isChecked());
        EXPECT_TRUE(start->isEnabled());
        Ctl<QRadioButton>(gif, 1021)->click();
        // Only the two range edits and their up-down controls are switched off. The delay and the
        // loop box apply to every choice of frames.
        for (int id : {1012, 1017, 1011, 1016}) EXPECT_FALSE(Ctl<QWidget>(gif, id)->isEnabled()) << id;
        for (int id : {1024, 1023, 1014}) EXPECT_TRUE(Ctl<QWidget>(gif, id)->isEnabled()) << id;
        EXPECT_EQ(start->text(), QStringLiteral("3"));
        EXPECT_EQ(end->text(), QStringLiteral("6"));
        Ctl<QRadioButton>(gif, 1032)->click();
        EXPECT_TRUE(start->isEnabled());
        EXPECT_EQ(start->text(), QStringLiteral("3"));
        EXPECT_EQ(end->text(), QStringLiteral("6"));
    });
}

TEST_F(SettingsDialog, StartAndEndFramesFollowEachOther) {
    auto doc = test::OpenGif(10, 10);
    doc->m_nFrameRange = 2;
    doc->m_nStartFrame = 1;
    doc->m_nEndFrame = 5;
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        dlg->TabBar()->setCurrentIndex(1);
        QWidget* gif = dlg->GifAnimPage();
        auto* start = Ctl<QLineEdit>(gif, 1012);
        auto* end = Ctl<QLineEdit>(gif, 1017);
        auto* delay = Ctl<QLineEdit>(gif, 1024);
        // Leaving the start at 7 lifts the end from 5 to 7. The start is the one that leads: an
        // end of 3 typed next is raised back to 7, and the start is not lowered.
        TypeAndLeave(start, "7", delay);
        EXPECT_EQ(end->text(), QStringLiteral("7"));
        TypeAndLeave(end, "3", delay);
        EXPECT_EQ(end->text(), QStringLiteral("7"));
        // A negative end counts as larger than any start and stays.
        TypeAndLeave(end, "-2", delay);
        EXPECT_EQ(end->text(), QStringLiteral("-2"));
        // A non-number reads as 0 and, being smaller, takes the start.
        TypeAndLeave(end, "abc", delay);
        EXPECT_EQ(end->text(), QStringLiteral("7"));
        dlg->accept();
    });
    EXPECT_EQ(doc->m_nStartFrame, 7);
    EXPECT_EQ(doc->m_nEndFrame, 7);
}

TEST_F(SettingsDialog, DelayIsShownInTensOfMilliseconds) {
    auto doc = test::OpenGif(3, 10);
    // 125 / 10 is shown as 12, the remainder dropped. Confirming without entering the edit must
    // not write 12 x 10 back, or the document would lose 5 ms.
    doc->m_nDelay = 125;
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        QWidget* gif = dlg->GifAnimPage();
        auto* delay = Ctl<QLineEdit>(gif, 1024);
        EXPECT_EQ(delay->text(), QStringLiteral("12"));
        dlg->accept();
    });
    EXPECT_EQ(doc->m_nDelay, 125) << "an edit never focused is not read";
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        dlg->TabBar()->setCurrentIndex(1);
        QWidget* gif = dlg->GifAnimPage();
        auto* delay = Ctl<QLineEdit>(gif, 1024);
        // The same 12 as is already shown, but now the edit is entered and left, so it is read and
        // stored as 120.
        TypeAndLeave(delay, "12", Ctl<QCheckBox>(gif, 1014));
        dlg->accept();
    });
    EXPECT_EQ(doc->m_nDelay, 120);
}

TEST_F(SettingsDialog, UpDownStepsWithinItsRangeFromTheTypedNumber) {
    auto doc = test::OpenGif(4, 10);
    doc->m_nDelay = 2540;
    Edit(*doc, [](CSaveSettingsDlg* dlg) {
        dlg->TabBar()->setCurrentIndex(1);
        QWidget* gif = dlg->GifAnimPage();
        auto* delay = Ctl<QLineEdit>(gif, 1024);
        auto* ud = Ctl<ui::CUpDownCtrl>(gif, 1023);
        EXPECT_EQ(delay->text(), QStringLiteral("254"));
        // The first step goes from 254 to 255, the upper limit, and the second changes nothing.
        ud->Step(+1);
        ud->Step(+1);
        EXPECT_EQ(delay->text(), QStringLiteral("255"));
        // The text is replaced without telling the up-down control. Its next step must start from
        // the 7 in the edit, giving 6, and not from its last position of 255.
        delay->setText("7");
        ud->Step(-1);
        EXPECT_EQ(delay->text(), QStringLiteral("6"));
        auto* end = Ctl<QLineEdit>(gif, 1017);
        // Choosing the frame range enables the end edit; a disabled one could not take the focus.
        Ctl<QRadioButton>(gif, 1032)->click();
        end->setFocus();
        test::ProcessEvents();
        // sendEvent delivers the key before it returns, so the new text can be checked straight
        // away. The key goes to the edit, yet the number steps as if the up-down control had been
        // used.
        QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(end, &up);
        EXPECT_EQ(end->text(), QStringLiteral("2"));
    });
}

}  // namespace
}  // namespace zent
