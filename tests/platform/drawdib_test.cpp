#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/drawdib.h"
#include "platform/videodecoder.h"
#include "platform/stretch.h"
#include "support/codec_fixtures.h"
#include "support/reference.h"
#include "support/testdata.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace zent;
using zent::test::PictureDifference;
using zent::test::CompareWithBgr24;
using zent::test::CodecFixture;
using zent::test::LoadCodecFixture;
using zent::test::ReadFileBytes;
using zent::test::TempPath;

namespace {

struct Handle {
    HDRAWDIB h = DrawDibOpen();
    ~Handle() { DrawDibClose(h); }
};

// Draws frame i of the fixture at (0, 0) with size w x h (the frame's own
// size when w is 0), as a document hands its frames over.
bool DrawFrame(HDRAWDIB h, Canvas* c, const CodecFixture& fx, size_t i, uint32_t extra = 0, int w = 0, int hgt = 0) {
    FormatBlock fmt = fx.format;
    fmt.hdr.biSizeImage = uint32_t(fx.frames[i].data.size());
    uint32_t flags = (fx.frames[i].key ? 0 : DDF_NOTKEYFRAME) | extra;
    if (w == 0) w = fmt.hdr.biWidth, hgt = std::abs(fmt.hdr.biHeight);
    return DrawDibDraw(h, c, 0, 0, w, hgt, &fmt, fx.frames[i].data.data(), 0, 0, -1, -1, flags);
}

// The handle's picture against reference frame i.
PictureDifference CompareWithReference(HDRAWDIB h, const CodecFixture& fx, size_t i) {
    FormatBlock f;
    const uint8_t* bits = DrawDibGetBuffer(h, &f);
    const int w = fx.format.hdr.biWidth, ht = std::abs(fx.format.hdr.biHeight);  // raw AVI frames may be top-down
    EXPECT_TRUE(bits);
    EXPECT_EQ(f.hdr.biWidth, w);
    EXPECT_EQ(f.hdr.biHeight, ht);
    EXPECT_EQ(f.hdr.biSizeImage, DibImageSize(f.hdr.biBitCount, w, ht));
    const PictureDifference d = CompareWithBgr24(f, bits, fx.reference, w, ht, i);
    if (!d.sizeMatches) return {false, 999, 999};
    return d;
}

std::string Picture(HDRAWDIB h) {
    FormatBlock f;
    const uint8_t* bits = DrawDibGetBuffer(h, &f);
    return bits ? std::string(reinterpret_cast<const char*>(bits), f.hdr.biSizeImage) : std::string();
}

}  // namespace

TEST(DrawDib, SequentialDecodingMatchesTheReferenceDecode) {
    struct Case {
        const char* name;
        int bitCount;     // depth of the decompressed picture
        int maxError;     // colour conversion differences allowed
        double meanError;
        size_t keyFrames;
    } cases[] = {
        {"cinepak", 24, 0, 0.0, 2},  // key frames at 0 and 4, deltas between
        {"msvideo1", 24, 2, 0.25, 1},  // one key frame, deltas after it
        {"mjpeg", 24, 3, 0.5, 6},      // YUV to RGB: allow for the converter's rounding
        {"pal8", 8, 0, 0.0, 3},  // uncompressed with a colour table, drawn directly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodecFixture fx;
        ASSERT_TRUE(LoadCodecFixture(c.name, fx));
        size_t keys = 0;
        for (auto& f : fx.frames) keys += f.key;
        EXPECT_EQ(keys, c.keyFrames);
        Handle h;
        Canvas canvas(fx.format.hdr.biWidth, std::abs(fx.format.hdr.biHeight), 0);
        for (size_t i = 0; i < fx.frames.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(DrawFrame(h.h, &canvas, fx, i));
            FormatBlock f;
            const uint8_t* bits = DrawDibGetBuffer(h.h, &f);
            ASSERT_TRUE(bits);
            EXPECT_EQ(f.hdr.biBitCount, c.bitCount);
            PictureDifference d = CompareWithReference(h.h, fx, i);
            EXPECT_LE(d.max, c.maxError);
            EXPECT_LE(d.mean, c.meanError);
            // Drawn at its own size, the canvas shows the picture top-down.
            for (int y : {0, f.hdr.biHeight / 2, f.hdr.biHeight - 1})
                for (int x : {0, 13, f.hdr.biWidth - 1}) {
                    RGBQUAD p = SourcePixel(f, bits, x, y);
                    ASSERT_EQ(canvas.Pixel(x, y), RgbToCanvas(p.rgbRed, p.rgbGreen, p.rgbBlue));
                }
        }
    }
}

TEST(DrawDib, ADeltaFrameBuildsOnThePreviousPicture) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("cinepak", fx));
    ASSERT_TRUE(fx.frames[4].key);
    ASSERT_FALSE(fx.frames[5].key);
    // Key frame 4, then delta 5: the reference frame 5.
    Handle a;
    ASSERT_TRUE(DrawFrame(a.h, nullptr, fx, 4, DDF_DONTDRAW));
    ASSERT_TRUE(DrawFrame(a.h, nullptr, fx, 5, DDF_DONTDRAW));
    EXPECT_EQ(CompareWithReference(a.h, fx, 5).max, 0);
    // The same delta on top of frame 0 gives a different picture: it changed
    // only part of the picture it was drawn on.
    Handle b;
    ASSERT_TRUE(DrawFrame(b.h, nullptr, fx, 0, DDF_DONTDRAW));
    std::string before = Picture(b.h);
    ASSERT_TRUE(DrawFrame(b.h, nullptr, fx, 5, DDF_DONTDRAW));
    EXPECT_GT(CompareWithReference(b.h, fx, 5).max, 0);
    EXPECT_NE(Picture(b.h), before);
    EXPECT_NE(Picture(b.h), Picture(a.h));
}

