// Which Motion JPEG samples decode alike on any decoder: ffmpeg's own
// samples do; every marker that leaves state in the decoder, every missing
// table and every damaged or unusual layout does not.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/jpegsample.h"
#include "support/codec_fixtures.h"

namespace zent {
namespace {

using test::CodecFixture;
using test::LoadAviFixture;

// A sample cut into its marker segments before the scan, the scan header and
// what follows it (entropy-coded data and EOI), so that a test can change one.
struct Segments {
    std::vector<std::string> before;  // each with its marker and length
    std::string scan;                 // SOS segment, data, EOI
    std::string Join() const {
        std::string s = "\xFF\xD8";
        for (const std::string& b : before) s += b;
        return s + scan;
    }
};

Segments Split(const std::string& sample) {
    Segments out;
    size_t pos = 2;
    while (pos + 4 <= sample.size() && uint8_t(sample[pos + 1]) != 0xDA) {
        const size_t len = size_t(uint8_t(sample[pos + 2])) << 8 | uint8_t(sample[pos + 3]);
        out.before.push_back(sample.substr(pos, 2 + len));
        pos += 2 + len;
    }
    out.scan = sample.substr(pos);
    return out;
}

std::string Segment(uint8_t marker, const std::string& payload) {
    const size_t len = payload.size() + 2;
    return std::string{'\xFF', char(marker), char(len >> 8), char(len & 0xFF)} + payload;
}

JpegSampleInfo Inspect(const std::string& s, int w = 64, int h = 48) {
    return InspectJpegSample(reinterpret_cast<const uint8_t*>(s.data()), s.size(), w, h);
}

class JpegSample : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadAviFixture("avi/mjpeg.avi", "avi/mjpeg.bgr24", m_fx));
        m_sample = m_fx.frames[0].data;
        ASSERT_EQ(m_sample.substr(m_sample.size() - 2), "\xFF\xD9");
    }
    CodecFixture m_fx;
    std::string m_sample;
};

TEST_F(JpegSample, FfmpegsSamplesStandAloneAndNameTheirTables) {
    for (const auto& f : m_fx.frames) {
        const JpegSampleInfo info = Inspect(f.data);
        EXPECT_TRUE(info.standsAlone);
        // One quantisation table, DC and AC Huffman tables 0 and 1.
        EXPECT_EQ(info.tables, 0x001 | 0x030 | 0x300);
    }
    // The stream's size is part of it: a sample of another size is not one of its frames.
    EXPECT_FALSE(Inspect(m_sample, 65, 48).standsAlone);
    EXPECT_FALSE(Inspect(m_sample, 64, 24).standsAlone);
}

TEST_F(JpegSample, WhatLeavesStateOrLacksATableDoesNotStandAlone) {
    const auto drop = [](uint8_t marker) {
        return [marker](Segments& s) {
            std::erase_if(s.before, [marker](const std::string& b) { return uint8_t(b[1]) == marker; });
        };
    };
    const auto add = [](uint8_t marker, std::string payload) {
        return [marker, payload](Segments& s) { s.before.insert(s.before.begin(), Segment(marker, payload)); };
    };
    struct Case {
        const char* name;
        std::function<void(Segments&)> change;
        bool standsAlone;
    } cases[] = {
        {"a comment of no meaning to the decoder", add(0xFE, "Lavc59.37.100"), true},
        {"padding after the image", [](Segments& s) { s.scan += std::string(7, '\0'); }, true},
        {"fill bytes before a marker", [](Segments& s) { s.before[1].insert(0, "\xFF\xFF"); }, true},
        {"no Huffman tables (the decoder's last ones are used)", drop(0xC4), false},
        {"no quantisation table", drop(0xDB), false},
        {"comment CS=ITU601", add(0xFE, "CS=ITU601"), false},
        {"comment AVID", add(0xFE, "AVID\x11\x22"), false},
        {"comment Metasoft", add(0xFE, "Metasoft MJPEG Codec"), false},
        {"AVI1 application marker", add(0xE0, std::string("AVI1\0\0\0\0\0\0\0\0", 12)), false},
        {"Adobe application marker", add(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12)), false},
        {"progressive frame", [](Segments& s) { for (auto& b : s.before) if (uint8_t(b[1]) == 0xC0) b[1] = char(0xC2); }, false},
        {"a second image in the sample", [](Segments& s) { s.scan += "\xFF\xD8\xFF\xD9"; }, false},
        {"no end of image", [](Segments& s) { s.scan.resize(s.scan.size() - 2); }, false},
        {"a table beyond the four", [](Segments& s) { for (auto& b : s.before) if (uint8_t(b[1]) == 0xDB) b[4] = 0x04; }, false},
        {"a segment running past the sample", [](Segments& s) { s.before[0][2] = char(0x7F); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segments s = Split(m_sample);
        ASSERT_FALSE(s.before.empty());
        c.change(s);
        EXPECT_EQ(Inspect(s.Join()).standsAlone, c.standsAlone);
    }
}

TEST_F(JpegSample, EveryCutAndEveryByteChangedIsReadWithinTheSample) {
    // A cut sample has no end of image; a changed byte never reads outside
    // (the sanitizer builds check that), whatever it decides.
    for (size_t n = 0; n < m_sample.size(); ++n) {
        const std::string cut = m_sample.substr(0, n);
        EXPECT_FALSE(InspectJpegSample(reinterpret_cast<const uint8_t*>(cut.data()), n, 64, 48).standsAlone) << n;
    }
    for (size_t i = 0; i < 400 && i < m_sample.size(); ++i) {
        std::string s = m_sample;
        s[i] = char(~s[i]);
        (void)Inspect(s);
    }
    EXPECT_FALSE(InspectJpegSample(nullptr, 0, 64, 48).standsAlone);
}

}  // namespace
}  // namespace zent
