// The program's GIF save and zent-export write the same bytes for every
// fixture codec: the file is opened in the real program, its view shown and
// stepped with the scroll bar (with forced repaints between frames), then
// saved with the save command, once with the settings dialog never opened
// (zent-export without settings options, --frames current) and once after the
// real settings dialog was set and confirmed (zent-export with the same
// values as options).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "export/exportsettings.h"
#include "export/saveloop.h"
#include "export/ui/settingsdialog.h"
#include "export/ui/gifanimpage.h"
#include "export/ui/savesettingsdlg.h"
#include "gui/gui_app.h"
#include "gui/settings_fixtures.h"
#include "res/resource.h"
#include "support/bmp_builder.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

struct Fixture {
    std::string name;  // test name
    std::string path;  // below tests/data, or a made file
};

std::string Safe(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> out;
    for (const char* f : {"cljr", "ffv1", "flashsv", "huffyuv", "libx264", "libxvid", "mpeg2video", "mpeg4",
                          "msmpeg4", "png", "rawvideo", "svq1", "utvideo", "wmv2", "zmbv"})
        out.push_back({std::string("codec_") + f, std::string("avi/codecs/") + f + ".avi"});
    for (const char* f : {"reorder/mpeg2_bf2", "reorder/x264_bf3", "reorder/xvid_bf2", "raw/bgr24", "raw/bgra",
                          "raw/pal8", "raw/rgb555", "cinepak", "keyint15", "mjpeg", "msvideo1", "raw8"})
        out.push_back({Safe(std::string("avi_") + f), std::string("avi/") + f + ".avi"});
    for (const char* f : {"cvid", "mjpeg"}) out.push_back({std::string("mov_") + f, std::string("mov/") + f + ".mov"});
    for (const char* f : {"im_anim", "gs_ball_O3_interlaced", "im_small_local"})
        out.push_back({std::string("gif_") + f, std::string("gif/") + f + ".gif"});
    // Movies read through libavformat.
    for (const char* f : {"h264_bframes.mp4", "hevc_10bit.mkv", "vp9.webm", "h264_rotated90.mp4"})
        out.push_back({Safe(std::string("video_") + f), std::string("video/") + f});
    out.push_back({"bmp_8bit", ""});  // made by the builder
    return out;
}

std::string Input(const Fixture& f) {
    if (!f.path.empty()) return DataPath(f.path);
    const BmpBuilder b(21, 13, 8);  // its own pattern and colour table
    const std::string path = TempPath("save_vs_export.bmp");
    EXPECT_TRUE(b.Write(path));
    return path;
}

bool Export(const std::string& args, const std::string& in, const std::string& out) {
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q -f " + args + " '" + in + "' '" + out +
                            "' >/dev/null 2>&1 </dev/null";
    return std::system(cmd.c_str()) == 0;
}

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class SaveVsExport : public ::testing::TestWithParam<Fixture> {};

// Runs the save command of the view to out and ticks its loop to the end,
// the view repainted between ticks as the window system may do.
void ProgramSave(StartedApp& s, ui::CViewWidget* v, const std::string& out) {
    s.ui.nextDialog = {true, out, 1};
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_SAVE_IMAGE));
    for (int ticks = 0; SaveLoopRunning(v->Core()) && ticks < 100; ++ticks) {
        v->repaint();
        v->Core().OnTimer(id::ID_TIMER_GIFSAVE);
    }
    ASSERT_FALSE(SaveLoopRunning(v->Core()));
    ASSERT_FALSE(v->Core().GetSaveLoop()->Failed());
}

// Each edit is typed into and left, as the user does; the last one is
// still focused when OK is pressed.
void TypeInEdits(QWidget* page, std::initializer_list<std::pair<int, const char*>> edits) {
    for (const auto& [id, text] : edits) {
        QLineEdit* edit = Ctl<QLineEdit>(page, id);
        edit->setFocus();
        ProcessEvents();
        edit->setText(QString::fromLatin1(text));
    }
}

