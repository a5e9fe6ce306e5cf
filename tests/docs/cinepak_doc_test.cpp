// Cinepak movies through the real documents: every frame, played through
// and reached by jumps, is the picture ffmpeg decodes, both with our own
// decoder and with libavcodec's (ZENT_CINEPAK=libavcodec), which give the
// same bitmaps (indices and colour table too). The movies are the Cinepak
// fixtures (tests/data: key intervals, 3 and 8 strips, grey, palettised) and
// AVI files written here from their samples at odd sizes and palettised.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docs/doctypes.h"
#include "docs/document.h"
#include "platform/cinepak.h"
#include "platform/prompt.h"
#include "support/avi_builder.h"
#include "support/codec_fixtures.h"
#include "support/ffmpeg_reference.h"
#include "support/testdata.h"

namespace zent {
namespace {

using test::DataPath;

// The document's source picture, as DrawDib hands it to every view and
// export: header, colour table and bits.
struct Picture {
    FormatBlock fmt;
    std::string bits;
};

bool PictureOf(CDocumentBase& doc, int n, Picture& out) {
    if (!doc.LoadFrame(n, SeekMode::Exact) || doc.m_nCurFrame != n) return false;
    doc.DecodeFrame();
    const uint8_t* bits = doc.GetSourceFrame(out.fmt);
    if (!bits) return false;
    out.bits.assign(reinterpret_cast<const char*>(bits), out.fmt.hdr.biSizeImage);
    return true;
}

// Decodes every frame of path with the decoder chosen: in order (playback),
// then each frame again from the last one down (each such jump decodes from
// the key frame before it).
std::vector<Picture> DecodeAll(const std::string& path, bool own, std::vector<int>& order) {
    UseOwnCinepakDecoder(own);
    std::vector<Picture> out;
    auto doc = CreateDocument(DocTypeForFile(path));
    if (!doc || !doc->OnOpenDocument(path)) return out;
    const int count = doc->m_nFrameCount;
    order.clear();
    for (int n = 0; n < count; ++n) order.push_back(n);
    for (int n = count - 1; n >= 0; --n) order.push_back(n);
    for (size_t i = 0; i < order.size(); ++i) {
        const int n = order[i];
        Picture p;
        // A jump back decodes from the key frame before it, as the program's and zent-export's do.
        if (i >= size_t(count) && !doc->DecodeUpTo(n)) break;
        if (!PictureOf(*doc, n, p)) break;
        out.push_back(std::move(p));
    }
    return out;
}

std::string Bgr24(const Picture& p) {
    if (p.fmt.hdr.biBitCount == 24) return test::PictureAsBgr24(p.fmt, reinterpret_cast<const uint8_t*>(p.bits.data()));
    // An 8-bit picture through its colour table.
    const int w = p.fmt.hdr.biWidth, h = p.fmt.hdr.biHeight;
    const size_t stride = size_t(DibStride(8, w));
    std::string out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGBQUAD& c = p.fmt.colors[uint8_t(p.bits[size_t(h - 1 - y) * stride + size_t(x)])];
            out += char(c.rgbBlue);
            out += char(c.rgbGreen);
            out += char(c.rgbRed);
        }
    return out;
}

class CinepakDocs : public ::testing::Test {
protected:
    void SetUp() override {
        m_prev = SetPromptResponder([this](const std::string& text, PromptIcon, PromptButtons) {
            m_messages.push_back(text);
            return PromptReply::Ok;
        });
    }
    void TearDown() override {
        UseOwnCinepakDecoder(true);
        SetPromptResponder(m_prev);
    }

