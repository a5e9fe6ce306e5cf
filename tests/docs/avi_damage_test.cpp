// Cut and damaged AVI files through the whole document path: the open fails
// silently, or frames load (or fail) and are drawn without a crash, with the
// frame size never beyond the buffer and nothing left open.
#include "avi_fixture.h"
#include "platform/drawdib.h"

namespace zent::test {
namespace {

void PlayThrough(CAviDoc& doc) {
    Canvas canvas(16, 16);
    for (int t = 0; t <= doc.m_nLastTrack; ++t) {
        for (int f = 0; f < doc.m_nFrameCount; ++f) {
            doc.m_nCurFrame = f;
            doc.m_bKeyFrameSeek = f & 1;
            doc.m_bSeekBackward = (f >> 1) & 1;
            doc.LoadCurrentFrame();
            ASSERT_GE(doc.m_nCurFrame, 0);
            ASSERT_LT(doc.m_nCurFrame, doc.m_nFrameCount);
            if (!doc.m_hFormat) continue;
            ASSERT_LE(doc.m_hFormat->hdr.biSizeImage, doc.m_hFrameBits.size());
            DrawDibDraw(doc.m_hDrawDib, &canvas, 0, 0, 16, 16, doc.m_hFormat.get(), doc.m_hFrameBits.data(), 0, 0, -1,
                        -1, doc.m_dwDrawFlags, doc.m_nLoadSerial);
        }
        doc.NextTrack();
    }
}

TEST_F(AviDocTest, CutAndDamagedRealFilesNeverCrashOrSpeak) {
    for (const char* name : {"cinepak.avi", "msvideo1.avi", "raw8.avi", "three_streams.avi", "reorder/xvid_bf2.avi",
                             "reorder/x264_bf3.avi", "reorder/mpeg2_bf2.avi", "reorder/divx_packed.avi"}) {
        SCOPED_TRACE(name);
        const std::string good = ReadFileBytes(Real(name));
        ASSERT_FALSE(good.empty());
        for (size_t n = 0; n < good.size(); n += good.size() / 23 + 1) {
            CAviDoc doc;
            if (doc.OnOpenDocument(Write("cut.avi", good.substr(0, n)))) PlayThrough(doc);
        }
        uint32_t seed = 99;
        auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
        for (int round = 0; round < 40; ++round) {
            std::string bad = good;
            for (int k = 0; k < 8; ++k) bad[rnd() % bad.size()] = char(rnd() >> 24);
            CAviDoc doc;
            if (doc.OnOpenDocument(Write("bad.avi", bad))) PlayThrough(doc);
        }
    }
    EXPECT_TRUE(m_shown.empty());
}

}  // namespace
}  // namespace zent::test
