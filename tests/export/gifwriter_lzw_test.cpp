// The encoder against a plain transcription of the reference algorithm (hash
// of 65,536 slots indexed by prefix x 16 + pixel mod 16, linear search of the
// entries on a collision, a 255-byte block buffer), and against giflib's
// decoder.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "docs/lzw_encoder.h"

namespace zent {
namespace {

struct RefLzw {
    std::vector<uint8_t> out;
    uint8_t block[255];
    int blockLen = 0;
    uint32_t acc = 0;
    int bits = 0;

    void Byte(uint8_t b) {
        block[blockLen++] = b;
        if (blockLen == 255) {
            out.push_back(255);
            out.insert(out.end(), block, block + 255);
            blockLen = 0;
        }
    }
    void Put(uint32_t code, int width) {
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            Byte(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }

    // For lossy coding: the indices a pixel may be coded as when its own
    // string has no entry, in the order tried (none: exact coding); the
    // indices coded come out in coded.
    std::vector<std::vector<uint8_t>> near;
    std::vector<uint8_t> coded;

    // pixels in picture order, top row first
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& px) {
        std::vector<uint16_t> hash(65536, 0xFFFF);
        std::vector<uint16_t> prefix, last;
        int width = 9;
        Put(256, 9);
        uint32_t cur = px[0];
        coded.assign(1, px[0]);
        auto find = [&](uint32_t p) {
            uint32_t slot = cur * 16 + (p % 16);
            int match = -1;
            uint16_t e = hash[slot];
            if (e != 0xFFFF) {
                if (prefix[e] == cur && last[e] == p) {
                    match = e;
                } else {
                    for (size_t k = 0; k < prefix.size(); ++k)
                        if (prefix[k] == cur && last[k] == p) {
                            match = int(k);
                            break;
                        }
                }
            }
            return match;
        };
        for (size_t i = 1; i < px.size(); ++i) {
            uint32_t p = px[i];
            int match = find(p);
            uint32_t as = p;
            if (match < 0 && !near.empty())
                for (uint8_t q : near[p])
                    if ((match = find(q)) >= 0) {
                        as = q;
                        break;
                    }
            coded.push_back(uint8_t(as));
            if (match >= 0) {
                cur = uint32_t(match) + 258;
                continue;
            }
            Put(cur, width);
            prefix.push_back(uint16_t(cur));
            last.push_back(uint16_t(p));
            uint32_t entry = uint32_t(prefix.size() - 1);
            hash[cur * 16 + (p % 16)] = uint16_t(entry);
            cur = p;
            if (entry + 258 >= (1u << width)) {
                ++width;
                if (width == 13) {
                    Put(256, 12);
                    std::fill(hash.begin(), hash.end(), 0xFFFF);
                    prefix.clear();
                    last.clear();
                    width = 9;
                }
            }
        }
        Put(cur, width);
        Put(257, width);
        Byte(uint8_t(acc));
        // The last block holds what remains: none when the stream filled
        // whole blocks (an empty block would end the data).
        if (blockLen > 0) {
            out.push_back(uint8_t(blockLen));
            out.insert(out.end(), block, block + blockLen);
        }
        return out;
    }
};

// Photo-like: smooth gradients with a little noise; cartoon: flat regions
// with hard edges; noise: uniform random indices; runs: runs of 1 to 300
// pixels (most short) of a few indices, crossing rows; flat: one index but
// for a few pixels.
std::vector<uint8_t> MakePicture(int kind, int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * h);
    if (kind == 3) {
        for (size_t i = 0; i < px.size();) {
            const size_t len = rng() % 4 == 0 ? 1 + rng() % 300 : 1 + rng() % 6;
            const uint8_t v = uint8_t(rng() % 5);
            for (size_t k = 0; k < len && i < px.size(); ++k) px[i++] = v;
        }
        return px;
    }
    if (kind == 4) {
        std::fill(px.begin(), px.end(), uint8_t(9));
        for (int k = 0; k < 6; ++k) px[rng() % px.size()] = uint8_t(rng() % 3);
        return px;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0;
            if (kind == 0)
                v = uint8_t((x * 7 / (w / 32 + 1) + y * 3 / (h / 16 + 1) + int(rng() % 3)) & 0xFF);
            else if (kind == 1)
                v = uint8_t(((x / 37) * 5 + (y / 23) * 11 + ((x - y) / 50 & 1) * 90) & 0xFF);
            else
                v = uint8_t(rng());
            px[size_t(y) * w + x] = v;
        }
    return px;
}

std::vector<uint8_t> EncodeFast(const std::vector<uint8_t>& px, int w, int h) {
    CLzwEncoder enc;
    std::vector<uint8_t> out;
    enc.Encode(px.data(), w, h, w, out);
    return out;
}

// Decodes one image of min code size 8 with giflib, from a GIF built around the data.
std::vector<uint8_t> GiflibDecode(const std::vector<uint8_t>& data, int w, int h) {
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8),
                              uint8_t(h), uint8_t(h >> 8), 0xF7, 0, 0};
    for (int i = 0; i < 256; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0x07, 8});
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(0);
    f.push_back(0x3B);
    struct Src { const std::vector<uint8_t>* v; size_t pos; } src{&f, 0};
    auto reader = [](GifFileType* g, GifByteType* buf, int n) -> int {
        auto* s = static_cast<Src*>(g->UserData);
        int k = int(std::min<size_t>(size_t(n), s->v->size() - s->pos));
        std::memcpy(buf, s->v->data() + s->pos, size_t(k));
        s->pos += size_t(k);
        return k;
    };
    int err = 0;
    GifFileType* g = DGifOpen(&src, reader, &err);
    if (!g) return {};
    std::vector<uint8_t> px;
    if (DGifSlurp(g) == GIF_OK && g->ImageCount == 1)
        px.assign(g->SavedImages[0].RasterBits, g->SavedImages[0].RasterBits + size_t(w) * h);
    DGifCloseFile(g, &err);
    return px;
}

