// The window's picture during a GIF save of a movie whose samples are
// decoded on the save's workers (Motion JPEG, here from ffmpeg): each time
// the view follows the save, the picture painted is the frame just loaded
// for the save, as ffmpeg decodes it, not the picture the window showed
// when the save began.
#include <gtest/gtest.h>

#include <QImage>
#include <QThread>
#include <cstdlib>
#include <limits>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "export/saveloop.h"
#include "gui_app.h"
#include "platform/drawdib.h"
#include "res/resource.h"
#include "support/ffmpeg_reference.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

// Mean difference of one colour component between the painted picture and a
// top-down bgr24 frame, over the part both cover.
double MeanDifference(const QImage& shown, const FfmpegFrames& ref, size_t frame) {
    const int w = std::min(shown.width(), ref.width), h = std::min(shown.height(), ref.height);
    if (w <= 0 || h <= 0) return std::numeric_limits<double>::max();
    const std::string& f = ref.frames[frame];
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = shown.pixel(x, y);
            const auto* b = reinterpret_cast<const uint8_t*>(f.data()) + (size_t(y) * ref.width + x) * 3;
            sum += std::abs(qBlue(p) - b[0]) + std::abs(qGreen(p) - b[1]) + std::abs(qRed(p) - b[2]);
        }
    return double(sum) / (3.0 * w * h);
}

TEST(SaveFollow, ThePictureDuringASaveOfWorkerDecodedFramesIsTheFrameBeingSaved) {
    // Three frames a second of testsrc2: each frame's picture is far from the others.
    const std::string movie = TempPath("follow_mjpeg.avi");
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "testsrc2=size=640x480:rate=3 -frames:v 90 -pix_fmt yuvj420p -c:v mjpeg -q:v 4 '" +
                             movie + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    FfmpegFrames ref;
    ASSERT_TRUE(DecodeWithFfmpeg(movie, 0, ref));
    ASSERT_EQ(ref.frames.size(), 90u);

    StartedApp s({QString::fromStdString(movie)});
    ASSERT_TRUE(s.started);
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    CDocumentBase& doc = v->Core().GetDocument();
    ASSERT_EQ(doc.m_nFrameCount, 90);
    doc.m_nFrameRange = 0;  // all frames
    ProcessEvents();
    s.ui.nextDialog = {true, TempPath("follow_out.gif"), 1};
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_SAVE_IMAGE));
    // One worker: the save takes many slices, each a few frames.
    ASSERT_NE(v->Core().GetSaveLoop(), nullptr);
    v->Core().GetSaveLoop()->SetPipelineThreads(1);
    int checked = 0;
    for (int slices = 0; SaveLoopRunning(v->Core()) && slices < 2000; ++slices) {
        // Long enough apart that every slice ends with the view following.
        QThread::msleep(110);
        v->Core().OnTimer(id::ID_TIMER_GIFSAVE);
        if (!SaveLoopRunning(v->Core())) break;
        const int frame = doc.m_nCurFrame;
        // Under way: past the first frames, not yet at the last (whose load
        // ends the save, bringing the window's decoder up to date).
        if (frame <= 1 || frame >= doc.m_nFrameCount - 1) continue;
        // The samples go to the workers undecoded: the window's decoder misses them.
        EXPECT_TRUE(DrawDibIsBehind(doc.m_hDrawDib)) << "frame " << frame;
        // The surface the window shows, as the slice's end drew it (the
        // paint it asked for shows this surface, drawn again).
        Canvas& c = v->GetCanvas();
        const QImage shown(reinterpret_cast<const uchar*>(c.Pixels()), c.Width(), c.Height(), c.Width() * 4,
                           QImage::Format_RGB32);
        const double now = MeanDifference(shown, ref, size_t(frame));
        const double first = MeanDifference(shown, ref, 0);
        const double before = MeanDifference(shown, ref, size_t(frame - 1));
        EXPECT_LT(now, 3.0) << "frame " << frame << " (the first frame: " << first << ")";
        EXPECT_LT(now, before) << "frame " << frame;
        EXPECT_LT(now, first) << "frame " << frame;
        ++checked;
        ProcessEvents();  // the paint, and whatever the save's own timer does meanwhile
    }
    EXPECT_FALSE(SaveLoopRunning(v->Core()));
    EXPECT_FALSE(v->Core().GetSaveLoop()->Failed());
    // The save was seen under way (its slices end well before 90 frames of 640 x 480).
    EXPECT_GE(checked, 1);
    RecordProperty("pictures_checked", checked);
}

}  // namespace
}  // namespace zent::test
