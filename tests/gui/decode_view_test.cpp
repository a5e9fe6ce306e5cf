// Real AVI and QuickTime files in the program's own Qt views: whatever the
// window system makes the view paint (repaints, grabs, minimise and restore,
// resizes) between frames, DrawDib's picture and the window show ffmpeg's
// picture of the frame; and the program's GIF save through the Qt view writes
// the bytes zent-export writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <cstdlib>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "export/saveloop.h"
#include "export/ui/saveimage.h"
#include "gui_app.h"
#include "res/resource.h"
#include "support/reference.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

using namespace id;

struct Fixture {
    const char* file;  // under tests/data, without the extension
    const char* ext;
};

// How a case reads in the test list and in a failure.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file << f.ext; }

std::string Name(const Fixture& f) {
    std::string s = f.file;
    for (char& c : s)
        if (c == '/') c = '_';
    return s;
}

// The largest colour difference between the picture DrawDib holds and
// reference frame f (256 when there is none or its size differs).
int HeldPictureDifference(const CDocumentBase& doc, const std::string& ref, int w, int h, int f) {
    FormatBlock fmt;
    const uint8_t* bits = DrawDibGetBuffer(doc.m_hDrawDib, &fmt);
    if (!bits) return 256;
    const PictureDifference d = CompareWithBgr24(fmt, bits, ref, w, h, size_t(f));
    return d.sizeMatches ? d.max : 256;
}

// The same for what the view's client widget shows, painted by Qt (the
// visible client area of a fitted view is one pixel short of the frame).
int ScreenDifference(ui::CViewWidget& v, const std::string& ref, int w, int h, int f) {
    const QImage img = v.ClientWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (img.width() < w - 1 || img.height() < h - 1) return 256;
    int worst = 0;
    for (int y = 0; y < std::min(h, img.height()); ++y)
        for (int x = 0; x < std::min(w, img.width()); ++x) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(ref.data()) + ((size_t(f) * h + y) * w + x) * 3;
            const QRgb c = img.pixel(x, y);
            worst = std::max({worst, std::abs(qBlue(c) - p[0]), std::abs(qGreen(c) - p[1]), std::abs(qRed(c) - p[2])});
        }
    return worst;
}

class QtViewFrames : public ::testing::TestWithParam<Fixture> {};