TEST(DrawDib, DontDrawOnlyDecompresses) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("cinepak", fx));
    Handle h;
    Canvas canvas(64, 48, 0xFF123456u);
    ASSERT_TRUE(DrawFrame(h.h, &canvas, fx, 0, DDF_DONTDRAW));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(canvas.Pixel(x, y), 0xFF123456u);
    EXPECT_EQ(CompareWithReference(h.h, fx, 0).max, 0);
}

// The export workers' path: a picture taken from the handle while the
// decoder goes on keeps its bytes (delta codecs draw each frame on top of
// the last), and a converter of another thread makes exactly the bitmap
// DrawDibGetBuffer gives.
TEST(DrawDib, SharedPicturesKeepTheirBytesAndConvertAlike) {
    for (const char* name : {"cinepak", "msvideo1", "mjpeg"}) {
        SCOPED_TRACE(name);
        CodecFixture fx;
        ASSERT_TRUE(LoadCodecFixture(name, fx));
        Handle walk, shown;
        std::vector<CVideoPicture> taken(fx.frames.size());
        std::vector<std::string> want;
        std::vector<FormatBlock> wantFormat(fx.frames.size());
        for (size_t i = 0; i < fx.frames.size(); ++i) {
            ASSERT_TRUE(DrawFrame(walk.h, nullptr, fx, i, DDF_DONTDRAW));
            ASSERT_TRUE(DrawDibShareDecoded(walk.h, taken[i]));
            ASSERT_TRUE(DrawFrame(shown.h, nullptr, fx, i, DDF_DONTDRAW));
            want.push_back(Picture(shown.h));
            DrawDibGetBuffer(shown.h, &wantFormat[i]);
        }
        CPictureConverter converter;  // one worker's, used for every frame
        for (size_t i = 0; i < taken.size(); ++i) {
            SCOPED_TRACE(i);
            Dib pic;
            ASSERT_TRUE(converter.Convert(taken[i], pic));
            FormatBlock f;
            const uint8_t* bits = PictureBuffer(pic, &f);
            ASSERT_TRUE(bits);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bits), f.hdr.biSizeImage), want[i]);
            EXPECT_EQ(0, std::memcmp(&f, &wantFormat[i], sizeof f));
        }
        // The walking handle, converted only now, shows its last frame.
        EXPECT_EQ(Picture(walk.h), want.back());
    }
    // Nothing to share before a frame, or after an uncompressed one.
    Handle h;
    CVideoPicture p;
    EXPECT_FALSE(DrawDibShareDecoded(h.h, p));
    EXPECT_FALSE(DrawDibShareDecoded(nullptr, p));
    FormatBlock raw;
    raw.hdr.biWidth = 2;
    raw.hdr.biHeight = 2;
    raw.hdr.biBitCount = 24;
    raw.hdr.biSizeImage = uint32_t(DibImageSize(24, 2, 2));
    std::string data(raw.hdr.biSizeImage, '\x40');
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("cinepak", fx));
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 0, DDF_DONTDRAW));
    EXPECT_TRUE(DrawDibShareDecoded(h.h, p));
    ASSERT_TRUE(DrawDibDraw(h.h, nullptr, 0, 0, -1, -1, &raw, data.data(), 0, 0, -1, -1, DDF_DONTDRAW));
    EXPECT_FALSE(DrawDibShareDecoded(h.h, p));
    EXPECT_TRUE(p.IsNull());
}

TEST(DrawDib, DecodedFramesStretchToHalfAndDoubleSize) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("cinepak", fx));
    for (auto [tw, th] : {std::pair{32, 24}, std::pair{128, 96}, std::pair{100, 30}}) {
        Handle h;
        Canvas canvas(tw, th, 0);
        ASSERT_TRUE(DrawFrame(h.h, &canvas, fx, 0, 0, tw, th));
        FormatBlock f;
        const uint8_t* bits = DrawDibGetBuffer(h.h, &f);
        ASSERT_TRUE(bits);
        EXPECT_EQ(f.hdr.biWidth, 64);  // the buffer keeps the frame's own size
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                RGBQUAD p = SourcePixel(f, bits, x * 64 / tw, y * 48 / th);
                ASSERT_EQ(canvas.Pixel(x, y), RgbToCanvas(p.rgbRed, p.rgbGreen, p.rgbBlue)) << tw << " " << x << "," << y;
            }
    }
}

