// The picture converter writes straight into the bitmap's own memory. Its
// pixels must be exactly those of libswscale converting into a separate
// top-down picture (what the program did before, and what ffmpeg's own
// conversion gives), for every layout the decoders hand out: odd widths and
// heights, 4:2:0, 4:2:2 and 4:4:4, reused bitmaps of the same and another size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/videodecoder.h"

using namespace zent;

namespace {

struct Case {
    AVPixelFormat format;
    int width, height;
};

// A JPEG picture of the case's layout with colour detail in every channel.
std::vector<uint8_t> EncodeJpeg(const Case& c) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = c.width;
    ctx->height = c.height;
    ctx->pix_fmt = c.format;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 2;
    std::vector<uint8_t> out;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->width = c.width;
    f->height = c.height;
    f->format = c.format;
    av_frame_get_buffer(f, 0);
    f->quality = ctx->global_quality;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? AV_CEIL_RSHIFT(c.width, d->log2_chroma_w) : c.width;
        const int h = p ? AV_CEIL_RSHIFT(c.height, d->log2_chroma_h) : c.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[p][y * f->linesize[p] + x] = uint8_t((x * (7 + 5 * p) + y * (3 + 11 * p) + (x * y) % 13) & 255);
    }
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_send_frame(ctx, f) >= 0 && avcodec_receive_packet(ctx, pkt) >= 0)
        out.assign(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

// The sample decoded by a decoder of the test's own and converted by
// libswscale into a top-down picture of generously padded rows, then turned
// into a bottom-up bitmap of 4-byte rows (padding zero).
std::string Reference(const std::vector<uint8_t>& jpeg) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    pkt->data = const_cast<uint8_t*>(jpeg.data());
    pkt->size = int(jpeg.size());
    AVFrame* f = av_frame_alloc();
    std::string out;
    if (avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, f) >= 0) {
        const int w = f->width, h = f->height;
        SwsContext* sws = sws_getContext(w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                         nullptr, nullptr, nullptr);
        const int stride = (w * 3 + 63) & ~31;
        std::vector<uint8_t> rgb(size_t(stride) * h + 64);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        if (sws_scale(sws, f->data, f->linesize, 0, h, dst, dstStride) == h) {
            const size_t dib = (size_t(w) * 3 + 3) & ~size_t(3);
            out.assign(dib * h, '\0');
            for (int y = 0; y < h; ++y)
                std::memcpy(&out[dib * (h - 1 - y)], rgb.data() + size_t(y) * stride, size_t(w) * 3);
        }
        sws_freeContext(sws);
    }
    av_frame_free(&f);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

FormatBlock JpegFormat(int width, int height, size_t bytes) {
    FormatBlock fmt;
    fmt.hdr.biWidth = width;
    fmt.hdr.biHeight = height;
    fmt.hdr.biBitCount = 24;
    fmt.hdr.biCompression = FourCC('M', 'J', 'P', 'G');
    fmt.hdr.biSizeImage = uint32_t(bytes);
    return fmt;
}

}  // namespace

TEST(PictureConverter, WritesExactlyTheConvertersPixelsIntoTheBitmapItself) {
    const Case cases[] = {
        {AV_PIX_FMT_YUVJ420P, 1, 1},   {AV_PIX_FMT_YUVJ420P, 2, 2},    {AV_PIX_FMT_YUVJ420P, 17, 9},
        {AV_PIX_FMT_YUVJ420P, 33, 16}, {AV_PIX_FMT_YUVJ420P, 64, 48},  {AV_PIX_FMT_YUVJ420P, 1001, 3},
        {AV_PIX_FMT_YUVJ422P, 31, 8},  {AV_PIX_FMT_YUVJ422P, 50, 13},  {AV_PIX_FMT_YUVJ444P, 7, 5},
        {AV_PIX_FMT_YUVJ444P, 40, 40}, {AV_PIX_FMT_YUVJ444P, 333, 11},
    };
    CVideoDecoder decoder;
    CPictureConverter converter;
    Dib reused;  // one bitmap through every case: same and other sizes
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const std::vector<uint8_t> jpeg = EncodeJpeg(c);
        ASSERT_FALSE(jpeg.empty());
        const std::string want = Reference(jpeg);
        ASSERT_FALSE(want.empty());
        const FormatBlock fmt = JpegFormat(c.width, c.height, jpeg.size());
        ASSERT_TRUE(decoder.Prepare(fmt));
        CVideoPicture pic;
        ASSERT_TRUE(decoder.Decode(fmt, jpeg.data(), jpeg.size(), true, pic));
        auto bytes = [](const Dib& d) { return std::string(reinterpret_cast<const char*>(d.Bits()), d.SizeBytes()); };
        Dib fresh;
        ASSERT_TRUE(converter.Convert(pic, fresh));
        EXPECT_EQ(fresh.Width(), c.width);
        EXPECT_EQ(fresh.Height(), c.height);
        EXPECT_EQ(fresh.BitCount(), 24);
        EXPECT_EQ(bytes(fresh), want);
        ASSERT_TRUE(converter.Convert(pic, fresh));  // again into the same bitmap
        EXPECT_EQ(bytes(fresh), want);
        ASSERT_TRUE(converter.Convert(pic, reused));  // into the last case's bitmap
        EXPECT_EQ(bytes(reused), want);
    }
}
