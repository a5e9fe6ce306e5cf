// Damaged Cinepak frames: our decoder's verdict (a picture, the picture
// before kept, a rejection) and picture are libavcodec's, frame after frame,
// on variants of a real stream's frames. fuzz_cinepak checks the same on
// any input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/cinepak.h"
#include "platform/videodecoder.h"
#include "support/codec_fixtures.h"

namespace zent {
namespace {

void PutBe24(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v >> 16);
    s[at + 1] = char(v >> 8);
    s[at + 2] = char(v);
}

enum class Verdict { Picture, Nothing, Rejected };

struct Step {
    Verdict verdict;
    std::string picture;  // the bitmap's bytes
};

// Decodes the frames in order with one decoder, converting each picture.
std::vector<Step> Decode(const FormatBlock& fmt, const std::vector<std::string>& frames, bool own) {
    UseOwnCinepakDecoder(own);
    CVideoDecoder dec;
    std::vector<Step> out;
    if (!dec.Prepare(fmt)) return out;
    CVideoPicture picture;
    CPictureConverter converter;
    Dib dib;
    for (const std::string& f : frames) {
        Step s;
        if (dec.Decode(fmt, reinterpret_cast<const uint8_t*>(f.data()), f.size(), true, picture)) {
            s.verdict = Verdict::Picture;
            if (converter.Convert(picture, dib)) s.picture.assign(reinterpret_cast<const char*>(dib.Bits()), dib.SizeBytes());
        } else {
            s.verdict = dec.ChangedNothing() ? Verdict::Nothing : Verdict::Rejected;
        }
        out.push_back(std::move(s));
    }
    UseOwnCinepakDecoder(true);
    return out;
}

TEST(Cinepak, DamagedFramesGetLibavcodecsVerdictAndPicture) {
    test::CodecFixture fx;
    ASSERT_TRUE(test::LoadCodecFixture("cinepak", fx));  // 64 x 48, key frames 0 and 4
    const std::string key = fx.frames[0].data, delta = fx.frames[1].data, delta2 = fx.frames[2].data;
    ASSERT_GT(key.size(), 200u);
    const auto cut = [](std::string f, size_t n) { return f.substr(0, n); };
    const auto edit = [](std::string f, const std::function<void(std::string&)>& change) {
        change(f);
        return f;
    };
    const struct {
        const char* name;
        std::vector<std::string> frames;
        Verdict second;  // the verdict on frame 1
    } cases[] = {
        {"as made", {key, delta, delta2}, Verdict::Picture},
        {"cut inside the strip: what was drawn stays", {key, cut(delta, delta.size() / 2), delta2}, Verdict::Picture},
        {"header only", {key, cut(delta, 10), delta2}, Verdict::Rejected},
        {"shorter than a header", {key, cut(delta, 9), delta2}, Verdict::Rejected},
        {"no strips", {key, edit(delta, [](std::string& f) { f[8] = f[9] = 0; }), delta2}, Verdict::Nothing},
        {"length 21 times the frame's",
         {key, edit(delta, [](std::string& f) { PutBe24(f, 1, uint32_t(f.size()) * 21); }), delta2},
         Verdict::Rejected},
        {"length 19 times the frame's",
         {key, edit(delta, [](std::string& f) { PutBe24(f, 1, uint32_t(f.size()) * 19); }), delta2},
         Verdict::Picture},
        {"strip wider than the picture",
         {key, edit(delta, [](std::string& f) { f[20] = 0x01; }), delta2}, Verdict::Picture},
        {"strip size under its header", {key, edit(delta, [](std::string& f) { PutBe24(f, 11, 8); }), delta2},
         Verdict::Rejected},
        {"chunk size under its header",
         {key, edit(delta, [](std::string& f) { PutBe24(f, 23, 2); }), delta2}, Verdict::Picture},
        {"an unknown chunk and no vectors",
         {key, edit(delta, [](std::string& f) { f[22] = 0x41; }), delta2}, Verdict::Picture},
        {"40 strips stated (at most 32 are read)",
         {key, edit(delta, [](std::string& f) { f[8] = 0, f[9] = 40; }), delta2}, Verdict::Picture},
        {"more strips stated than their headers would fill",
         {key, edit(cut(delta, 100), [](std::string& f) { f[8] = 0, f[9] = 40; }), delta2}, Verdict::Rejected},
        // Sega FILM's layout: two bytes after the frame header, which the
        // first frame's length (not the sample's, nor a whole part of it) announces.
        {"two extra bytes after the header",
         {edit(key, [](std::string& f) { f.insert(10, std::string(2, char(0))); }),
          edit(delta, [](std::string& f) { f.insert(10, std::string(2, char(0))); }), delta2},
         Verdict::Picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Step> theirs = Decode(fx.format, c.frames, false);
        const std::vector<Step> ours = Decode(fx.format, c.frames, true);
        ASSERT_EQ(ours.size(), c.frames.size());
        ASSERT_EQ(theirs.size(), c.frames.size());
        EXPECT_EQ(ours[1].verdict, c.second);
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].verdict, theirs[i].verdict) << "frame " << i;
            EXPECT_TRUE(ours[i].picture == theirs[i].picture) << "frame " << i;
        }
    }
}

// A picture handed out keeps its bytes while the decoder draws the next
// frames, on this thread or while another one reads it.
TEST(Cinepak, AHeldPictureKeepsItsBytes) {
    test::CodecFixture fx;
    ASSERT_TRUE(test::LoadCodecFixture("cinepak", fx));
    CCinepakDecoder dec;
    dec.Open(64, 48, false);
    std::vector<CCinepakPicture> held(fx.frames.size());
    std::vector<std::string> copies;
    for (size_t i = 0; i < fx.frames.size(); ++i) {
        const std::string& f = fx.frames[i].data;
        ASSERT_EQ(dec.Decode(reinterpret_cast<const uint8_t*>(f.data()), f.size(), nullptr, held[i]),
                  CCinepakDecoder::Result::Picture);
        std::string rows;
        for (int y = 0; y < 48; ++y) rows.append(reinterpret_cast<const char*>(held[i].Row(y)), 64 * 3);
        copies.push_back(rows);
        // The reference decode: top-down BGR rows.
        EXPECT_TRUE(rows == fx.reference.substr(i * 64 * 48 * 3, 64 * 48 * 3)) << i;
    }
    for (size_t i = 0; i < held.size(); ++i) {
        std::string rows;
        for (int y = 0; y < 48; ++y) rows.append(reinterpret_cast<const char*>(held[i].Row(y)), 64 * 3);
        EXPECT_TRUE(rows == copies[i]) << i;
    }
}

}  // namespace
}  // namespace zent
