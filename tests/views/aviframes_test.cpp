// Real AVI files through the view behaviour: what the view shows after every
// kind of redraw is ffmpeg's picture of the frame, and top-down frames are
// fitted, zoomed and described at their real size, upright.
#include <gtest/gtest.h>

#include <cstdlib>

#include "docs/avidoc.h"
#include "res/resource.h"
#include "support/reference.h"
#include "support/testdata.h"
#include "testview.h"

namespace zent {
namespace {

using namespace id;

std::string Avi(const std::string& name) { return test::DataPath("avi/" + name); }

// The surface's pixels against frame f of a bgr24 reference of w x h.
int MaxSurfaceDifference(const Canvas& c, const std::string& ref, int w, int h, int f) {
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(ref.data()) + ((size_t(f) * h + y) * w + x) * 3;
            const uint32_t v = c.Pixel(x, y);
            worst = std::max({worst, std::abs(int(v & 0xFF) - p[0]), std::abs(int((v >> 8) & 0xFF) - p[1]),
                              std::abs(int((v >> 16) & 0xFF) - p[2])});
        }
    return worst;
}

int MaxPictureDifference(const CDocumentBase& doc, const std::string& ref, int w, int h, int f) {
    FormatBlock fmt;
    const uint8_t* bits = DrawDibGetBuffer(doc.m_hDrawDib, &fmt);
    if (!bits) return 256;
    const test::PictureDifference d = test::CompareWithBgr24(fmt, bits, ref, w, h, size_t(f));
    return d.sizeMatches ? d.max : 256;
}

class Redraws : public ::testing::TestWithParam<const char*> {};

// Playback and steps in both directions, each frame drawn again and again
// (repaints, an effect switched on and off) before the next: a redraw never
// decodes, so delta frames never land on themselves.
TEST_P(Redraws, EveryRedrawShowsFfmpegsPicture) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Avi(GetParam()) + ".avi"));
    const int w = doc.m_hFormat->hdr.biWidth, h = doc.FrameHeight(), n = doc.m_nFrameCount;
    const std::string ref = test::ReadFileBytes(Avi(GetParam()) + ".bgr24");
    ASSERT_EQ(ref.size(), size_t(n) * w * h * 3);
    test::TestView v(doc);
    auto check = [&](const char* step) {
        const int f = doc.m_nCurFrame;
        for (int k = 0; k < 3; ++k) v.core.DrawFrame();
        ASSERT_EQ(MaxSurfaceDifference(v.wnd.Surface(), ref, w, h, f), 0) << step << " frame " << f;
        ASSERT_TRUE(v.core.OnCommand(ID_INVERT));
        ASSERT_TRUE(v.core.OnCommand(ID_INVERT));
        ASSERT_EQ(MaxPictureDifference(doc, ref, w, h, f), 0) << step << " frame " << f;
        ASSERT_EQ(MaxSurfaceDifference(v.wnd.Surface(), ref, w, h, f), 0) << step << " frame " << f;
    };
    v.core.DrawFrame();
    check("open");
    for (int f = 1; f < n; ++f) {
        v.core.PlayTick();
        check("play");
    }
    v.core.OnFirstFrame();
    check("first");
    for (int f = 0; f < n; ++f) {
        v.core.OnNextFrame();
        check("next");
    }
    for (int f = 0; f < n; ++f) {
        v.core.OnPrevFrame();
        check("previous");
    }
    v.core.OnLastFrame();
    check("last");
}

INSTANTIATE_TEST_SUITE_P(Codecs, Redraws,
                         ::testing::Values("cinepak", "mjpeg", "msvideo1", "raw8", "keyint15", "codecs/mpeg4",
                                           "codecs/libxvid", "codecs/msmpeg4", "codecs/wmv2", "codecs/huffyuv",
                                           "codecs/ffv1", "codecs/zmbv", "codecs/png", "codecs/rawvideo",
                                           "codecs/utvideo", "codecs/libx264", "codecs/mpeg2video", "codecs/flashsv",
                                           "codecs/svq1", "codecs/cljr", "reorder/xvid_bf2", "reorder/x264_bf3",
                                           "reorder/mpeg2_bf2", "reorder/divx_packed", "raw/pal8", "raw/bgr24", "raw/rgb555", "raw/bgra"),
                         [](const auto& info) {
                             std::string s = info.param;
                             return s.substr(s.find('/') + 1);
                         });

// ffmpeg writes raw AVIs top-down (negative height) at every depth.
TEST(TopDownAvi, FittedZoomedAndDescribedAtTheRealSize) {
    for (const char* name : {"raw/pal8", "raw/bgr24", "raw/rgb555", "raw/bgra"}) {
        SCOPED_TRACE(name);
        CAviDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Avi(name) + ".avi"));
        EXPECT_EQ(doc.m_hFormat->hdr.biHeight, -30);  // as the file says, for DrawDib
        EXPECT_EQ(doc.FrameHeight(), 30);
        test::TestView v(doc);
        int fw, fh;
        v.core.GetFrameSize(fw, fh);
        EXPECT_EQ(fw, 40);
        EXPECT_EQ(fh, 30);
        EXPECT_EQ(v.W(), 40);
        EXPECT_EQ(v.H(), 30);
        EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 30 x 40");
        ASSERT_TRUE(v.core.OnCommand(ID_ZOOM_200));
        EXPECT_EQ(v.W(), 80);
        EXPECT_EQ(v.H(), 60);
        EXPECT_EQ(v.core.SizePaneText(), "ｻｲｽﾞ 60 x 80");
    }
}

}  // namespace
}  // namespace zent