TEST(DrawDib, UncompressedFramesAreDrawnDirectlyAndHandedOut) {
    for (int bits : {8, 24}) {
        FormatBlock f;
        f.hdr.biWidth = 3;
        f.hdr.biHeight = 2;
        f.hdr.biBitCount = uint16_t(bits);
        f.hdr.biSizeImage = uint32_t(DibImageSize(bits, 3, 2));
        for (int i = 0; i < 256; ++i) f.colors[i].rgbRed = uint8_t(i), f.colors[i].rgbBlue = uint8_t(255 - i);
        std::string data(f.hdr.biSizeImage, '\0');
        // Memory row 0 is the bottom picture row.
        for (int x = 0; x < 3; ++x) {
            if (bits == 8) {
                data[size_t(x)] = char(10 + x);                      // bottom
                data[DibStride(8, 3) + size_t(x)] = char(20 + x);   // top
            } else {
                data[size_t(3 * x + 2)] = char(10 + x);
                data[DibStride(24, 3) + size_t(3 * x + 2)] = char(20 + x);
            }
        }
        Handle h;
        Canvas canvas(6, 4, 0);
        ASSERT_TRUE(DrawDibDraw(h.h, &canvas, 0, 0, 6, 4, &f, data.data(), 0, 0, -1, -1, 0));
        auto want = [&](int v) {
            return bits == 8 ? RgbToCanvas(uint8_t(v), 0, uint8_t(255 - v)) : RgbToCanvas(uint8_t(v), 0, 0);
        };
        EXPECT_EQ(canvas.Pixel(0, 0), want(20));
        EXPECT_EQ(canvas.Pixel(5, 1), want(22));
        EXPECT_EQ(canvas.Pixel(2, 2), want(11));
        EXPECT_EQ(canvas.Pixel(5, 3), want(12));
        FormatBlock out;
        const uint8_t* buf = DrawDibGetBuffer(h.h, &out);
        ASSERT_TRUE(buf);
        EXPECT_EQ(out.hdr.biBitCount, bits);
        EXPECT_EQ(out.hdr.biSizeImage, f.hdr.biSizeImage);
        EXPECT_EQ(std::memcmp(buf, data.data(), data.size()), 0);
        if (bits == 8) {
            EXPECT_EQ(out.colors[200], f.colors[200]);
        }
        // The "raw " code names the same uncompressed layout.
        FormatBlock raw = f;
        raw.hdr.biCompression = FourCC('r', 'a', 'w', ' ');
        Canvas rawCanvas(3, 2, 0);
        ASSERT_TRUE(DrawDibDraw(h.h, &rawCanvas, 0, 0, 3, 2, &raw, data.data(), 0, 0, -1, -1, 0));
        EXPECT_EQ(rawCanvas.Pixel(2, 0), want(22));
        buf = DrawDibGetBuffer(h.h, &out);
        EXPECT_EQ(out.hdr.biCompression, BI_RGB);
        // Fewer bytes than the picture needs: refused, the picture stays.
        f.hdr.biSizeImage -= 1;
        EXPECT_FALSE(DrawDibDraw(h.h, &canvas, 0, 0, 6, 4, &f, data.data(), 0, 0, -1, -1, 0));
        EXPECT_EQ(DrawDibGetBuffer(h.h, &out), buf);
    }
}

TEST(DrawDib, RunLengthFramesKeepTheirColourTable) {
    // A 4 x 2 BI_RLE8 frame: bottom row four pixels of index 5, top row 1, 1, 2, 2.
    FormatBlock f;
    f.hdr.biWidth = 4;
    f.hdr.biHeight = 2;
    f.hdr.biBitCount = 8;
    f.hdr.biCompression = 1;
    for (int i = 0; i < 256; ++i) f.colors[i].rgbGreen = uint8_t(i * 3), f.colors[i].rgbRed = uint8_t(i);
    const uint8_t rle[] = {4, 5, 0, 0, 2, 1, 2, 2, 0, 1};
    f.hdr.biSizeImage = sizeof rle;
    Handle h;
    Canvas canvas(4, 2, 0);
    ASSERT_TRUE(DrawDibDraw(h.h, &canvas, 0, 0, 4, 2, &f, rle, 0, 0, -1, -1, 0));
    EXPECT_EQ(DrawDibDecoderName(h.h), "msrle");
    FormatBlock out;
    const uint8_t* bits = DrawDibGetBuffer(h.h, &out);
    ASSERT_TRUE(bits);
    ASSERT_EQ(out.hdr.biBitCount, 8);  // palettised output stays 8-bit
    EXPECT_EQ(out.colors[2], f.colors[2]);
    EXPECT_EQ(out.colors[5], f.colors[5]);
    const uint8_t want[8] = {5, 5, 5, 5, 1, 1, 2, 2};  // memory rows, bottom first
    EXPECT_EQ(std::memcmp(bits, want, 4), 0);
    EXPECT_EQ(std::memcmp(bits + 4, want + 4, 4), 0);
    EXPECT_EQ(canvas.Pixel(3, 0), RgbToCanvas(2, 6, 0));
}

TEST(DrawDib, EightBitVideo1GetsTheStreamsColourTable) {
    // An 8 x 8 8-bit "CRAM" frame: four 4 x 4 blocks, each filled with index 7.
    FormatBlock f;
    f.hdr.biWidth = 8;
    f.hdr.biHeight = 8;
    f.hdr.biBitCount = 8;
    f.hdr.biCompression = FourCC('C', 'R', 'A', 'M');
    f.colors[7].rgbRed = 200;
    f.colors[7].rgbGreen = 100;
    f.colors[7].rgbBlue = 50;
    const uint8_t frame[] = {7, 0x80, 7, 0x80, 7, 0x80, 7, 0x80};
    f.hdr.biSizeImage = sizeof frame;
    Handle h;
    Canvas canvas(8, 8, 0);
    ASSERT_TRUE(DrawDibDraw(h.h, &canvas, 0, 0, 8, 8, &f, frame, 0, 0, -1, -1, 0));
    EXPECT_EQ(DrawDibDecoderName(h.h), "msvideo1");
    FormatBlock out;
    const uint8_t* bits = DrawDibGetBuffer(h.h, &out);
    ASSERT_TRUE(bits);
    ASSERT_EQ(out.hdr.biBitCount, 8);
    EXPECT_EQ(bits[0], 7);
    EXPECT_EQ(out.colors[7], f.colors[7]);
    EXPECT_EQ(canvas.Pixel(5, 6), RgbToCanvas(200, 100, 50));
}

