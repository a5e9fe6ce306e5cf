// Real movies made by ffmpeg (tests/data/mov): Cinepak and Motion JPEG, with
// "moov" after "mdat" and in front of it (faststart).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "docs/zentdoc.h"
#include "platform/prompt.h"
#include "support/testdata.h"

namespace zent {
namespace {

// What one sample file must yield. keyFrames lists frame numbers from 0 and stays empty for Motion
// JPEG, where each frame is a key frame.
struct RealMovie {
    const char* file;
    uint32_t codec;
    int frames;
    int interval;                // ms: 1024 units at 15360/s or 12288/s
    std::vector<int> keyFrames;  // Cinepak only
};
// Named by its file in test listings (ctest -R finds it by that name).
void PrintTo(const RealMovie& m, std::ostream* os) { *os << m.file; }

class MovieReal : public ::testing::TestWithParam<RealMovie> {
protected:
    void SetUp() override {
        // Collects prompts instead of showing them and answers Ok at once. The lambda holds
        // `this`, so the earlier responder has to be put back in TearDown, before the fixture is
        // destroyed.
        m_prev = SetPromptResponder([this](const std::string& text, PromptIcon, PromptButtons) {
            m_messages.push_back(text);
            return PromptReply::Ok;
        });
    }
    void TearDown() override { SetPromptResponder(m_prev); }
    PromptResponder m_prev;
    std::vector<std::string> m_messages;
};

TEST_P(MovieReal, OpensWithTheTrackFormatAndMediaInterval) {
    const RealMovie& m = GetParam();
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(test::DataPath(std::string("mov/") + m.file)));
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(doc.m_nFrameCount, m.frames);
    EXPECT_EQ(doc.m_nPlayInterval, m.interval);
    EXPECT_EQ(doc.m_nDelay, m.interval);
    EXPECT_EQ(doc.m_hFormat->hdr.biCompression, m.codec);
    EXPECT_EQ(doc.m_hFormat->hdr.biWidth, 64);
    EXPECT_EQ(doc.m_hFormat->hdr.biHeight, 48);
    EXPECT_EQ(doc.m_hFormat->hdr.biBitCount, 24);
    EXPECT_EQ(doc.m_nFirstTrack, 0);
    EXPECT_EQ(doc.m_nLastTrack, 0);
    EXPECT_EQ(doc.m_nCurTrack, 0);
    // Frame 0 is loaded by the open, so the format block already carries the first sample's size.
    EXPECT_EQ(doc.m_hSampleSizes[0], doc.m_hFormat->hdr.biSizeImage);
    // RGBQUAD lists blue, green, red, so this is blue 192, green 224, red 224. The palette is
    // filled although the movie itself is 24-bit.
    EXPECT_EQ(doc.m_aPalette[255], (RGBQUAD{192, 224, 224, 0}));
}

TEST_P(MovieReal, PlaysThroughEveryFrameFromTheFile) {
    const RealMovie& m = GetParam();
    const std::string path = test::DataPath(std::string("mov/") + m.file);
    const std::string bytes = test::ReadFileBytes(path);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    for (int i = 0; i < doc.m_nFrameCount; ++i) {
        doc.m_nCurFrame = i;
        // Both seek flags are cleared before each load, so every frame is asked for directly and
        // m_nCurFrame must still be i afterwards.
        doc.m_bKeyFrameSeek = 0;
        doc.m_bSeekBackward = 0;
        ASSERT_TRUE(doc.LoadCurrentFrame()) << i;
        EXPECT_EQ(doc.m_nCurFrame, i);
        const uint32_t size = doc.m_hFormat->hdr.biSizeImage;
        const uint32_t offset = doc.m_hSampleOffsets[size_t(i)];
        // Added in 64 bits so that the sum cannot wrap, and fatal because the memcmp below reads
        // that range of the file.
        ASSERT_LE(uint64_t(offset) + size, bytes.size());
        EXPECT_EQ(0, std::memcmp(doc.m_hFrameBits.data(), bytes.data() + offset, size)) << i;
        // Each sample is one whole picture of its codec.
        const auto* data = doc.m_hFrameBits.data();
        if (m.codec == FourCC('M', 'J', 'P', 'G')) {
            // A JPEG picture starts with the marker FF D8 and ends with FF D9, so a wrong offset
            // or size shows at one of the two ends.
            EXPECT_TRUE(data[0] == 0xFF && data[1] == 0xD8 && data[size - 2] == 0xFF && data[size - 1] == 0xD9) << i;
        } else {
            // Bytes 1 to 3 of a Cinepak frame hold its length, high byte first, and must equal the
            // size from the sample table.
            EXPECT_EQ(uint32_t(data[1]) << 16 | data[2] << 8 | data[3], size) << i;
        }
        bool key = m.codec != FourCC('c', 'v', 'i', 'd');
        for (int k : m.keyFrames) key = key || k == i;
        // Compares the whole flag word, so no other flag may be set. In the Cinepak files frames 0
        // and 6 give 0, and frames 1 to 5 and 7 to 11 give DDF_NOTKEYFRAME.
        EXPECT_EQ(doc.m_dwDrawFlags, key ? 0u : DDF_NOTKEYFRAME) << i;
    }
    EXPECT_TRUE(m_messages.empty());
}

// The faststart files repeat the values of their partners: moving "moov" to the front must change
// nothing the document reports.
const RealMovie kMovies[] = {
    {"cvid.mov", FourCC('c', 'v', 'i', 'd'), 12, 66, {0, 6}},
    {"cvid_faststart.mov", FourCC('c', 'v', 'i', 'd'), 12, 66, {0, 6}},
    {"mjpeg.mov", FourCC('M', 'J', 'P', 'G'), 8, 83, {}},
    {"mjpeg_faststart.mov", FourCC('M', 'J', 'P', 'G'), 8, 83, {}},
};
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MovieReal, ::testing::ValuesIn(kMovies),
                         [](const auto& info) {
                             // A dot is not allowed in a test name, so the extension is cut off:
                             // "cvid_faststart.mov" becomes "cvid_faststart".
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace zent
