// Real movies decoded through DrawDib frame after frame, the way the views
// draw them (delta frames on top of the previous picture), compared with the
// pictures ffmpeg decoded from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "docs/zentdoc.h"
#include "platform/drawdib.h"
#include "support/testdata.h"
#include "support/reference.h"

namespace zent {
namespace {

constexpr int kW = 64, kH = 48;

struct DecodeCase {
    const char* movie;
    const char* reference;
    int maxDiff;      // largest difference of one colour component
    double meanDiff;  // mean difference over all components
};
// Named by its movie in test listings (ctest -R finds it by that name).
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.movie; }

// Decompresses the loaded frame as a view does and compares it with frame
// `f` of the reference decode.
void ExpectDecodesTo(CZentDoc& doc, const std::string& ref, int f, const DecodeCase& c) {
    ASSERT_TRUE(DrawDibDraw(doc.m_hDrawDib, nullptr, 0, 0, kW, kH, doc.m_hFormat.get(), doc.m_hFrameBits.data(),
                            0, 0, -1, -1, doc.m_dwDrawFlags | DDF_DONTDRAW))
        << f;
    FormatBlock out;
    const uint8_t* bits = DrawDibGetBuffer(doc.m_hDrawDib, &out);
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(out.hdr.biWidth, kW);
    ASSERT_EQ(std::abs(out.hdr.biHeight), kH);
    const test::PictureDifference d = test::CompareWithBgr24(out, bits, ref, kW, kH, size_t(f));
    ASSERT_TRUE(d.sizeMatches) << "frame " << f;
    EXPECT_LE(d.max, c.maxDiff) << "frame " << f;
    EXPECT_LE(d.mean, c.meanDiff) << "frame " << f;
}

class MovieDecode : public ::testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override {
        m_ref = test::ReadFileBytes(test::DataPath(std::string("mov/") + GetParam().reference));
        ASSERT_TRUE(m_doc.OnOpenDocument(test::DataPath(std::string("mov/") + GetParam().movie)));
        ASSERT_EQ(m_ref.size(), size_t(m_doc.m_nFrameCount) * kW * kH * 3);
    }
    void Load(int frame, int keySeek) {
        m_doc.m_nCurFrame = frame;
        m_doc.m_bKeyFrameSeek = keySeek;
        m_doc.m_bSeekBackward = 0;
        ASSERT_TRUE(m_doc.LoadCurrentFrame()) << frame;
    }
    CZentDoc m_doc;
    std::string m_ref;
};

TEST_P(MovieDecode, PlaysToThePicturesFfmpegDecodes) {
    for (int f = 0; f < m_doc.m_nFrameCount; ++f) {
        Load(f, 0);
        ExpectDecodesTo(m_doc, m_ref, f, GetParam());
    }
}

TEST_P(MovieDecode, AJumpLandsOnAPictureThatDecodesWhole) {
    ExpectDecodesTo(m_doc, m_ref, 0, GetParam());
    Load(3, 1);  // Cinepak: on to key frame 6; other codecs stay on 3
    const int shown = m_doc.m_nCurFrame;
    EXPECT_EQ(shown, m_doc.m_hFormat->hdr.biCompression == FourCC('c', 'v', 'i', 'd') ? 6 : 3);
    ExpectDecodesTo(m_doc, m_ref, shown, GetParam());
}

const DecodeCase kDecodes[] = {
    {"cvid.mov", "cvid.bgr24", 0, 0.0},
    {"cvid_faststart.mov", "cvid.bgr24", 0, 0.0},
    // Full-range 4:4:4: converted as ffmpeg -pix_fmt bgr24 converts it, to the byte.
    {"mjpeg.mov", "mjpeg.bgr24", 0, 0.0},
    {"mjpeg_faststart.mov", "mjpeg.bgr24", 0, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MovieDecode, ::testing::ValuesIn(kDecodes), [](const auto& info) {
    std::string n = info.param.movie;
    return n.substr(0, n.find('.'));
});

}  // namespace
}  // namespace zent