struct Case {
    const char* name;
    int kind, w, h;
};

TEST(LzwEncoder, ByteIdenticalToReferenceAndDecodesWithGiflib) {
    const Case cases[] = {
        {"photo", 0, 320, 240}, {"cartoon", 1, 320, 240}, {"noise", 2, 320, 240},
        {"photo odd", 0, 101, 77}, {"noise tall", 2, 3, 5000}, {"one pixel", 2, 1, 1},
        {"two pixels", 1, 2, 1},
        // Runs followed through the run table: across rows, past what the
        // table holds (the runs of a flat picture outgrow 4096 codes), in
        // rows narrower than the four pixels the run test reads.
        {"runs", 3, 320, 240}, {"runs narrow", 3, 3, 4000}, {"runs one column", 3, 1, 9000},
        {"flat", 4, 640, 480}, {"flat wide", 4, 20000, 3}, {"flat tall", 4, 2, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto px = MakePicture(c.kind, c.w, c.h, 7);
        auto fast = EncodeFast(px, c.w, c.h);
        RefLzw ref;
        EXPECT_EQ(fast, ref.Encode(px));
        EXPECT_EQ(GiflibDecode(fast, c.w, c.h), px);
    }
}

TEST(LzwEncoder, SingleColourIsAGrowingRunAfterTheClearCode) {
    std::vector<uint8_t> px(64 * 64, 5);
    auto fast = EncodeFast(px, 64, 64);
    RefLzw ref;
    EXPECT_EQ(fast, ref.Encode(px));
    ASSERT_GE(fast.size(), 4u);
    // First block; codes 256 (clear), 5, 258, 259 ... in 9 bits.
    const uint32_t bits = uint32_t(fast[1]) | uint32_t(fast[2]) << 8 | uint32_t(fast[3]) << 16 |
                          uint32_t(fast[4]) << 24;
    EXPECT_EQ(bits & 0x1FF, 256u);
    EXPECT_EQ(bits >> 9 & 0x1FF, 5u);
    EXPECT_EQ(bits >> 18 & 0x1FF, 258u);
    // A run of n pixels needs about sqrt(2n) codes: far fewer bytes than pixels.
    EXPECT_LT(fast.size(), 200u);
    EXPECT_EQ(GiflibDecode(fast, 64, 64), px);
}

// Reads the codes back (LSB first, widths as the encoder grows them) and
// returns the position of each clear code.
std::vector<size_t> ClearCodePositions(const std::vector<uint8_t>& blocks, std::vector<int>* widths) {
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < blocks.size();) {
        size_t len = blocks[i++];
        raw.insert(raw.end(), blocks.begin() + long(i), blocks.begin() + long(i + len));
        i += len;
    }
    std::vector<size_t> clears;
    size_t bitpos = 0;
    int width = 9;
    uint32_t next = 258, limit = 512;
    for (size_t n = 0;; ++n) {
        if (bitpos + size_t(width) > raw.size() * 8) break;
        uint32_t code = 0;
        for (int b = 0; b < width; ++b, ++bitpos)
            code |= uint32_t(raw[bitpos / 8] >> (bitpos % 8) & 1) << b;
        if (code == 256) {
            clears.push_back(n);
            if (widths) widths->push_back(width);
            width = 9;
            next = 258;
            limit = 512;
            continue;
        }
        if (code == 257) break;
        // The encoder makes an entry after every code it writes; at 4096 it
        // writes the clear code instead, still 12 bits wide.
        if (next < 4096) {
            if (next == limit) {
                ++width;
                limit <<= 1;
            }
            ++next;
        }
    }
    return clears;
}