    // path's frames against ffmpeg's, with both decoders; bits is the depth
    // the pictures have.
    void ExpectFfmpegsPictures(const std::string& path, int bits) {
        SCOPED_TRACE(path);
        test::FfmpegFrames ref;
        ASSERT_TRUE(test::DecodeWithFfmpeg(path, 0, ref));
        ASSERT_GT(ref.frames.size(), 1u);
        std::vector<int> order;
        const std::vector<Picture> theirs = DecodeAll(path, false, order);
        const std::vector<Picture> ours = DecodeAll(path, true, order);
        ASSERT_EQ(ours.size(), 2 * ref.frames.size());
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            const int n = order[i];
            EXPECT_EQ(ours[i].fmt.hdr.biBitCount, bits);
            EXPECT_EQ(ours[i].fmt.hdr.biWidth, ref.width);
            EXPECT_EQ(ours[i].fmt.hdr.biHeight, ref.height);
            EXPECT_TRUE(Bgr24(ours[i]) == ref.frames[size_t(n)]) << "frame " << n << ", load " << i;
            // libavcodec's bitmap, to the byte (an 8-bit one's colour table too).
            EXPECT_TRUE(ours[i].bits == theirs[i].bits) << "frame " << n << ", load " << i;
            EXPECT_EQ(0, std::memcmp(ours[i].fmt.colors, theirs[i].fmt.colors, sizeof ours[i].fmt.colors));
        }
        EXPECT_TRUE(m_messages.empty());
    }

    PromptResponder m_prev;
    std::vector<std::string> m_messages;
};

TEST_F(CinepakDocs, TheFixturesDecodeToFfmpegsPictures) {
    const struct {
        const char* file;
        int bits;
    } movies[] = {
        {"cinepak/key3_36x20.avi", 24},     {"cinepak/strips3_72x52.mov", 24}, {"cinepak/strips8_96x64.avi", 24},
        {"cinepak/grey_20x12.avi", 24},     {"avi/keyint15.avi", 24},          {"mov/cvid.mov", 24},
        {"real/allkey_cinepak.avi", 24},    {"real/cvid_pal8_table.mov", 8},   {"real/cvid_pal8_default.mov", 8},
        {"real/sound_first.mov", 24},
    };
    for (const auto& m : movies) ExpectFfmpegsPictures(DataPath(m.file), m.bits);
}

// Sizes that are not whole 4 x 4 blocks (the coded picture cut to the size
// the file gives), and an 8-bit AVI stream with its colour table.
TEST_F(CinepakDocs, OddSizesAndPalettisedAviStreamsDecodeToFfmpegsPictures) {
    const struct {
        const char* source;
        int width, height, bits;
    } cases[] = {
        {"cinepak/key3_36x20.avi", 33, 17, 24},  {"cinepak/key3_36x20.avi", 35, 18, 24},
        {"cinepak/strips8_96x64.avi", 93, 61, 24}, {"cinepak/grey_20x12.avi", 19, 9, 24},
        {"cinepak/grey_20x12.avi", 20, 12, 8},   {"cinepak/key3_36x20.avi", 34, 19, 8},
    };
    int serial = 0;
    for (const auto& c : cases) {
        test::CodecFixture fx;
        // Its samples only (the file stands in for the reference, which ffmpeg makes anew).
        ASSERT_TRUE(test::LoadAviFixture(c.source, c.source, fx)) << c.source;
        std::vector<std::string> frames;
        std::vector<bool> keys;
        for (const test::CodecFrame& f : fx.frames) {
            frames.push_back(f.data);
            keys.push_back(f.key);
        }
        std::vector<uint32_t> colors;
        // A colour table that is neither grey nor in order, so that the indices show.
        if (c.bits == 8)
            for (uint32_t i = 0; i < 256; ++i) colors.push_back((i * 7 % 256) << 16 | (255 - i) << 8 | (i * 13 % 256));
        const std::string path = test::TempPath("cinepak_" + std::to_string(++serial) + ".avi");
        ASSERT_TRUE(test::WriteAviFile(
            path, {test::VideoStream(test::BitmapInfo(c.width, c.height, c.bits, "cvid", colors), frames, keys)}));
        ExpectFfmpegsPictures(path, c.bits);
    }
}

}  // namespace
}  // namespace zent