TEST(DrawDib, RejectedFramesLeaveThePreviousPicture) {
    CodecFixture cvid, mjpg;
    ASSERT_TRUE(LoadCodecFixture("cinepak", cvid));
    ASSERT_TRUE(LoadCodecFixture("mjpeg", mjpg));
    std::mt19937 rng(5);
    std::string noise(600, '\0');
    for (char& c : noise) c = char(rng());
    struct Case {
        const char* what;
        uint32_t compression;
        int width, height;
        std::string data;
    } cases[] = {
        {"truncated cinepak", FourCC('c', 'v', 'i', 'd'), 64, 48, cvid.frames[0].data.substr(0, 11)},
        {"noise as cinepak", FourCC('c', 'v', 'i', 'd'), 64, 48, noise},
        {"noise as motion jpeg", FourCC('M', 'J', 'P', 'G'), 64, 48, noise},
        {"jpeg of another size", FourCC('M', 'J', 'P', 'G'), 32, 24, mjpg.frames[0].data},
        {"unknown codec", FourCC('Z', 'Q', 'X', '9'), 64, 48, cvid.frames[1].data},
        {"absurd width", FourCC('c', 'v', 'i', 'd'), 1 << 30, 48, cvid.frames[0].data},
        {"zero height", FourCC('c', 'v', 'i', 'd'), 64, 0, cvid.frames[0].data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h;
        Canvas canvas(64, 48, 0);
        ASSERT_TRUE(DrawFrame(h.h, &canvas, cvid, 0));
        std::string before = Picture(h.h);
        std::vector<uint32_t> shown(canvas.Pixels(), canvas.Pixels() + 64 * 48);
        FormatBlock fmt = cvid.format;
        fmt.hdr.biCompression = c.compression;
        fmt.hdr.biWidth = c.width;
        fmt.hdr.biHeight = c.height;
        fmt.hdr.biSizeImage = uint32_t(c.data.size());
        EXPECT_FALSE(DrawDibDraw(h.h, &canvas, 0, 0, 64, 48, &fmt, c.data.data(), 0, 0, -1, -1, 0));
        EXPECT_FALSE(DrawDibDraw(h.h, &canvas, 0, 0, 64, 48, &fmt, c.data.data(), 0, 0, -1, -1, DDF_NOTKEYFRAME));
        EXPECT_EQ(Picture(h.h), before);
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), canvas.Pixels()));
        // The handle still decodes the stream after the failure.
        ASSERT_TRUE(DrawFrame(h.h, &canvas, cvid, 0));
        EXPECT_EQ(CompareWithReference(h.h, cvid, 0).max, 0);
    }
}

// No Indeo 3 encoder exists in Debian's ffmpeg, so no real Indeo fixture can
// be made: check that both FourCCs select and open the decoder, and that data
// it rejects leaves the previous picture.
TEST(DrawDib, IndeoFourCCsOpenTheIndeo3Decoder) {
    CodecFixture cvid;
    ASSERT_TRUE(LoadCodecFixture("cinepak", cvid));
    for (uint32_t tag : {FourCC('I', 'V', '3', '2'), FourCC('I', 'V', '3', '1')}) {
        Handle h;
        ASSERT_TRUE(DrawFrame(h.h, nullptr, cvid, 0, DDF_DONTDRAW));
        EXPECT_EQ(DrawDibDecoderName(h.h), "cinepak");
        std::string before = Picture(h.h);
        FormatBlock fmt = cvid.format;
        fmt.hdr.biCompression = tag;
        fmt.hdr.biBitCount = 24;
        std::string junk(300, '\x5a');
        fmt.hdr.biSizeImage = uint32_t(junk.size());
        EXPECT_FALSE(DrawDibDraw(h.h, nullptr, 0, 0, 64, 48, &fmt, junk.data(), 0, 0, -1, -1, DDF_DONTDRAW));
        EXPECT_EQ(DrawDibDecoderName(h.h), "indeo3");
        EXPECT_EQ(Picture(h.h), before);
    }
}

TEST(DrawDib, AviTagTableNamesOtherCodecs) {
    // FourCCs that only the AVI tag table knows select their decoders.
    const std::pair<uint32_t, const char*> cases[] = {
        {FourCC('M', 'S', 'V', 'C'), "msvideo1"},
        {FourCC('C', 'R', 'A', 'M'), "msvideo1"},
        {FourCC('X', 'V', 'I', 'D'), "mpeg4"},
        {FourCC('m', 'j', 'p', 'g'), "mjpeg"},
    };
    for (auto [tag, name] : cases) {
        Handle h;
        FormatBlock fmt;
        fmt.hdr.biWidth = 64;
        fmt.hdr.biHeight = 48;
        fmt.hdr.biBitCount = 16;
        fmt.hdr.biCompression = tag;
        const char junk[4] = {1, 2, 3, 4};
        fmt.hdr.biSizeImage = 4;
        DrawDibDraw(h.h, nullptr, 0, 0, 64, 48, &fmt, junk, 0, 0, -1, -1, DDF_DONTDRAW);
        EXPECT_EQ(DrawDibDecoderName(h.h), name);
    }
}

TEST(DrawDib, NothingBeforeTheFirstFrame) {
    Handle h;
    FormatBlock f;
    f.hdr.biWidth = 9;
    EXPECT_EQ(DrawDibGetBuffer(h.h, &f), nullptr);
    EXPECT_EQ(f.hdr.biWidth, 0);
    EXPECT_EQ(DrawDibGetBuffer(nullptr, &f), nullptr);
    EXPECT_FALSE(DrawDibDraw(nullptr, nullptr, 0, 0, 1, 1, &f, "", 0, 0, -1, -1, 0));
    DrawDibClose(nullptr);
}

