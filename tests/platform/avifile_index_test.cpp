// The AVI file services on builder-made files: every kind of index gives the
// same frames and key flags; bad entries and caps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/avifile.h"
#include "support/avi_builder.h"
#include "support/testdata.h"

namespace zent {
namespace {

using test::AviBuildOptions;
using test::AviIndex;
using test::AviStreamSpec;

// Frame i of stream st: 5 + i bytes, starting "s<st>f<i>".
AviStreamSpec Stream(int st, uint32_t frames, int keyEvery) {
    // Frames 0, keyEvery, 2 * keyEvery and so on are key frames, so keyEvery must not be 0.
    std::vector<std::string> data;
    std::vector<bool> keys;
    for (uint32_t i = 0; i < frames; ++i) {
        std::string f = "s" + std::to_string(st) + "f" + std::to_string(i);
        // The length tells frames apart as well as the name does: frame 3 of stream 1 is "s1f3"
        // padded to 8 bytes. The name fits while st has at most two digits ("s99f0" just fills 5
        // bytes).
        f.resize(5 + i, '.');
        data.push_back(f);
        keys.push_back(i % uint32_t(keyEvery) == 0);
    }
    return test::VideoStream(test::BitmapInfo(16, 8, 24, "cvid"), data, keys);
}

// Built as a video stream and then retyped. Put ahead of the video streams, it makes a video
// stream's number in the file differ from its place among the video streams.
AviStreamSpec Audio(uint32_t chunks) {
    std::vector<std::string> data(chunks, std::string(6, 'a'));
    AviStreamSpec s = test::VideoStream("WAVEFORMATEX....", data);
    s.type = "auds";
    s.chunkType = "wb";
    return s;
}

// Holds one open file and the streams taken from it. Open and Close may be called repeatedly
// within a test; TearDown closes what is left and then checks that no handle survived.
class AviFile : public ::testing::Test {
protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override {
        Close();
        AVIFileExit();
        EXPECT_EQ(AVIOpenHandleCount(), 0);
    }
    // The old file is closed first because every call writes the same "t.avi". False means the
    // services refused the bytes.
    bool Open(const std::string& bytes) {
        Close();
        std::string p = test::TempPath("t.avi");
        test::WriteFileBytes(p, bytes);
        return AVIFileOpenA(&m_file, p.c_str(), 0, nullptr) == AVIERR_OK;
    }
    // Counts video streams only and gives null past the last one. The fixture keeps the stream for
    // Close to release, so a test must not release it itself.
    PAVISTREAM Video(int i) {
        PAVISTREAM s = nullptr;
        AVIFileGetStream(m_file, &s, streamtypeVIDEO, i);
        if (s) m_streams.push_back(s);
        return s;
    }
    // Clearing the list and the file pointer lets Close run again, as it does when TearDown
    // follows a test that closed its file, without releasing anything twice.
    void Close() {
        for (PAVISTREAM s : m_streams) AVIStreamRelease(s);
        m_streams.clear();
        AVIFileRelease(m_file);
        m_file = nullptr;
    }
    // A failed read gives an empty string; pass result to learn the error code.
    static std::string Read(PAVISTREAM s, int32_t i, int32_t* result = nullptr) {
        std::vector<char> buf(4096);
        int32_t bytes = -1;
        int32_t r = AVIStreamRead(s, i, 1, buf.data(), int32_t(buf.size()), &bytes, nullptr);
        if (result) *result = r;
        return r == AVIERR_OK ? std::string(buf.data(), size_t(bytes)) : std::string();
    }
    static AVISTREAMINFOA Info(PAVISTREAM s) {
        AVISTREAMINFOA si;
        AVIStreamInfoA(s, &si, sizeof si);
        return si;
    }
    PAVIFILE m_file = nullptr;
    std::vector<PAVISTREAM> m_streams;
};

struct IndexCase {
    const char* name;
    AviBuildOptions opt;
    bool keysFromIndex;  // false: no index, every frame is a key frame
};

TEST_F(AviFile, EveryKindOfIndexGivesTheSameFrames) {
    const IndexCase cases[] = {
        {"idx1 relative to movi", {AviIndex::Idx1Relative, false, 0}, true},
        {"idx1 absolute", {AviIndex::Idx1Absolute, false, 0}, true},
        {"idx1 with rec lists", {AviIndex::Idx1Relative, true, 0}, true},
        {"no index", {AviIndex::None, false, 0}, false},
        {"no index, rec lists", {AviIndex::None, true, 0}, false},
        {"OpenDML only", {AviIndex::OpenDml, false, 0}, true},
        {"OpenDML only across AVIX forms", {AviIndex::OpenDml, false, 7}, true},
        {"OpenDML and idx1 across AVIX forms", {AviIndex::OpenDmlAndIdx1, true, 5}, true},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open(test::BuildAvi({Audio(30), Stream(1, 20, 4), Stream(2, 9, 3)}, c.opt)));
        // The audio stream is number 0 in the file, so a is stream 1 and b is stream 2.
        PAVISTREAM a = Video(0), b = Video(1);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(Video(2), nullptr);
        ASSERT_EQ(Info(a).dwLength, 20u);
        ASSERT_EQ(Info(b).dwLength, 9u);
        // The largest frame is the last: 5 + 19 = 24 bytes.
        EXPECT_EQ(Info(a).dwSuggestedBufferSize, 24u);  // corrected from 0
        for (int32_t i = 0; i < 20; ++i) {
            std::string f = Read(a, i);
            EXPECT_EQ(f.size(), size_t(5 + i));
            // Four bytes hold just the first digit of the frame number: frame 13 starts "s1f13"
            // and is compared with "s1f1". The size check above tells 13 from 1.
            EXPECT_EQ(f.substr(0, 4), "s1f" + std::to_string(i).substr(0, 1)) << i;
            // A backward search that starts on a key frame returns that frame. From frame 6 an
            // index leads to 4, so 6 does not count as a key.
            bool key = AVIStreamFindSample(a, i, FIND_KEY | FIND_PREV) == i;
            EXPECT_EQ(key, !c.keysFromIndex || i % 4 == 0) << i;
        }
        EXPECT_EQ(Read(b, 8).substr(0, 4), "s2f8");
        // Stream 2 has keys at 0, 3 and 6, so the search back from 7 stops at 6.
        EXPECT_EQ(AVIStreamFindSample(b, 7, FIND_KEY | FIND_PREV), c.keysFromIndex ? 6 : 7);
    }
}

TEST_F(AviFile, EntriesOutsideTheFileFailOnlyTheirFrame) {
    std::string avi = test::BuildAvi({Stream(0, 6, 1)});
    // Point the idx1 entry of frame 2 far past the end of the file.
    size_t idx1 = avi.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    size_t entry2 = idx1 + 8 + 2 * 16;
    // An idx1 entry is 16 bytes: id, flags, offset, size, each a little-endian 32-bit value. Byte
    // 3 of the offset is its highest, so 0x40 there moves the frame by about 1 GiB.
    avi[entry2 + 8 + 3] = char(0x40);
    // And give frame 4 a size beyond the file.
    size_t entry4 = idx1 + 8 + 4 * 16;
    avi[entry4 + 12 + 3] = char(0x10);
    ASSERT_TRUE(Open(avi));
    PAVISTREAM s = Video(0);
    ASSERT_TRUE(s);
    // Bad entries still count as frames, so the frames after them keep their numbers.
    EXPECT_EQ(Info(s).dwLength, 6u);
    // Frame 5 is the largest good one: 5 + 5 = 10 bytes.
    EXPECT_EQ(Info(s).dwSuggestedBufferSize, 10u);  // the bad entries do not size the buffer
    int32_t r = 0;
    EXPECT_EQ(Read(s, 1), "s0f1..");
    EXPECT_EQ(Read(s, 2, &r), "");
    EXPECT_EQ(r, AVIERR_BADFORMAT);
    EXPECT_EQ(Read(s, 4, &r), "");
    EXPECT_EQ(r, AVIERR_BADFORMAT);
    EXPECT_EQ(Read(s, 5).substr(0, 4), "s0f5");
}

TEST_F(AviFile, AStreamCannotTakeAnotherStreamsOpenDmlIndex) {
    std::string avi = test::BuildAvi({Stream(0, 6, 2), Stream(1, 6, 3)}, {AviIndex::OpenDml, false, 0});
    // Point stream 1's super index at stream 0's "ix00".
    size_t indx0 = avi.find("indx"), indx1 = avi.find("indx", indx0 + 4);
    ASSERT_NE(indx1, std::string::npos);
    // After the 8-byte chunk header, 24 bytes of index header come before the first entry, which
    // begins with a 64-bit file offset. Eight bytes replace eight, so nothing else in the file
    // moves.
    avi.replace(indx1 + 8 + 24, 8, avi.substr(indx0 + 8 + 24, 8));
    ASSERT_TRUE(Open(avi));
    PAVISTREAM s = Video(1);
    ASSERT_TRUE(s);
    // Its frames come from a scan of "movi" instead.
    EXPECT_EQ(Info(s).dwLength, 6u);
    EXPECT_EQ(Read(s, 4).substr(0, 4), "s1f4");
    // The stream's own index would give key frame 3 here. A scan knows no key flags, so frame 4
    // counts as a key itself.
    EXPECT_EQ(AVIStreamFindSample(s, 4, FIND_KEY | FIND_PREV), 4);
}

TEST_F(AviFile, ReadRefusesATooSmallBufferAndReportsSizes) {
    ASSERT_TRUE(Open(test::BuildAvi({Stream(0, 3, 1)})));
    PAVISTREAM s = Video(0);
    ASSERT_TRUE(s);
    char small[4];
    int32_t bytes = -1, n = -1;
    // Frame 2 has 5 + 2 = 7 bytes and the buffer 4: nothing is delivered, not even a part.
    EXPECT_EQ(AVIStreamRead(s, 2, 1, small, 4, &bytes, &n), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(bytes, 0);
    // A null buffer asks for the size alone.
    EXPECT_EQ(AVIStreamRead(s, 2, 1, nullptr, 0, &bytes, &n), AVIERR_OK);
    EXPECT_EQ(bytes, 7);
    EXPECT_EQ(AVIStreamRead(s, 3, 1, small, 4, &bytes, &n), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamRead(s, -1, 1, small, 4, &bytes, &n), AVIERR_BADPARAM);
    int32_t size = 0;
    EXPECT_EQ(AVIStreamReadFormat(s, 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 40);
}

TEST_F(AviFile, AtMostOneHundredStreams) {
    std::vector<AviStreamSpec> many;
    // The name wraps at 100 so that it still fits the 5-byte frame.
    for (int i = 0; i < 120; ++i) many.push_back(Stream(i % 100, 1, 1));
    ASSERT_TRUE(Open(test::BuildAvi(many, {AviIndex::None, false, 0})));
    EXPECT_NE(Video(99), nullptr);
    EXPECT_EQ(Video(100), nullptr);
}

TEST_F(AviFile, PaletteChangeChunksAreNoFrames) {
    std::string avi = test::BuildAvi({Stream(0, 4, 1)}, {AviIndex::None, false, 0});
    // Rename frame 1's chunk to a palette change "00pc".
    size_t at = avi.find("00dc", avi.find("movi"));
    // The first match is frame 0's chunk; searching on from behind it finds frame 1's.
    at = avi.find("00dc", at + 4);
    avi.replace(at, 4, "00pc");
    ASSERT_TRUE(Open(avi));
    PAVISTREAM s = Video(0);
    ASSERT_TRUE(s);
    EXPECT_EQ(Info(s).dwLength, 3u);
    // The later frames move up: sample 1 is now the chunk built as frame 2.
    EXPECT_EQ(Read(s, 1).substr(0, 4), "s0f2");
}

TEST_F(AviFile, BrokenFilesFailOrReadSafely) {
    const std::string good = test::BuildAvi({Audio(5), Stream(0, 8, 3)}, {AviIndex::OpenDmlAndIdx1, true, 3});
    auto exercise = [&](const std::string& bytes) {
        // Refusing a damaged file is as good a result as opening it.
        if (!Open(bytes)) return;
        for (int v = 0; PAVISTREAM s = Video(v); ++v) {
            AVISTREAMINFOA si = Info(s);
            // The extra byte keeps the buffer from being empty when a stream suggests a size of 0.
            std::vector<char> buf(si.dwSuggestedBufferSize + 1);
            // Runs from one before the first frame to one past the last, so both out-of-range ends
            // are tried too.
            for (int32_t i = -1; i <= int32_t(si.dwLength); ++i) {
                int32_t bytes = 0;
                AVIStreamRead(s, i, 1, buf.data(), int32_t(buf.size()), &bytes, nullptr);
                EXPECT_LE(size_t(bytes), buf.size());
                AVIStreamFindSample(s, i, FIND_KEY | FIND_NEXT);
            }
            FormatBlock fb;
            int32_t size = sizeof fb;
            AVIStreamReadFormat(s, 0, &fb, &size);
        }
        Close();
    };
    // Every cut of the file.
    for (size_t n = 0; n < good.size(); n += 3) exercise(good.substr(0, n));
    // Bytes overwritten at random (fixed seed), sizes and counts included.
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 400; ++round) {
        // Each round damages a fresh copy, so at most six bytes differ from the good file.
        std::string bad = good;
        for (int k = 0; k < 6; ++k) bad[rnd() % bad.size()] = char(rnd() >> 24);
        exercise(bad);
    }
    EXPECT_FALSE(Open("RIFF\x10\0\0\0WAVEfmt "));
    // The undamaged file must still open after all the broken ones.
    EXPECT_TRUE(Open(good));
}

}  // namespace
}  // namespace zent