TEST(LzwEncoder, ClearCodeAt4096WithTwelveBits) {
    const int w = 200, h = 200;  // noise: about one code per pixel, several clears
    auto px = MakePicture(2, w, h, 3);
    auto fast = EncodeFast(px, w, h);
    RefLzw ref;
    EXPECT_EQ(fast, ref.Encode(px));
    std::vector<int> widths;
    auto clears = ClearCodePositions(fast, &widths);
    ASSERT_GE(clears.size(), 3u);
    EXPECT_EQ(clears[0], 0u);
    EXPECT_EQ(widths[0], 9);
    // 3838 codes are written between clears: one per entry 258..4095, plus the
    // one that would have been given 4096.
    EXPECT_EQ(clears[1] - clears[0] - 1, 3839u);
    EXPECT_EQ(widths[1], 12);
    EXPECT_EQ(clears[2] - clears[1] - 1, 3839u);
    EXPECT_EQ(GiflibDecode(fast, w, h), px);
}

TEST(LzwEncoder, NegativeStrideReadsBottomUpRowsTopFirst) {
    const int w = 5, h = 3, stride = 8;
    std::vector<uint8_t> bits(size_t(stride) * h, 0xEE);  // fill bytes never read
    std::vector<uint8_t> picture;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = uint8_t(y * 10 + x);
            bits[size_t(h - 1 - y) * stride + x] = v;  // memory row h-1 is the top
            picture.push_back(v);
        }
    CLzwEncoder enc;
    std::vector<uint8_t> out;
    enc.Encode(bits.data() + size_t(h - 1) * stride, w, h, -stride, out);
    RefLzw ref;
    EXPECT_EQ(out, ref.Encode(picture));
}

// Rows apart in memory, top-down and bottom-up, in buffers that end with the
// last row's last pixel (so that a read past it is out of bounds), some rows
// closer together than the four bytes the run test reads.
TEST(LzwEncoder, RowsAnyDistanceApartGiveThePictureInOrder) {
    for (int kind : {3, 4, 2}) {
        for (int w : {1, 2, 3, 5, 64}) {
            for (int pad : {0, 1, 3, 7}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " width " << w << " pad " << pad);
                const int h = 700, stride = w + pad;
                const std::vector<uint8_t> picture = MakePicture(kind, w, h, uint32_t(w * 31 + pad));
                RefLzw ref;
                const std::vector<uint8_t> expected = ref.Encode(picture);
                for (bool bottomUp : {false, true}) {
                    std::vector<uint8_t> bits(size_t(stride) * (h - 1) + size_t(w), 0xEE);
                    for (int y = 0; y < h; ++y)
                        std::memcpy(&bits[size_t(bottomUp ? h - 1 - y : y) * stride], &picture[size_t(y) * w],
                                    size_t(w));
                    CLzwEncoder enc;
                    std::vector<uint8_t> out;
                    if (bottomUp)
                        enc.Encode(bits.data() + size_t(h - 1) * stride, w, h, -stride, out);
                    else
                        enc.Encode(bits.data(), w, h, stride, out);
                    EXPECT_EQ(out, expected) << (bottomUp ? "bottom-up" : "top-down");
                }
            }
        }
    }
}