TEST(DrawDib, DamagedStreamsNeverBreakTheHandle) {
    // Every frame of each fixture with bytes flipped or cut short: each draw
    // either succeeds with a picture of the stream's size or fails and keeps
    // the picture it had; nothing reads outside the frame (run under the
    // address sanitizer in CI).
    std::mt19937 rng(31);
    for (const char* name : {"cinepak", "mjpeg", "msvideo1"}) {
        SCOPED_TRACE(name);
        CodecFixture fx;
        ASSERT_TRUE(LoadCodecFixture(name, fx));
        Handle h;
        Canvas canvas(64, 48, 0);
        for (int round = 0; round < 20; ++round)
            for (size_t i = 0; i < fx.frames.size(); ++i) {
                CodecFixture damaged = fx;
                std::string& d = damaged.frames[i].data;
                if (round % 2) d.resize(rng() % d.size());
                for (int k = 0; k < 4 && !d.empty(); ++k) d[rng() % d.size()] ^= char(1 + rng() % 255);
                if (d.empty()) continue;
                std::string before = Picture(h.h);
                bool ok = DrawFrame(h.h, &canvas, damaged, i);
                FormatBlock f;
                const uint8_t* bits = DrawDibGetBuffer(h.h, &f);
                if (ok) {
                    ASSERT_TRUE(bits);
                    EXPECT_EQ(f.hdr.biWidth, 64);
                    EXPECT_EQ(f.hdr.biHeight, 48);
                } else {
                    EXPECT_EQ(Picture(h.h), before);
                }
            }
    }
}

// A draw with the load serial of the sample the handle last took never
// decodes: it redraws the held picture (stretched to the new size), even
// when the bytes handed over are another frame's. A new serial, or none,
// takes the sample.
TEST(DrawDib, TheSameLoadSerialRedrawsWithoutDecoding) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("cinepak", fx));
    Handle h;
    auto draw = [&](size_t i, uint64_t serial, Canvas* c, int w, int hgt) {
        FormatBlock fmt = fx.format;
        fmt.hdr.biSizeImage = uint32_t(fx.frames[i].data.size());
        return DrawDibDraw(h.h, c, 0, 0, w, hgt, &fmt, fx.frames[i].data.data(), 0, 0, -1, -1,
                           (fx.frames[i].key ? 0 : DDF_NOTKEYFRAME) | (c ? 0 : DDF_DONTDRAW), serial);
    };
    const int w = fx.format.hdr.biWidth, ht = std::abs(fx.format.hdr.biHeight);
    Canvas canvas(w * 2, ht * 2, 0);
    ASSERT_TRUE(draw(0, 1, &canvas, w, ht));
    ASSERT_TRUE(draw(1, 2, &canvas, w, ht));
    const std::string second = Picture(h.h);
    for (size_t other : {1, 2, 0}) ASSERT_TRUE(draw(other, 2, &canvas, w * 2, ht * 2));
    EXPECT_EQ(Picture(h.h), second);
    EXPECT_EQ(CompareWithReference(h.h, fx, 1).max, 0);
    FormatBlock f;
    const uint8_t* bits = DrawDibGetBuffer(h.h, &f);
    const RGBQUAD p = SourcePixel(f, bits, 5, 7);
    EXPECT_EQ(canvas.Pixel(10, 14), RgbToCanvas(p.rgbRed, p.rgbGreen, p.rgbBlue));  // stretched to twice the size
    ASSERT_TRUE(draw(2, 3, nullptr, w, ht));
    EXPECT_EQ(CompareWithReference(h.h, fx, 2).max, 0);
    ASSERT_TRUE(draw(3, 0, nullptr, w, ht));
    EXPECT_EQ(CompareWithReference(h.h, fx, 3).max, 0);
    ASSERT_TRUE(draw(0, 0, nullptr, w, ht));  // no serial: always taken
    EXPECT_EQ(CompareWithReference(h.h, fx, 0).max, 0);
}

