// The AVI file services on real files made by ffmpeg (tests/data/avi).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/avifile.h"
#include "platform/videodecoder.h"
#include "support/testdata.h"

namespace zent {
namespace {

// Checks the AVI file services against sample files by opening each one, fetching its streams, and
// comparing headers, formats and sample bytes with known values. SetUp starts the services. Open
// fills m_file and Video records each stream it hands out in m_streams. TearDown undoes this in
// reverse: streams, then the file, then the services, after which no handle may remain open. A
// test that opens several files must release and reset both members itself between them.
class AviServices : public ::testing::Test {
protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override {
        // Runs after a failed ASSERT too, so a test that stops early still gives back its streams.
        // m_file is null here if the test opened nothing or has already released the file.
        for (PAVISTREAM s : m_streams) AVIStreamRelease(s);
        AVIFileRelease(m_file);
        AVIFileExit();
        EXPECT_EQ(AVIOpenHandleCount(), 0);
    }
    bool Open(const std::string& name) {
        return AVIFileOpenA(&m_file, test::DataPath("avi/" + name).c_str(), 0, nullptr) == AVIERR_OK;
    }
    // The index counts video streams only. A failed lookup returns null and records nothing, so
    // tests can also call this to prove that no further stream exists.
    PAVISTREAM Video(int i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(m_file, &s, streamtypeVIDEO, i) != AVIERR_OK) return nullptr;
        m_streams.push_back(s);
        return s;
    }
    static AVISTREAMINFOA Info(PAVISTREAM s) {
        AVISTREAMINFOA si;
        AVIStreamInfoA(s, &si, sizeof si);
        return si;
    }
    static BITMAPINFOHEADER Format(PAVISTREAM s, int32_t* size = nullptr) {
        FormatBlock fb;
        int32_t n = sizeof fb;
        AVIStreamReadFormat(s, 0, &fb, &n);
        if (size) *size = n;
        return fb.hdr;
    }
    PAVIFILE m_file = nullptr;
    std::vector<PAVISTREAM> m_streams;
};

struct RealCase {
    const char* file;
    const char* fourcc;  // biCompression, "" for BI_RGB
    // A negative height marks a top-down bitmap, as in raw8.avi with -48.
    int width, height, bits;
    uint32_t rate, frames;
};

TEST_F(AviServices, RealFilesGiveTheirStreamHeaderFormatAndFrames) {
    const RealCase cases[] = {
        {"cinepak.avi", "cvid", 64, 48, 24, 10, 5},   {"mjpeg.avi", "MJPG", 64, 48, 24, 10, 5},
        {"msvideo1.avi", "MSVC", 64, 48, 16, 10, 5},  {"raw8.avi", "", 64, -48, 8, 10, 5},
        {"keyint15.avi", "cvid", 32, 24, 24, 15, 40},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Open(c.file));
        PAVISTREAM s = Video(0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Video(1), nullptr);
        AVISTREAMINFOA si = Info(s);
        EXPECT_EQ(si.fccType, streamtypeVIDEO);
        // Integer division drops any fraction: 30000 / 1001 would compare as 29. The rates in the
        // table are whole numbers.
        EXPECT_EQ(si.dwRate / si.dwScale, c.rate);
        EXPECT_EQ(si.dwLength, c.frames);
        BITMAPINFOHEADER h = Format(s);
        // Stays 0, which is BI_RGB, when the table's code is empty. Otherwise the four characters
        // are copied in memory order, so 'c' of "cvid" becomes the lowest byte on a little-endian
        // machine.
        uint32_t cc = 0;
        if (*c.fourcc) std::memcpy(&cc, c.fourcc, 4);
        EXPECT_EQ(h.biCompression, cc);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biBitCount, c.bits);
        // Every frame reads whole and fits the suggested buffer.
        std::vector<uint8_t> buf(si.dwSuggestedBufferSize);
        for (uint32_t i = 0; i < si.dwLength; ++i) {
            // Starting at -1 makes both checks below fail if a successful read leaves the counts
            // unwritten.
            int32_t bytes = -1, got = -1;
            ASSERT_EQ(AVIStreamRead(s, int32_t(i), 1, buf.data(), int32_t(buf.size()), &bytes, &got), AVIERR_OK);
            EXPECT_GT(bytes, 0);
            EXPECT_EQ(got, 1);
        }
        // The next Open overwrites m_file, so this file's handles have to go first. Clearing the
        // list and the pointer keeps TearDown from releasing them a second time.
        for (PAVISTREAM st : m_streams) AVIStreamRelease(st);
        m_streams.clear();
        AVIFileRelease(m_file);
        m_file = nullptr;
    }
}