TEST_P(QtViewFrames, ForcedPaintsBetweenFramesNeverChangeThePicture) {
    const Fixture& c = GetParam();
    const std::string path = DataPath(std::string(c.file) + c.ext);
    StartedApp s({QString::fromStdString(path)});
    ASSERT_TRUE(s.started);
    ASSERT_EQ(s.Frame().Children().size(), 1);
    ui::CChildFrame* child = s.Frame().Children().front();
    ui::CViewWidget* v = child->View();
    CDocumentBase& doc = v->Core().GetDocument();
    ProcessEvents();
    const int w = doc.m_hFormat->hdr.biWidth, h = doc.FrameHeight(), n = doc.m_nFrameCount;
    const std::string ref = ReadFileBytes(DataPath(std::string(c.file) + ".bgr24"));
    ASSERT_EQ(ref.size(), size_t(n) * w * h * 3);

    const QSize fitted = child->size();
    int step = 0;
    auto disturb = [&](const char* what) {
        ++step;
        v->ClientWidget()->repaint();
        v->repaint();
        if (step % 2 == 0) {
            child->hide();
            ProcessEvents();
            child->show();
        }
        if (step % 3 == 0) {
            // Restored, the child may come back wider than the frame; it is
            // sized back so the window shows the frame 1:1.
            child->showMinimized();
            ProcessEvents();
            child->showNormal();
            ProcessEvents();
            if (child->size() != fitted) child->resize(fitted);
        }
        ProcessEvents();
        const int f = doc.m_nCurFrame;
        ASSERT_EQ(HeldPictureDifference(doc, ref, w, h, f), 0) << what << ", frame " << f;
        ASSERT_EQ(ScreenDifference(*v, ref, w, h, f), 0) << what << ", frame " << f;
        ASSERT_EQ(HeldPictureDifference(doc, ref, w, h, f), 0) << what << " (after the grab), frame " << f;
    };
    disturb("open");
    for (int f = 1; f < n; ++f) {
        v->Core().PlayTick();  // what the playback timer does
        disturb("play");
    }
    s.Frame().ExecuteCommand(ID_FIRST_FRAME);
    disturb("first");
    for (int f = 0; f < n && doc.m_nCurFrame < n - 1; ++f) {
        s.Frame().ExecuteCommand(ID_NEXT_FRAME);
        disturb("next");
    }
    for (int f = 0; f < n && doc.m_nCurFrame > 0; ++f) {
        s.Frame().ExecuteCommand(ID_PREV_FRAME);
        disturb("previous");
    }
    // A resize reloads the frame (landing on a key frame) and draws it
    // stretched; back at the frame size it shows the frame again.
    s.Frame().ExecuteCommand(ID_LAST_FRAME);
    child->resize(fitted + QSize(9, 7));
    ProcessEvents();
    ASSERT_EQ(HeldPictureDifference(doc, ref, w, h, doc.m_nCurFrame), 0) << "resized, frame " << doc.m_nCurFrame;
    child->resize(fitted);
    disturb("resized back");
    for (int f = doc.m_nCurFrame + 1; f < n; ++f) {
        v->Core().PlayTick();
        disturb("play after the resize");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, QtViewFrames,
    ::testing::Values(Fixture{"avi/cinepak", ".avi"}, Fixture{"avi/mjpeg", ".avi"}, Fixture{"avi/msvideo1", ".avi"},
                      Fixture{"avi/raw8", ".avi"}, Fixture{"avi/keyint15", ".avi"},
                      Fixture{"avi/codecs/mpeg4", ".avi"}, Fixture{"avi/codecs/libxvid", ".avi"},
                      Fixture{"avi/codecs/msmpeg4", ".avi"}, Fixture{"avi/codecs/wmv2", ".avi"},
                      Fixture{"avi/codecs/huffyuv", ".avi"}, Fixture{"avi/codecs/ffv1", ".avi"},
                      Fixture{"avi/codecs/zmbv", ".avi"}, Fixture{"avi/codecs/png", ".avi"},
                      Fixture{"avi/codecs/rawvideo", ".avi"}, Fixture{"avi/codecs/utvideo", ".avi"},
                      Fixture{"avi/codecs/libx264", ".avi"}, Fixture{"avi/codecs/mpeg2video", ".avi"},
                      Fixture{"avi/codecs/flashsv", ".avi"}, Fixture{"avi/codecs/svq1", ".avi"},
                      Fixture{"avi/codecs/cljr", ".avi"}, Fixture{"avi/reorder/xvid_bf2", ".avi"},
                      Fixture{"avi/reorder/x264_bf3", ".avi"}, Fixture{"avi/reorder/mpeg2_bf2", ".avi"}, Fixture{"avi/reorder/divx_packed", ".avi"},
                      Fixture{"avi/raw/pal8", ".avi"}, Fixture{"avi/raw/bgr24", ".avi"},
                      Fixture{"avi/raw/rgb555", ".avi"}, Fixture{"avi/raw/bgra", ".avi"},
                      Fixture{"mov/cvid", ".mov"}, Fixture{"mov/mjpeg", ".mov"},
                      // Files of other makers' kinds: palette changes, "no change"
                      // samples, an index that marks delta frames key, 8-bit
                      // Cinepak in a movie, a movie whose first track is sound.
                      Fixture{"real/pal_change", ".avi"}, Fixture{"real/pal_change_raw", ".avi"},
                      Fixture{"real/tscc_nochange", ".avi"}, Fixture{"real/allkey_mpeg4", ".avi"},
                      Fixture{"real/allkey_cinepak", ".avi"}, Fixture{"real/cvid_pal8_default", ".mov"},
                      Fixture{"real/cvid_pal8_table", ".mov"}, Fixture{"real/sound_first", ".mov"}),
    [](const auto& info) { return Name(info.param); });

class QtViewGifSave : public ::testing::TestWithParam<Fixture> {};

// The save command through the Qt view (its file dialog scripted, the save
// running on the view's timer while the window repaints) against zent-export
// on the same file with the same settings.
TEST_P(QtViewGifSave, WritesTheBytesZentExportWrites) {
    const Fixture& c = GetParam();
    const std::string path = DataPath(std::string(c.file) + c.ext);
    StartedApp s({QString::fromStdString(path)});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    CDocumentBase& doc = v->Core().GetDocument();
    ProcessEvents();
    doc.m_nFrameRange = 0;  // all frames, zent-export's default
    const std::string out = TempPath(Name(c) + "-qt.gif"), cli = TempPath(Name(c) + "-cli.gif");
    std::remove(out.c_str());
    s.ui.nextDialog = {true, out, 1};
    ASSERT_EQ(ui::RunSaveImage(v, v->Core()), SaveResult::Started);
    QElapsedTimer t;
    t.start();
    while (SaveLoopRunning(v->Core()) && t.elapsed() < 20000) {
        v->ClientWidget()->repaint();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_FALSE(SaveLoopRunning(v->Core()));

    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q '" + path + "' '" + cli + "' >/dev/null 2>&1";
    std::remove(cli.c_str());
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    const std::string a = ReadFileBytes(out), b = ReadFileBytes(cli);
    EXPECT_GT(a.size(), 800u);
    EXPECT_TRUE(a == b) << a.size() << " bytes from the program, " << b.size() << " from zent-export";
}

INSTANTIATE_TEST_SUITE_P(DeltaCodecs, QtViewGifSave,
                         ::testing::Values(Fixture{"avi/codecs/mpeg4", ".avi"}, Fixture{"avi/codecs/zmbv", ".avi"},
                                           Fixture{"avi/codecs/ffv1", ".avi"},
                                           Fixture{"avi/reorder/xvid_bf2", ".avi"},
                                           Fixture{"avi/reorder/x264_bf3", ".avi"},
                                           Fixture{"avi/reorder/divx_packed", ".avi"}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace zent::test