namespace {

// A reordering decoder's samples from a fixture, remembering the first sample
// a decode read.
class FixtureSamples : public IDrawDibSource {
public:
    explicit FixtureSamples(const CodecFixture& fx) : m_fx(fx) {}
    int32_t StreamId() const override { return 0; }
    int32_t SampleCount() const override { return int32_t(m_fx.frames.size()); }
    int32_t KeyAtOrBefore(int32_t n) const override {
        for (int32_t i = n; i >= 0; --i)
            if (m_fx.frames[size_t(i)].key) return i;
        return -1;
    }
    bool ReadSample(int32_t n, std::vector<uint8_t>& data) const override {
        if (m_nFirst < 0) m_nFirst = n;
        const std::string& s = m_fx.frames[size_t(n)].data;
        data.assign(s.begin(), s.end());
        return true;
    }
    mutable int32_t m_nFirst = -1;

private:
    const CodecFixture& m_fx;
};

struct SeekStartCase {
    const char* name;
    int frame;        // the frame a seek asks for
    int firstSample;  // where its decoding has to start
};
void PrintTo(const SeekStartCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class DrawDibSeekStart : public ::testing::TestWithParam<SeekStartCase> {};

// A seek decodes from the key frame before the frame's own when B-frames
// after that key frame may be shown before it, and from the frame's own key
// frame when the stream has no B-frames; either way the picture is ffmpeg's.
TEST_P(DrawDibSeekStart, ASeekDecodesFromTheKeyFrameItNeeds) {
    const SeekStartCase& c = GetParam();
    CodecFixture fx;
    const std::string name = std::string("avi/reorder/") + c.name;
    ASSERT_TRUE(LoadAviFixture(name + ".avi", name + ".bgr24", fx));
    ASSERT_TRUE(DrawDibHoldsBack(&fx.format));
    Handle h;
    FixtureSamples src(fx);
    ASSERT_TRUE(DrawDibDecodeFrame(h.h, &fx.format, src, 0, 1));
    EXPECT_EQ(CompareWithReference(h.h, fx, 0).max, 0);
    src.m_nFirst = -1;
    ASSERT_TRUE(DrawDibDecodeFrame(h.h, &fx.format, src, c.frame, 2));
    EXPECT_EQ(src.m_nFirst, c.firstSample);
    EXPECT_EQ(CompareWithReference(h.h, fx, size_t(c.frame)).max, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, DrawDibSeekStart,
                         ::testing::Values(SeekStartCase{"mpeg4_g4", 13, 12},  // key frames 0, 4, 8, 12, 16
                                           SeekStartCase{"xvid_bf2", 15, 7},   // key frames 0, 7, 13
                                           // IDR pictures at 0, 5, 10: the frame's own.
                                           SeekStartCase{"x264_bf3_g5", 8, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Motion JPEG sample whose scan is damaged shows the same picture whatever
// the handle decoded before it: what the scan does not reach is black, not
// what an earlier picture left in the decoder's buffers.
TEST(DrawDib, ADamagedMotionJpegScanShowsTheSamePictureAfterAnyFrame) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("mjpeg", fx));
    ASSERT_GE(fx.frames.size(), 3u);
    CodecFixture damaged = fx;
    std::string& d = damaged.frames[2].data;
    const size_t sos = d.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    for (size_t i = sos + 40; i < (d.size() + sos) / 2; ++i) d[i] = char((i * 131) % 251);
    std::string pictures[2];
    for (int before : {0, 1}) {
        Handle h;
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, size_t(before), DDF_DONTDRAW));
        ASSERT_TRUE(DrawFrame(h.h, nullptr, damaged, 2, DDF_DONTDRAW));
        pictures[before] = Picture(h.h);
    }
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]);
    // The damage shows: the picture is not the undamaged frame's.
    Handle h;
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 2, DDF_DONTDRAW));
    EXPECT_FALSE(Picture(h.h) == pictures[0]);
}

// A frame on the way to another decodes as a drawn one does; one the decoder
// rejects leaves no picture there, where a drawn frame keeps the one before.
TEST(DrawDib, FramesOnTheWayDecodeAsDrawnOnesAndAFailedOneLeavesNoPicture) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("cinepak", fx));
    ASSERT_GE(fx.frames.size(), 4u);
    Handle drawn, onTheWay;
    for (size_t i = 0; i + 1 < fx.frames.size(); ++i) {
        ASSERT_TRUE(DrawFrame(drawn.h, nullptr, fx, i, DDF_DONTDRAW));
        FormatBlock fmt = fx.format;
        fmt.hdr.biSizeImage = uint32_t(fx.frames[i].data.size());
        ASSERT_TRUE(DrawDibDecodeOnTheWay(onTheWay.h, &fmt, fx.frames[i].data.data(),
                                          fx.frames[i].key ? 0 : DDF_NOTKEYFRAME, 0));
        EXPECT_EQ(Picture(onTheWay.h), Picture(drawn.h)) << i;
        EXPECT_EQ(CompareWithReference(onTheWay.h, fx, i).max, 0) << i;
    }
    const std::string garbage(5, '\x01');
    FormatBlock fmt = fx.format;
    fmt.hdr.biSizeImage = uint32_t(garbage.size());
    const std::string before = Picture(drawn.h);
    EXPECT_FALSE(DrawDibDraw(drawn.h, nullptr, 0, 0, -1, -1, &fmt, garbage.data(), 0, 0, -1, -1, DDF_DONTDRAW));
    EXPECT_EQ(Picture(drawn.h), before);
    EXPECT_FALSE(DrawDibDecodeOnTheWay(onTheWay.h, &fmt, garbage.data(), 0, 0));
    EXPECT_TRUE(Picture(onTheWay.h).empty());
}

namespace {

// Which frames a catch-up decodes again after the misses given (frame, tables).
std::vector<int32_t> CatchUpFrames(const std::vector<std::pair<int32_t, uint16_t>>& missed, int32_t n) {
    Handle d;
    bool first = true;
    for (const auto& [frame, tables] : missed) {
        EXPECT_EQ(DrawDibMissSample(d.h, frame, tables), first);
        first = false;
    }
    EXPECT_EQ(DrawDibIsBehind(d.h), !missed.empty());
    std::vector<int32_t> decoded;
    EXPECT_TRUE(DrawDibCatchUp(d.h, n, [&](int32_t i) {
        decoded.push_back(i);
        return true;
    }));
    EXPECT_FALSE(DrawDibIsBehind(d.h));
    return decoded;
}

}  // namespace