// One encoder over pictures one after the other (its tables are kept and
// emptied between them) codes each as a new encoder would.
TEST(LzwEncoder, PicturesInTurnAreEachCodedAfresh) {
    CLzwEncoder enc;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const int kind = i % 5, w = 50 + 37 * i, h = 40 + 11 * i;
        const std::vector<uint8_t> px = MakePicture(kind, w, h, uint32_t(i));
        std::vector<uint8_t> out;
        enc.Encode(px.data(), w, h, w, out);
        RefLzw ref;
        EXPECT_EQ(out, ref.Encode(px));
    }
}

// Lossy coding: giflib decodes every pixel to a colour within the bound of
// the one given, never to or from the transparent index; the stream is
// smaller than the exact one on a noisy picture, and the encoder says which
// indices it coded. Bound 0 codes exactly again. The GIF giflib reads has a
// grey table (index i is level i), so an index's distance is its colour's.
// The grey table's near lists for the reference coder: the indices within
// the bound, nearest first (squared distance over three channels, then
// index), at most 24, never to or from the transparent index.
std::vector<std::vector<uint8_t>> GreyNearLists(int bound, int transparent) {
    std::vector<std::vector<uint8_t>> near(256);
    for (int a = 0; a < 256; ++a) {
        std::vector<std::pair<int, int>> cands;
        for (int b = 0; b < 256; ++b)
            if (a != b && a != transparent && b != transparent && std::abs(a - b) <= bound)
                cands.push_back({3 * (a - b) * (a - b), b});
        std::sort(cands.begin(), cands.end());
        for (size_t k = 0; k < cands.size() && k < 24; ++k) near[size_t(a)].push_back(uint8_t(cands[k].second));
    }
    return near;
}

TEST(LzwEncoder, LossyCodingStaysWithinItsBoundAndShrinksNoise) {
    uint32_t grey[256];
    for (uint32_t i = 0; i < 256; ++i) grey[i] = i << 16 | i << 8 | i;
    const int w = 320, h = 240;
    std::vector<uint8_t> px = MakePicture(0, w, h, 11);  // a gradient with noise
    std::mt19937 rng(5);
    for (uint8_t& p : px) p = uint8_t(std::clamp(int(p) + int(rng() % 9) - 4, 0, 255));
    const int transparent = 40;
    for (int i = 0; i < w * h; i += 97) px[size_t(i)] = uint8_t(transparent);
    const std::vector<uint8_t> exact = EncodeFast(px, w, h);
    for (int bound : {1, 3, 8}) {
        SCOPED_TRACE(bound);
        CLzwEncoder enc;
        enc.SetLossy(grey, bound, transparent);
        std::vector<uint8_t> lossy;
        enc.Encode(px.data(), w, h, w, lossy);
        const std::vector<uint8_t> decoded = GiflibDecode(lossy, w, h);
        ASSERT_EQ(decoded.size(), px.size());
        EXPECT_EQ(enc.Coded(), decoded);
        int worst = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            worst = std::max(worst, std::abs(int(decoded[i]) - int(px[i])));
            ASSERT_EQ(decoded[i] == transparent, px[i] == transparent) << "pixel " << i;
        }
        EXPECT_LE(worst, bound);
        EXPECT_GT(worst, 0);
        // The same stream as the reference coder's with the same choices.
        RefLzw ref;
        ref.near = GreyNearLists(bound, transparent);
        EXPECT_EQ(lossy, ref.Encode(px));
        EXPECT_EQ(enc.Coded(), ref.coded);
        // And on runs, which the encoder follows through its run table.
        const std::vector<uint8_t> runs = MakePicture(3, 211, 97, uint32_t(bound));
        std::vector<uint8_t> runsOut;
        enc.SetLossy(grey, bound, 2);
        enc.Encode(runs.data(), 211, 97, 211, runsOut);
        RefLzw runsRef;
        runsRef.near = GreyNearLists(bound, 2);
        EXPECT_EQ(runsOut, runsRef.Encode(runs));
        EXPECT_EQ(enc.Coded(), runsRef.coded);
        EXPECT_LT(lossy.size(), exact.size() * 9 / 10) << "exact " << exact.size();
        // The same encoder codes exactly again.
        enc.SetLossless();
        std::vector<uint8_t> again;
        enc.Encode(px.data(), w, h, w, again);
        EXPECT_EQ(again, exact);
    }
}

}  // namespace
}  // namespace zent