TEST_F(AviServices, CinepakFrameCarriesItsOwnLengthAndKeyFlag) {
    ASSERT_TRUE(Open("keyint15.avi"));
    PAVISTREAM s = Video(0);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> buf(Info(s).dwSuggestedBufferSize);
    // Key frames 0, 15 and 30, the deltas right after the first two, and the last of the 40
    // frames.
    for (int32_t i : {0, 1, 15, 16, 30, 39}) {
        int32_t bytes = 0;
        ASSERT_EQ(AVIStreamRead(s, i, 1, buf.data(), int32_t(buf.size()), &bytes, nullptr), AVIERR_OK);
        // The length below is read from bytes 1 to 3, so a shorter sample must stop the test here.
        ASSERT_GE(bytes, 4);
        // The length is 24 bits, high byte first: 00 01 2C gives 300. It counts the whole frame
        // including this header, hence the comparison with the sample's size.
        uint32_t len = uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
        EXPECT_EQ(len, uint32_t(bytes)) << i;
        // Cinepak's own flag byte: 0 on a key frame.
        EXPECT_EQ(buf[0] == 0, i % 15 == 0) << i;
    }
}

TEST_F(AviServices, KeyFrameSearchInBothDirections) {
    ASSERT_TRUE(Open("keyint15.avi"));
    PAVISTREAM s = Video(0);
    ASSERT_NE(s, nullptr);
    // The file has 40 frames with keys at 0, 15 and 30. A search includes its starting position,
    // so 15 finds itself both ways, while 19 backwards gives 15. From 32 forwards no key is left,
    // giving -1, as do the starts -1 and 40, which lie outside 0 to 39.
    struct {
        int32_t pos;
        uint32_t flags;
        int32_t want;
    } cases[] = {
        {3, FIND_KEY | FIND_PREV, 0},   {3, FIND_KEY | FIND_NEXT, 15},  {15, FIND_KEY | FIND_PREV, 15},
        {15, FIND_KEY | FIND_NEXT, 15}, {19, FIND_KEY | FIND_PREV, 15}, {32, FIND_KEY | FIND_NEXT, -1},
        {30, FIND_KEY | FIND_PREV, 30}, {-1, FIND_KEY | FIND_PREV, -1}, {40, FIND_KEY | FIND_NEXT, -1},
        {7, FIND_ANY | FIND_NEXT, 7},   {40, FIND_ANY | FIND_NEXT, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(AVIStreamFindSample(s, c.pos, c.flags), c.want) << c.pos << " " << c.flags;
    EXPECT_EQ(Info(s).dwKeyFrames, 3u);
}

TEST_F(AviServices, AudioStreamBeforeVideoIsSkippedAmongVideoStreams) {
    ASSERT_TRUE(Open("audio_first.avi"));
    PAVISTREAM v = Video(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Video(1), nullptr);
    EXPECT_EQ(Format(v).biCompression, FourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(Info(v).dwLength, 5u);
    PAVISTREAM a = nullptr;
    ASSERT_EQ(AVIFileGetStream(m_file, &a, streamtypeAUDIO, 0), AVIERR_OK);
    // This stream did not come through Video, so it is recorded by hand for TearDown to release.
    m_streams.push_back(a);
    EXPECT_EQ(Info(a).fccType, streamtypeAUDIO);
}

TEST_F(AviServices, ThreeVideoStreamsEachWithItsOwnSizeAndRate) {
    ASSERT_TRUE(Open("three_streams.avi"));
    const int w[] = {64, 32, 48};
    // Streams 1 and 2 have equal frame counts, so only width and rate tell them apart.
    const uint32_t rate[] = {10, 15, 30}, frames[] = {4, 6, 6};
    for (int i = 0; i < 3; ++i) {
        PAVISTREAM s = Video(i);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(Format(s).biWidth, w[i]);
        AVISTREAMINFOA si = Info(s);
        EXPECT_EQ(si.dwRate / si.dwScale, rate[i]);
        EXPECT_EQ(si.dwLength, frames[i]);
    }
    EXPECT_EQ(Video(3), nullptr);
}

TEST_F(AviServices, PalettedRawStreamKeepsItsColourTable) {
    ASSERT_TRUE(Open("raw8.avi"));
    PAVISTREAM s = Video(0);
    ASSERT_NE(s, nullptr);
    FormatBlock fb;
    // Goes in as the room available and comes back as the format's size: a 40-byte header plus 256
    // colours of 4 bytes is 1064.
    int32_t n = sizeof fb;
    AVIStreamReadFormat(s, 0, &fb, &n);
    EXPECT_EQ(n, 1064);
    int nonBlack = 0;
    // The || chain yields 0 or 1, so an entry counts once however many of its channels are set.
    for (const RGBQUAD& q : fb.colors) nonBlack += q.rgbRed || q.rgbGreen || q.rgbBlue;
    EXPECT_GT(nonBlack, 200);
}

TEST_F(AviServices, OpenNeedsTheServicesStarted) {
    // Takes back the start made in SetUp, leaving the services stopped for the open below.
    AVIFileExit();
    // A non-null starting value, never dereferenced here, shows that the failed open itself sets
    // the pointer to null.
    PAVIFILE f = reinterpret_cast<PAVIFILE>(1);
    EXPECT_NE(AVIFileOpenA(&f, test::DataPath("avi/mjpeg.avi").c_str(), 0, nullptr), AVIERR_OK);
    EXPECT_EQ(f, nullptr);
    // Balances the AVIFileExit that TearDown is still going to make.
    AVIFileInit();
}

// The decoder confirms the index's key samples of streams whose decoders hold
// pictures back (B-frames, frame threads) and denies their delta samples, so
// a seek starts at the key frame before it and not at the stream's start.
TEST_F(AviServices, KeySamplesOfReorderingStreamsAreConfirmedAndDeltaSamplesDenied) {
    const struct {
        const char* file;
        std::vector<int> keys, deltas;
    } cases[] = {{"reorder/x264_bf3_g5.avi", {0, 5, 10}, {3, 7}}, {"reorder/xvid_bf2_g4.avi", {0, 4, 7, 10}, {1, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Open(c.file));
        PAVISTREAM s = Video(0);
        ASSERT_NE(s, nullptr);
        FormatBlock fmt;
        int32_t n = sizeof fmt;
        ASSERT_EQ(AVIStreamReadFormat(s, 0, &fmt, &n), AVIERR_OK);
        std::vector<uint8_t> buf(Info(s).dwSuggestedBufferSize + 65536);
        // One decoder answers for all of a file's samples, keys first and then deltas, so a
        // verdict must not depend on the samples checked before it.
        CVideoDecoder check;
        auto verdict = [&](int i) {
            int32_t bytes = 0;
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // this lambda returns the verdict.
            EXPECT_EQ(AVIStreamRead(s, i, 1, buf.data(), int32_t(buf.size()), &bytes, nullptr), AVIERR_OK);
            return check.KeyVerdict(fmt, buf.data(), size_t(bytes));
        };
        for (int k : c.keys) EXPECT_EQ(verdict(k), 1) << "key sample " << k;
        // Only 1 confirms a key sample; any other verdict passes as a denial.
        for (int d : c.deltas) EXPECT_NE(verdict(d), 1) << "delta sample " << d;
        for (PAVISTREAM v : m_streams) AVIStreamRelease(v);
        m_streams.clear();
        AVIFileRelease(m_file);
        m_file = nullptr;
    }
}

}  // namespace
}  // namespace zent