TEST_P(SaveVsExport, ProgramSaveAndZentExportWriteTheSameBytes) {
    const std::string in = Input(GetParam());
    ui::InstallSettingsDialogService();
    StartedApp s({QString::fromStdString(in)});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    CDocumentBase& doc = v->Core().GetDocument();

    // Frame 4 (or the last) reached by the scroll bar's arrow, painted on the way.
    const int frame = std::min(3, doc.m_nFrameCount - 1);
    for (int i = 0; i < frame; ++i) {
        v->ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        v->repaint();
    }
    ASSERT_EQ(doc.m_nCurFrame, frame);
    const std::string current = " --frame " + std::to_string(frame + 1);

    // The settings dialog never opened: the current frame with the document's settings.
    const std::string a = TempPath("program_" + GetParam().name + ".gif");
    const std::string b = TempPath("export_" + GetParam().name + ".gif");
    ProgramSave(s, v, a);
    ASSERT_TRUE(Export(current + " --frames current", in, b));
    const std::string plain = ReadFileBytes(a);
    ASSERT_GT(plain.size(), 30u);
    EXPECT_TRUE(plain == ReadFileBytes(b)) << "never opened: " << plain.size() << " against " << ReadFileBytes(b).size();

    // The dialog opened, frames 2-6 and a delay of 7 x 10 ms chosen, looping
    // off, OK: the same as those options.
    bool edited = false;
    WhenModal<ui::CSaveSettingsDlg>([&](ui::CSaveSettingsDlg* dlg) {
        QWidget* gif = dlg->GifAnimPage();
        dlg->activateWindow();
        ProcessEvents();
        Ctl<QRadioButton>(gif, 1032)->click();
        Ctl<QCheckBox>(gif, 1014)->click();
        TypeInEdits(gif, {{1017, "6"}, {1012, "2"}, {1024, "7"}});
        Ctl<QPushButton>(dlg, 1)->click();
        edited = true;
    });
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_SAVE_SETTINGS));
    ASSERT_TRUE(edited);
    ASSERT_EQ(doc.m_nFrameRange, 2);
    ASSERT_EQ(doc.m_nEndFrame, 6);
    ASSERT_EQ(doc.m_bNoLoop, 1);
    const std::string a2 = TempPath("program_set_" + GetParam().name + ".gif");
    ProgramSave(s, v, a2);
    ASSERT_TRUE(Export(current + " --frames 2-6 --delay 70 --no-loop", in, b));
    const std::string set = ReadFileBytes(a2);
    ASSERT_GT(set.size(), 30u);
    EXPECT_TRUE(set == ReadFileBytes(b)) << "dialog confirmed: " << set.size() << " against " << ReadFileBytes(b).size();
    SetSettingsDialogService({});
}

// A range typed with its end before its start: the real dialog raises the
// end to the start and stays up on the first OK so that the change is seen;
// zent-export --frames 5-2 does the same and says so on stderr. Both files
// hold frame 5 alone, byte for byte the same.
TEST(SaveVsExportRange, AReversedRangeIsCorrectedTheSameWayInTheDialogAndInZentExport) {
    const std::string in = DataPath("avi/keyint15.avi");
    StartedApp s({QString::fromStdString(in)});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    CDocumentBase& doc = v->Core().GetDocument();
    ASSERT_GE(doc.m_nFrameCount, 6);
    ui::InstallSettingsDialogService();
    bool edited = false;
    WhenModal<ui::CSaveSettingsDlg>([&](ui::CSaveSettingsDlg* dlg) {
        QWidget* gif = dlg->GifAnimPage();
        dlg->activateWindow();
        ProcessEvents();
        Ctl<QRadioButton>(gif, 1032)->click();
        TypeInEdits(gif, {{1012, "5"}, {1017, "2"}});
        QLineEdit* end = Ctl<QLineEdit>(gif, 1017);
        Ctl<QPushButton>(dlg, 1)->click();
        ProcessEvents();
        EXPECT_TRUE(dlg->isVisible()) << "the corrected end is shown before the dialog closes";
        EXPECT_EQ(end->text(), QStringLiteral("5"));
        EXPECT_TRUE(end->isVisible());
        Ctl<QPushButton>(dlg, 1)->click();
        edited = true;
    });
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_SAVE_SETTINGS));
    SetSettingsDialogService({});
    ASSERT_TRUE(edited);
    EXPECT_EQ(doc.m_nFrameRange, 2);
    EXPECT_EQ(doc.m_nStartFrame, 5);
    EXPECT_EQ(doc.m_nEndFrame, 5);
    const std::string a = TempPath("reversed_program.gif"), b = TempPath("reversed_export.gif");
    ProgramSave(s, v, a);
    const std::string err = TempPath("reversed_export.err");
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q -f --frames 5-2 '" + in + "' '" + b + "' 2>'" + err +
                            "' </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFileBytes(err);
    EXPECT_NE(ReadFileBytes(err).find("--frames 5-2: the end frame 2 is before the start frame, so it is raised to "
                                      "it: frame 5 alone is saved"),
              std::string::npos)
        << ReadFileBytes(err);
    const std::string program = ReadFileBytes(a);
    ASSERT_GT(program.size(), 30u);
    EXPECT_TRUE(program == ReadFileBytes(b)) << program.size() << " against " << ReadFileBytes(b).size();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SaveVsExport, ::testing::ValuesIn(Fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& p) { return p.param.name; });

}  // namespace
}  // namespace zent::test