TEST(DrawDib, CatchUpDecodesFromTheFirstMissedSampleWhoseTablesAreStillInUse) {
    constexpr uint16_t kAll = 0xFFF;
    // A sample that defined quantisation table 0 and DC table 0 (bits 0 and
    // 4), then two that replaced only table 0: the first one's DC table is
    // still the decoder's, so the catch-up starts there.
    EXPECT_EQ(CatchUpFrames({{3, 0x011}, {4, 0x001}, {5, 0x001}}, 6), (std::vector<int32_t>{3, 4, 5}));
    // Every table redefined by the last missed sample: only it is decoded.
    EXPECT_EQ(CatchUpFrames({{3, kAll}, {4, kAll}}, 5), (std::vector<int32_t>{4}));
    // Frames after the missed ones, up to the one before n, are decoded too.
    EXPECT_EQ(CatchUpFrames({{2, kAll}}, 5), (std::vector<int32_t>{2, 3, 4}));
    // n = 0 forgets the misses without decoding.
    EXPECT_EQ(CatchUpFrames({{2, kAll}}, 0), std::vector<int32_t>{});
}

TEST(DrawDib, ACatchUpThatCannotDecodeAFrameFailsAndIsNoLongerBehind) {
    Handle d;
    DrawDibMissSample(d.h, 1, 0xFFF);
    int calls = 0;
    EXPECT_FALSE(DrawDibCatchUp(d.h, 4, [&](int32_t i) {
        ++calls;
        return i != 2;
    }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(DrawDibIsBehind(d.h));
}

TEST(DrawDib, IdrSamplesOfH264AndHevcStartTheDecodingAfresh) {
    const auto header = [](const char* fourcc) {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 32;
        h.biHeight = 24;
        h.biCompression = FourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
        return h;
    };
    struct Case {
        const char* what;
        const char* fourcc;
        std::vector<uint8_t> bytes;
        bool afresh;
    } cases[] = {
        {"H.264 start codes: SPS, PPS, IDR slice", "H264",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84}, true},
        {"H.264 start codes: a non-IDR slice", "H264", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A}, false},
        {"H.264 4-byte lengths: SEI, IDR slice", "avc1", {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x65, 0x88}, true},
        {"H.264 4-byte lengths: a length past the end", "avc1", {0, 0, 0, 9, 0x65, 0x88}, false},
        {"HEVC: VPS, then an IDR_W_RADL slice", "hev1", {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01, 0xAF}, true},
        {"HEVC: a CRA slice (its leading pictures reach back)", "hev1", {0, 0, 1, 0x2A, 0x01, 0xAF}, false},
        {"MPEG-4 part 2 is never", "FMP4", {0, 0, 1, 0xB6, 0x10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BITMAPINFOHEADER h = header(c.fourcc);
        EXPECT_EQ(SampleStartsAfresh(h, c.bytes.data(), c.bytes.size()), c.afresh);
    }
    EXPECT_TRUE(HasIdrPictures(header("H264")));
    EXPECT_FALSE(HasIdrPictures(header("XVID")));
}

// Every Y, U and V combination, against libswscale's own conversion (one
// 256 x 256 picture of every Y and U for each V); rows of every width up to
// 40 pixels against the whole row's bytes (the vector part's tail).
TEST(DrawDib, FullRangeFourFourFourConvertsAsLibswscaleDoesForEveryColour) {
    EXPECT_TRUE(Yuvj444MatchesLibrary());
    constexpr int n = 256;
    std::vector<uint8_t> y(n * n), u(n * n), v(n * n), library(3 * n * n + 64), ours(3 * n);
    for (int r = 0; r < n; ++r)
        for (int x = 0; x < n; ++x) {
            y[size_t(r * n + x)] = uint8_t(x);
            u[size_t(r * n + x)] = uint8_t(r);
        }
    SwsContext* sws = sws_getContext(n, n, AV_PIX_FMT_YUVJ444P, n, n, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    ASSERT_TRUE(sws);
    int mismatched = 0;
    for (int vv = 0; vv < 256; ++vv) {
        std::fill(v.begin(), v.end(), uint8_t(vv));
        const uint8_t* src[4] = {y.data(), u.data(), v.data(), nullptr};
        const int srcStride[4] = {n, n, n, 0};
        uint8_t* dst[4] = {library.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {3 * n, 0, 0, 0};
        ASSERT_EQ(sws_scale(sws, src, srcStride, 0, n, dst, dstStride), n);
        for (int r = 0; r < n; ++r) {
            Yuvj444RowToBgr24(&y[size_t(r * n)], &u[size_t(r * n)], &v[size_t(r * n)], ours.data(), n);
            mismatched += std::memcmp(ours.data(), &library[size_t(r) * 3 * n], 3 * n) != 0;
        }
    }
    sws_freeContext(sws);
    EXPECT_EQ(mismatched, 0);
    std::mt19937 rng(31);
    std::vector<uint8_t> py(40), pu(40), pv(40), whole(3 * 40), part(3 * 40 + 1);
    for (int i = 0; i < 40; ++i) py[size_t(i)] = uint8_t(rng()), pu[size_t(i)] = uint8_t(rng()), pv[size_t(i)] = uint8_t(rng());
    Yuvj444RowToBgr24(py.data(), pu.data(), pv.data(), whole.data(), 40);
    for (int w = 1; w <= 40; ++w) {
        SCOPED_TRACE(w);
        std::fill(part.begin(), part.end(), uint8_t(0xA5));
        Yuvj444RowToBgr24(py.data(), pu.data(), pv.data(), part.data(), w);
        EXPECT_EQ(std::memcmp(part.data(), whole.data(), size_t(3 * w)), 0);
        EXPECT_EQ(part[size_t(3 * w)], 0xA5);  // nothing written past the row
    }
}

// A Motion JPEG sample that stands alone, given again (a frame reloaded, an
// index listing one sample for many frames), keeps the picture it gave: no
// second decode (the picture's id stays), also after a release, which still
// leaves no picture for anything but that sample.
TEST(DrawDib, TheSameSampleAgainKeepsItsPictureWithoutADecode) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("mjpeg", fx));
    ASSERT_GE(fx.frames.size(), 2u);
    Handle h;
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 0, DDF_DONTDRAW));
    const uint64_t first = DrawDibPictureId(h.h);
    const std::string picture0 = Picture(h.h);
    ASSERT_FALSE(picture0.empty());
    EXPECT_EQ(CompareWithReference(h.h, fx, 0).max, 0);
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 0, DDF_DONTDRAW));
    EXPECT_EQ(DrawDibPictureId(h.h), first);
    EXPECT_EQ(Picture(h.h), picture0);

    DrawDibReleasePicture(h.h);
    EXPECT_NE(DrawDibPictureId(h.h), first);
    EXPECT_TRUE(Picture(h.h).empty());
    // An empty sample repeats the picture before it: there is none now.
    FormatBlock empty = fx.format;
    empty.hdr.biSizeImage = 0;
    EXPECT_FALSE(DrawDibDraw(h.h, nullptr, 0, 0, -1, -1, &empty, fx.frames[0].data.data(), 0, 0, -1, -1, DDF_DONTDRAW));
    EXPECT_TRUE(Picture(h.h).empty());
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 0, DDF_DONTDRAW));
    EXPECT_EQ(DrawDibPictureId(h.h), first);
    EXPECT_EQ(Picture(h.h), picture0);

    // Another sample is decoded, and the first one again after it.
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 1, DDF_DONTDRAW));
    const uint64_t second = DrawDibPictureId(h.h);
    EXPECT_NE(second, first);
    EXPECT_EQ(CompareWithReference(h.h, fx, 1).max, 0);
    DrawDibReleasePicture(h.h);
    ASSERT_TRUE(DrawFrame(h.h, nullptr, fx, 0, DDF_DONTDRAW));
    EXPECT_NE(DrawDibPictureId(h.h), second);
    EXPECT_EQ(Picture(h.h), picture0);
}

