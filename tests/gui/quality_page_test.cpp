// The settings dialog's third page, "画質の設定", driven as a user would
// through command 32800, and the program's GIF save with its choices against
// zent-export's with the same options.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QKeyEvent>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTabBar>
#include <QThread>

#include <cstdlib>

#include "docs/doctypes.h"
#include "export/exportsettings.h"
#include "export/quality/qualitystage.h"
#include "export/ui/qualitypage.h"
#include "export/ui/saveimage.h"
#include "export/ui/savesettingsdlg.h"
#include "export/ui/settingsdialog.h"
#include "gui_app.h"
#include "settings_fixtures.h"
#include "support/testdata.h"
#include "views/ui/zentview.h"

namespace zent {
namespace {

using ui::CQualityPage;
using ui::CSaveSettingsDlg;

class QualityPage : public ::testing::Test {
public:
    void SetUp() override {
        test::GuiApp();
        ui::InstallSettingsDialogService();
    }
    void TearDown() override { SetSettingsDialogService({}); }

    // Command 32800 on doc: act sets boxes on the third page; then OK or Cancel.
    void Edit(CDocumentBase& doc, bool ok, std::function<void(CQualityPage*)> act) {
        bool ran = false;
        test::WhenModal<CSaveSettingsDlg>([&](CSaveSettingsDlg* dlg) {
            ran = true;
            dlg->activateWindow();
            dlg->TabBar()->setCurrentIndex(2);
            test::ProcessEvents();
            CQualityPage* page = dlg->QualityPage();
            EXPECT_TRUE(page->isVisible());
            act(page);
            if (ok) dlg->accept();
            else dlg->reject();
        });
        EditExportSettings(doc, nullptr, RECT{});
        EXPECT_TRUE(ran);
    }
};

// Keys into the box's editor, then what leaving the box does (Enter would
// press the dialog's default button).
void TypeInto(QAbstractSpinBox* box, const char* text) {
    box->selectAll();
    for (QChar c : QString::fromLatin1(text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
    }
    box->interpretText();
}

std::array<int32_t, 4> Choices(const CDocumentBase& d) { return {d.m_bClipPalette, d.m_bDither, d.m_bOptimize, d.m_bSmooth}; }

TEST_F(QualityPage, FourBoxesOffByDefaultRoundTripThroughOkAndCancel) {
    auto doc = CreateDocument(DocType::Movie);
    ASSERT_TRUE(doc->OnOpenDocument(test::DataPath("mov/cvid.mov")));
    const char* texts[4] = {"全ﾌﾚｰﾑから共通のﾊﾟﾚｯﾄを作る", "誤差拡散で色を再現する", "変化した部分だけを保存する",
                            "縮小するときに滑らかにする"};
    Edit(*doc, true, [&](CQualityPage* page) {
        for (int i = 0; i < 4; ++i) {
            QCheckBox* box = test::Ctl<QCheckBox>(page, 1040 + i);
            ASSERT_TRUE(box);
            EXPECT_EQ(box, page->Check(i));
            EXPECT_EQ(box->text(), QString::fromUtf8(texts[i]));
            EXPECT_FALSE(box->isChecked());
            EXPECT_TRUE(page->rect().contains(box->geometry()));
        }
        page->Check(ui::kQualityClipPalette)->click();
        page->Check(ui::kQualityOptimize)->click();
    });
    EXPECT_EQ(Choices(*doc), (std::array<int32_t, 4>{1, 0, 1, 0}));

    // Shown again as stored; a change then cancelled leaves them.
    Edit(*doc, false, [&](CQualityPage* page) {
        EXPECT_TRUE(page->Check(ui::kQualityClipPalette)->isChecked());
        EXPECT_FALSE(page->Check(ui::kQualityDither)->isChecked());
        EXPECT_TRUE(page->Check(ui::kQualityOptimize)->isChecked());
        page->Check(ui::kQualityClipPalette)->click();
        page->Check(ui::kQualityDither)->click();
        page->Check(ui::kQualitySmooth)->click();
    });
    EXPECT_EQ(Choices(*doc), (std::array<int32_t, 4>{1, 0, 1, 0}));

    Edit(*doc, true, [&](CQualityPage* page) {
        page->Check(ui::kQualityOptimize)->click();
        page->Check(ui::kQualitySmooth)->click();
    });
    EXPECT_EQ(Choices(*doc), (std::array<int32_t, 4>{1, 0, 0, 1}));
    doc->OnCloseDocument();
}

// The knob and the frames chosen by time, typed as a user would, are
// stored with the other settings and shown again; the knob starts at its default.
TEST_F(QualityPage, KnobAndTimesRoundTripThroughOkAndCancel) {
    auto doc = CreateDocument(DocType::Movie);
    ASSERT_TRUE(doc->OnOpenDocument(test::DataPath("mov/cvid.mov")));
    const auto type = TypeInto;
    Edit(*doc, true, [&](CQualityPage* page) {
        ASSERT_EQ(test::Ctl<QSpinBox>(page, 1044), page->QualityBox());
        for (QWidget* w : {static_cast<QWidget*>(page->QualityBox()), static_cast<QWidget*>(page->FpsBox()),
                           static_cast<QWidget*>(page->FromBox()), static_cast<QWidget*>(page->ToBox())})
            EXPECT_TRUE(page->rect().contains(w->geometry()));
        EXPECT_EQ(page->QualityBox()->value(), kDefaultQuality);
        type(page->QualityBox(), "40");
        type(page->FpsBox(), "12.5");
        type(page->FromBox(), "1.25");
        type(page->ToBox(), "3");
    });
    EXPECT_EQ(doc->m_nQuality, 40);
    EXPECT_EQ(doc->m_nFpsMilli, 12500);
    EXPECT_EQ(doc->m_nFromMs, 1250);
    EXPECT_EQ(doc->m_nToMs, 3000);
    EXPECT_FALSE(doc->QualityMode());  // the knob alone turns nothing on
    Edit(*doc, false, [&](CQualityPage* page) {
        EXPECT_EQ(page->QualityBox()->value(), 40);
        EXPECT_DOUBLE_EQ(page->FpsBox()->value(), 12.5);
        type(page->QualityBox(), "90");
    });
    EXPECT_EQ(doc->m_nQuality, 40);
    doc->OnCloseDocument();
}

// The program's GIF save of in with the boxes act sets on the third page
// (and every frame), against zent-export's with options (the view's size
// added when withSize): the same bytes.
void ExpectProgramSaveIsZentExports(QualityPage& t, const std::string& name, const std::function<void(CQualityPage*)>& act,
                                    const std::string& options, bool withSize) {
    test::ScriptedUi scripted;
    const std::string in = test::DataPath("mov/cvid.mov");
    auto doc = CreateDocument(DocType::Movie);
    ASSERT_TRUE(doc->OnOpenDocument(in));

    QMainWindow main;
    auto* view = new ui::CZentView(*doc, &main);
    main.setCentralWidget(view);
    main.show();
    view->OnInitialUpdate();
    test::ProcessEvents();

    t.Edit(*doc, true, [&](CQualityPage* page) {
        act(page);
        auto* all = page->window()->findChild<QWidget*>(QStringLiteral("idc1018"));
        ASSERT_TRUE(all);
        qobject_cast<QAbstractButton*>(all)->click();
    });
    ASSERT_EQ(doc->m_nFrameRange, 0);

    const std::string out = test::TempPath("gui-" + name + ".gif");
    scripted.nextDialog = {true, out, 1};
    ASSERT_EQ(ui::RunSaveImage(view, view->Core()), SaveResult::Started);
    QElapsedTimer timer;
    timer.start();
    while (SaveLoopRunning(view->Core()) && timer.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_FALSE(SaveLoopRunning(view->Core()));
    const RECT rc = view->GetClientRect();
    const std::string size = std::to_string(rc.right - rc.left + 1) + "x" + std::to_string(rc.bottom - rc.top + 1);
    delete view;
    doc->OnCloseDocument();

    const std::string cli = test::TempPath("cli-" + name + ".gif");
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q " + options + (withSize ? " --size " + size : "") +
                            " " + in + " " + cli;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string a = test::ReadFileBytes(out), b = test::ReadFileBytes(cli);
    ASSERT_GT(a.size(), 800u);
    EXPECT_TRUE(a == b) << "program " << a.size() << " bytes, zent-export " << b.size() << " bytes";
}

TEST_F(QualityPage, ProgramSaveEqualsZentExportWithTheSameOptions) {
    // Every box of the third page, as a user would set them.
    ExpectProgramSaveIsZentExports(*this, "quality", [](CQualityPage* page) {
        for (int i = 0; i < 4; ++i) page->Check(i)->click();
    }, "--best", true);
}

// The picture size and the times typed on the page are what zent-export's
// --width, --fps and --from make, the height from the frame's aspect; both
// are stored with the other settings.
TEST_F(QualityPage, SizeAndTimesSaveAsZentExportsOptions) {
    ExpectProgramSaveIsZentExports(*this, "size", [](CQualityPage* page) {
        for (int i = 0; i < 4; ++i) page->Check(i)->click();
        EXPECT_EQ(test::Ctl<QSpinBox>(page, 1048), page->WidthBox());
        EXPECT_EQ(test::Ctl<QSpinBox>(page, 1049), page->HeightBox());
        for (QWidget* w : {static_cast<QWidget*>(page->WidthBox()), static_cast<QWidget*>(page->HeightBox())})
            EXPECT_TRUE(page->rect().contains(w->geometry()));
        TypeInto(page->QualityBox(), "70");
        TypeInto(page->WidthBox(), "40");
        TypeInto(page->FpsBox(), "10");
        TypeInto(page->FromBox(), "0.1");
    }, "--quality 70 --width 40 --fps 10 --from 0.1", false);

    // Stored and shown again; a cancelled change leaves them.
    auto doc = CreateDocument(DocType::Movie);
    ASSERT_TRUE(doc->OnOpenDocument(test::DataPath("mov/cvid.mov")));
    Edit(*doc, true, [](CQualityPage* page) {
        TypeInto(page->WidthBox(), "33");
        TypeInto(page->HeightBox(), "21");
    });
    EXPECT_EQ(doc->m_nOutWidth, 33);
    EXPECT_EQ(doc->m_nOutHeight, 21);
    Edit(*doc, false, [](CQualityPage* page) {
        EXPECT_EQ(page->WidthBox()->value(), 33);
        EXPECT_EQ(page->HeightBox()->value(), 21);
        TypeInto(page->WidthBox(), "0");
    });
    EXPECT_EQ(doc->m_nOutWidth, 33);
    doc->OnCloseDocument();
}

}  // namespace
}  // namespace zent