namespace {

// The sample without its Huffman tables (DHT segments): it decodes with the
// tables the decoder holds from the samples before it.
std::string WithoutHuffmanTables(const std::string& jpeg) {
    std::string out = jpeg.substr(0, 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF && uint8_t(jpeg[at + 1]) != 0xDA) {
        const size_t length = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
        if (uint8_t(jpeg[at + 1]) != 0xC4) out += jpeg.substr(at, 2 + length);
        at += 2 + length;
    }
    return out + jpeg.substr(at);
}

}  // namespace

// A converted picture of 64 MiB or more lets the decoder go (it would hold
// the picture until the next sample), and the next sample decodes as it
// would have on that decoder: one that needs the tables of the sample before
// it gets them.
TEST(DrawDib, ALargePictureClosesItsDecoderAndTheNextSampleStillHasItsTables) {
    const int side = 4800;  // 24-bit: 66 MiB
    const std::string jpg = TempPath("large.jpg");
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(side) + "x" +
                             std::to_string(side) + " -frames:v 1 -c:v mjpeg -q:v 20 -f image2 '" + jpg + "' </dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string whole = ReadFileBytes(jpg);
    const std::string bare = WithoutHuffmanTables(whole);
    ASSERT_LT(bare.size(), whole.size());
    FormatBlock fmt;
    fmt.hdr.biWidth = fmt.hdr.biHeight = side;
    fmt.hdr.biBitCount = 24;
    fmt.hdr.biCompression = FourCC('M', 'J', 'P', 'G');
    auto draw = [&](HDRAWDIB h, const std::string& sample) {
        FormatBlock f = fmt;
        f.hdr.biSizeImage = uint32_t(sample.size());
        return DrawDibDraw(h, nullptr, 0, 0, -1, -1, &f, sample.data(), 0, 0, -1, -1, DDF_DONTDRAW);
    };
    Handle h;
    ASSERT_TRUE(draw(h.h, whole));
    EXPECT_EQ(DrawDibDecoderName(h.h), "mjpeg");
    const std::string picture = Picture(h.h);
    ASSERT_EQ(picture.size(), size_t(side) * side * 3);
    EXPECT_EQ(DrawDibDecoderName(h.h), "");  // closed once converted
    // The sample without tables is the same picture on the decoder that
    // decoded the whole one; a fresh decoder's default tables do not give it.
    ASSERT_TRUE(draw(h.h, bare));
    EXPECT_TRUE(Picture(h.h) == picture);
    Handle fresh;
    EXPECT_FALSE(draw(fresh.h, bare) && Picture(fresh.h) == picture);
    // And a sample that stands alone after it is the whole picture again.
    ASSERT_TRUE(draw(h.h, whole));
    EXPECT_TRUE(Picture(h.h) == picture);
    std::remove(jpg.c_str());
}

// The tags answered without libavformat's tables give its own answer, and
// a header with one of them finds its decoder.
TEST(DrawDib, CommonCodecTagsGiveLibavformatsAnswer) {
    ASSERT_FALSE(CommonCodecTags().empty());
    for (const CodecTag& t : CommonCodecTags()) {
        const std::string name(reinterpret_cast<const char*>(&t.tag), 4);
        EXPECT_EQ(t.id, LibavformatCodecId(t.tag)) << name;
        EXPECT_NE(t.id, 0) << name;
        BITMAPINFOHEADER h{};
        h.biCompression = t.tag;
        EXPECT_EQ(DecoderIdFor(h), t.id) << name;
    }
}
