#include "platform/videodecoder.h"

#include "platform/jpegsample.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zent {

namespace {

constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;

// Damaged files would otherwise fill stderr with decoder complaints.
void QuietLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The colour table of a palettised stream as libavcodec wants it: 256 native
// 0xAARRGGBB words, opaque.
void FillAvPalette(const FormatBlock& fmt, uint8_t* out) {
    int n = PaletteEntries(fmt.hdr);
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = fmt.colors[i];
        uint32_t v = i < n ? 0xFF000000u | uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue : 0;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

// Bytes the codec gets as extradata: what follows a header longer than 40
// bytes, or else for a palettised stream its colour table (as an AVI file's
// format chunk carries it).
std::vector<uint8_t> ExtraData(const FormatBlock& fmt) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&fmt);
    size_t size = fmt.hdr.biSize;
    if (size > 40 && size <= sizeof(FormatBlock)) return std::vector<uint8_t>(base + 40, base + size);
    int n = PaletteEntries(fmt.hdr);
    if (n == 0) return {};
    return std::vector<uint8_t>(base + 40, base + 40 + 4 * size_t(n));
}

bool SaneCompressedHeader(const BITMAPINFOHEADER& h) {
    int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    return h.biWidth > 0 && height > 0 && h.biWidth <= kMaxDimension && height <= kMaxDimension &&
           DibImageSize(32, h.biWidth, height) <= kMaxImageBytes && h.biBitCount <= 64;
}

int Height(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -h.biHeight : h.biHeight; }

// The pictures of Motion JPEG and the other intra-only decoders start
// cleared: a damaged sample leaves the rest of the picture as it found it,
// which would otherwise be whatever picture the decoder's pool handed back,
// and so depend on what it decoded before.
// Luma and RGB planes start at 0, chroma at 128: black.
int ClearedBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    const int rc = avcodec_default_get_buffer2(ctx, frame, flags);
    if (rc < 0) return rc;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i]; ++i)
        std::memset(frame->buf[i]->data, yuv && (i == 1 || i == 2) ? 128 : 0, frame->buf[i]->size);
    return 0;
}

// Threads of one decoder (SetVideoDecoderThreads or ZENT_DECODER_THREADS;
// 0: not set yet, -1: neither set, the default applies).
std::atomic<int> g_decoderThreads{0};

// Frame threads by default: beyond 8, H.264 frame threads start and
// synchronise more than they gain, on a walk of 250 light 720p pictures
// (0.16-0.18 s with 16 against 0.12-0.13 s with 8) as on one of 4000 heavy
// ones (2.5-2.9 s against 2.1-2.4 s), and an export is no faster with 16.
constexpr int kDefaultFrameThreads = 8;
// A walk of a key-frame interval or so (a seek to one frame of an H.264 clip
// with a key frame every 250): 4 frame threads start and fill sooner, and
// reached frame 1000 in 0.20 s against 0.25 s with 8 (load 15; at idle the
// two were within 0.10-0.13 s); a walk of 1000 was faster with 6-8.
constexpr int kShortWalk = 300;
constexpr int kShortWalkFrameThreads = 4;

// Whether ZENT_DECODER_THREADS (or SetVideoDecoderThreads) chose the count.
bool ThreadsChosen();

int DecoderThreads(bool frameThreads) {
    int n = g_decoderThreads.load(std::memory_order_relaxed);
    if (n == 0) {
        n = -1;
        if (const char* env = std::getenv("ZENT_DECODER_THREADS")) {
            char* end = nullptr;
            const long v = std::strtol(env, &end, 10);
            if (end != env && *end == '\0' && v >= 0) n = int(std::clamp<long>(v, 1, kMaxDecoderThreads));
        }
        int none = 0;
        g_decoderThreads.compare_exchange_strong(none, n, std::memory_order_relaxed);
        n = g_decoderThreads.load(std::memory_order_relaxed);
    }
    if (n > 0) return n;
    const int hardware = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxDecoderThreads);
    return frameThreads ? std::min(hardware, kDefaultFrameThreads) : hardware;
}

// Frame threads for a reordering decoder: the codecs whose decode they were
// measured to speed up (H.264 and HEVC several times over a long walk);
// MPEG-4 part 2 and MPEG-1/2 walk no faster with them.
int FrameThreadsFor(const AVCodec& codec, int oneWalk) {
    if (!(codec.capabilities & AV_CODEC_CAP_FRAME_THREADS)) return 1;
    switch (codec.id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9: {
        const int n = DecoderThreads(true);
        return oneWalk > 0 && oneWalk <= kShortWalk && !ThreadsChosen() ? std::min(n, kShortWalkFrameThreads) : n;
    }
    default: return 1;
    }
}

bool ThreadsChosen() {
    static_cast<void>(DecoderThreads(true));  // reads the environment once
    return g_decoderThreads.load(std::memory_order_relaxed) > 0;
}

// Slice threads for a decoder that gives one picture per sample: each
// picture's slices decoded side by side (ProRes, DNxHD and the like).
int SliceThreadsFor(const AVCodec& codec) {
    return codec.capabilities & AV_CODEC_CAP_SLICE_THREADS ? DecoderThreads(false) : 1;
}

}  // namespace

void SetVideoDecoderThreads(int n) {
    g_decoderThreads.store(std::clamp(n, 1, kMaxDecoderThreads), std::memory_order_relaxed);
}

bool IsIntraOnly(const BITMAPINFOHEADER& h) {
    if (h.biCompression == BI_RGB) return false;
    const AVCodecID id = AVCodecID(DecoderIdFor(h));
    // Raw frames are DrawDib's own; Motion JPEG has its own rule
    // (jpegsample.h); Cinepak codes inter frames (answered without libavcodec).
    if (id == AV_CODEC_ID_NONE || id == AV_CODEC_ID_RAWVIDEO || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_CINEPAK)
        return false;
    // FFV1 and PNG code their key frames on their own (FFV1 resets its
    // contexts, PNG draws onto the picture before only for other frames).
    if (id == AV_CODEC_ID_FFV1 || id == AV_CODEC_ID_PNG) return true;
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_INTRA_ONLY) && !(d->props & AV_CODEC_PROP_REORDER);
}

namespace {

// The type of each unit of an H.264 or HEVC sample, until f says stop:
// units framed by start codes (00 00 01) when the sample begins with one,
// otherwise by 4-byte big-endian lengths.
template <class F>
void ForEachUnitHeader(const uint8_t* data, size_t size, F&& f) {
    if (size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) {
        for (size_t i = 0; i + 3 < size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                if (!f(data[i + 3])) return;
                i += 2;
            }
        }
        return;
    }
    for (size_t pos = 0; pos + 4 < size;) {
        const uint64_t len = uint64_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 |
                             data[pos + 3];
        if (len == 0 || len > size - pos - 4) return;
        if (!f(data[pos + 4])) return;
        pos += 4 + size_t(len);
    }
}

}  // namespace

bool HasIdrPictures(const BITMAPINFOHEADER& h) {
    const int id = DecoderIdFor(h);
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
}

bool SampleStartsAfresh(const BITMAPINFOHEADER& h, const uint8_t* data, size_t size) {
    if (!data || size == 0) return false;
    const int id = DecoderIdFor(h);
    bool idr = false;
    if (id == AV_CODEC_ID_H264) {
        ForEachUnitHeader(data, size, [&idr](uint8_t b) {
            const int type = b & 0x1F;
            if (type == 5) idr = true;          // a slice of an IDR picture
            return type != 1 && type != 5;      // the first slice decides
        });
    } else if (id == AV_CODEC_ID_HEVC) {
        ForEachUnitHeader(data, size, [&idr](uint8_t b) {
            const int type = (b >> 1) & 0x3F;
            if (type == 19 || type == 20) idr = true;  // IDR_W_RADL, IDR_N_LP
            return type >= 32;                         // parameter sets and the like come before the slices
        });
    }
    return idr;
}

bool SamplesMayStandAlone(const BITMAPINFOHEADER& h) { return IsMotionJpeg(h) || IsIntraOnly(h); }

bool SampleStandsAlone(const BITMAPINFOHEADER& h, const uint8_t* data, size_t size, bool keyFrame) {
    if (!keyFrame || !data || size == 0 || !IsIntraOnly(h)) return false;
    if (DecoderIdFor(h) == AV_CODEC_ID_FFV1) {
        // The frame's first range-coded bit (state 128) is its key flag: set
        // when the first two bytes, big-endian, are at least 0x7F80.
        return size >= 2 && (uint32_t(data[0]) << 8 | data[1]) >= 0x7F80;
    }
    return true;
}

int DecoderIdFor(const BITMAPINFOHEADER& h) {
    switch (h.biCompression) {
    case FourCC('c', 'v', 'i', 'd'): return AV_CODEC_ID_CINEPAK;
    case FourCC('I', 'V', '3', '1'):
    case FourCC('I', 'V', '3', '2'): return AV_CODEC_ID_INDEO3;
    case FourCC('M', 'J', 'P', 'G'): return AV_CODEC_ID_MJPEG;
    case BI_RLE8:
    case BI_RLE4: return AV_CODEC_ID_MSRLE;
    case BI_RGB: return AV_CODEC_ID_NONE;  // drawn directly
    default: break;
    }
    for (const CodecTag& t : CommonCodecTags())
        if (t.tag == h.biCompression) return t.id;
    return LibavformatCodecId(h.biCompression);
}

std::span<const CodecTag> CommonCodecTags() {
    // The tags of the codecs movies are most often made with, answered
    // without loading libavformat (and the 38 libraries it adds) for its
    // tables; each gives what libavformat's lookup gives.
    static constexpr CodecTag kTags[] = {
        {FourCC('H', '2', '6', '4'), AV_CODEC_ID_H264},  {FourCC('h', '2', '6', '4'), AV_CODEC_ID_H264},
        {FourCC('X', '2', '6', '4'), AV_CODEC_ID_H264},  {FourCC('x', '2', '6', '4'), AV_CODEC_ID_H264},
        {FourCC('a', 'v', 'c', '1'), AV_CODEC_ID_H264},
        {FourCC('h', 'v', 'c', '1'), AV_CODEC_ID_HEVC},  {FourCC('h', 'e', 'v', '1'), AV_CODEC_ID_HEVC},
        {FourCC('X', 'V', 'I', 'D'), AV_CODEC_ID_MPEG4}, {FourCC('x', 'v', 'i', 'd'), AV_CODEC_ID_MPEG4},
        {FourCC('D', 'I', 'V', 'X'), AV_CODEC_ID_MPEG4}, {FourCC('D', 'X', '5', '0'), AV_CODEC_ID_MPEG4},
        {FourCC('F', 'M', 'P', '4'), AV_CODEC_ID_MPEG4}, {FourCC('m', 'p', '4', 'v'), AV_CODEC_ID_MPEG4},
        {FourCC('C', 'R', 'A', 'M'), AV_CODEC_ID_MSVIDEO1}, {FourCC('M', 'S', 'V', 'C'), AV_CODEC_ID_MSVIDEO1},
        {FourCC('W', 'H', 'A', 'M'), AV_CODEC_ID_MSVIDEO1}, {FourCC('H', 'F', 'Y', 'U'), AV_CODEC_ID_HUFFYUV},
        {FourCC('F', 'F', 'V', '1'), AV_CODEC_ID_FFV1},  {FourCC('U', 'L', 'R', 'G'), AV_CODEC_ID_UTVIDEO},
        {FourCC('U', 'L', 'Y', '0'), AV_CODEC_ID_UTVIDEO}, {FourCC('U', 'L', 'Y', '2'), AV_CODEC_ID_UTVIDEO},
        {FourCC('V', 'P', '8', '0'), AV_CODEC_ID_VP8},   {FourCC('V', 'P', '9', '0'), AV_CODEC_ID_VP9},
        {FourCC('a', 'p', 'c', 'n'), AV_CODEC_ID_PRORES}, {FourCC('a', 'p', 'c', 'h'), AV_CODEC_ID_PRORES},
        {FourCC('a', 'p', 'c', 's'), AV_CODEC_ID_PRORES}, {FourCC('a', 'p', 'c', 'o'), AV_CODEC_ID_PRORES},
        {FourCC('a', 'p', '4', 'h'), AV_CODEC_ID_PRORES}, {FourCC('A', 'V', 'd', 'n'), AV_CODEC_ID_DNXHD},
        {FourCC('t', 's', 'c', 'c'), AV_CODEC_ID_TSCC},  {FourCC('p', 'n', 'g', ' '), AV_CODEC_ID_PNG},
        {FourCC('M', 'P', 'N', 'G'), AV_CODEC_ID_PNG},   {FourCC('r', 'l', 'e', ' '), AV_CODEC_ID_QTRLE},
        {FourCC('s', 'm', 'c', ' '), AV_CODEC_ID_SMC},   {FourCC('r', 'p', 'z', 'a'), AV_CODEC_ID_RPZA},
        {FourCC('m', 'j', 'p', 'a'), AV_CODEC_ID_MJPEG}, {FourCC('S', 'V', 'Q', '1'), AV_CODEC_ID_SVQ1},
        {FourCC('S', 'V', 'Q', '3'), AV_CODEC_ID_SVQ3},  {FourCC('8', 'B', 'P', 'S'), AV_CODEC_ID_8BPS},
    };
    return kTags;
}

int LibavformatCodecId(uint32_t tag) {
    // The AVI tags first, then QuickTime's (ProRes "apcn" and the like, which
    // AVI files carry too).
    const AVCodecTag* tags[] = {avformat_get_riff_video_tags(), avformat_get_mov_video_tags(), nullptr};
    return av_codec_get_id(tags, tag);
}

bool IsMotionJpeg(const BITMAPINFOHEADER& h) { return DecoderIdFor(h) == AV_CODEC_ID_MJPEG; }

bool DecoderHoldsBack(const BITMAPINFOHEADER& h) {
    // Cinepak gives each frame's picture at once, whichever decoder has it.
    if (h.biCompression == BI_RGB || DecoderIdFor(h) == AV_CODEC_ID_CINEPAK) return false;
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(DecoderIdFor(h)));
    return codec && (codec->capabilities & AV_CODEC_CAP_DELAY);
}

CVideoDecoder::~CVideoDecoder() { Close(); }

void CVideoDecoder::Close() {
    m_cinepak.reset();
    m_cinepakSent.Reset();
    avcodec_free_context(&m_ctx);
    av_packet_free(&m_pkt);
    av_frame_free(&m_frame);
    m_compression = 0;
    m_width = m_height = m_bitCount = 0;
    m_bReorder = false;
    m_bMjpeg = false;
    m_bKeptNoState = true;
    m_nTables = m_nLastTables = 0;
    m_nSamples = 0;
}

std::string CVideoDecoder::DecoderName() const {
    if (m_cinepak) return "cinepak";
    return m_ctx && m_ctx->codec ? m_ctx->codec->name : "";
}

bool CVideoDecoder::IsOpenFor(const FormatBlock& fmt, bool reorder) const {
    const BITMAPINFOHEADER& h = fmt.hdr;
    return (m_ctx || m_cinepak) && h.biCompression == m_compression && h.biWidth == m_width && Height(h) == m_height &&
           h.biBitCount == m_bitCount && reorder == m_bReorder;
}

bool CVideoDecoder::Prepare(const FormatBlock& fmt, bool reorder) {
    if (IsOpenFor(fmt, reorder)) return true;
    const BITMAPINFOHEADER& h = fmt.hdr;
    Close();
    ++m_nOpens;
    if (!SaneCompressedHeader(h)) return false;
    if (DecoderIdFor(h) == AV_CODEC_ID_CINEPAK && OwnCinepakDecoder()) {
        try {
            m_cinepak = std::make_unique<CCinepakDecoder>();
        } catch (const std::bad_alloc&) {
            return false;
        }
        // As libavcodec's decoder takes the depth: 8 bits palettised, any other 24.
        m_cinepak->Open(h.biWidth, Height(h), h.biBitCount == 8);
        OpenedFor(h, reorder, false);
        return true;
    }
    QuietLog();
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(DecoderIdFor(h)));
    if (!codec) return false;
    m_ctx = avcodec_alloc_context3(codec);
    m_pkt = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_ctx || !m_pkt || !m_frame) {
        Close();
        return false;
    }
    m_ctx->width = m_ctx->coded_width = h.biWidth;
    m_ctx->height = m_ctx->coded_height = Height(h);
    m_ctx->bits_per_coded_sample = h.biBitCount;
    // Samples of these decode on any decoder alike, damaged ones too.
    if (codec->id == AV_CODEC_ID_MJPEG || IsIntraOnly(h)) m_ctx->get_buffer2 = ClearedBuffer;
    m_ctx->codec_tag = h.biCompression;
    // Without reorder: one frame in, one picture out, no reordering delay,
    // so no frame threads (they add a delay of their own); slice threads
    // keep it. Either kind gives the single-threaded decoder's pictures.
    const int threads = std::min(m_nMaxThreads, reorder ? FrameThreadsFor(*codec, m_nOneWalk) : SliceThreadsFor(*codec));
    m_ctx->thread_count = threads;
    m_ctx->thread_type = threads <= 1 ? 0 : reorder ? FF_THREAD_FRAME : FF_THREAD_SLICE;
    if (!reorder) m_ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    std::vector<uint8_t> extra = ExtraData(fmt);
    if (!extra.empty()) {
        m_ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_ctx->extradata) {
            Close();
            return false;
        }
        std::memcpy(m_ctx->extradata, extra.data(), extra.size());
        m_ctx->extradata_size = int(extra.size());
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        Close();
        return false;
    }
    OpenedFor(h, reorder, codec->id == AV_CODEC_ID_MJPEG);
    return true;
}

void CVideoDecoder::OpenedFor(const BITMAPINFOHEADER& h, bool reorder, bool mjpeg) {
    m_compression = h.biCompression;
    m_width = h.biWidth;
    m_height = Height(h);
    m_bitCount = h.biBitCount;
    m_bReorder = reorder;
    m_bMjpeg = mjpeg;
    m_bKeptNoState = true;
    m_nTables = m_nLastTables = 0;
    m_nSamples = 0;
}

bool CVideoDecoder::DecodeCinepak(const FormatBlock& fmt, const uint8_t* data, size_t size, CCinepakPicture& out) {
    m_bChangedNothing = false;
    if (!data || size == 0 || size > kMaxImageBytes) return false;
    ++m_nSamples;
    // The colour table goes with every sample of a format that has one, as
    // libavcodec gets it: the entries past the format's count black.
    const int n = PaletteEntries(fmt.hdr);
    RGBQUAD colors[256] = {};
    for (int i = 0; i < n; ++i) colors[i] = RGBQUAD{fmt.colors[i].rgbBlue, fmt.colors[i].rgbGreen, fmt.colors[i].rgbRed, 0};
    const CCinepakDecoder::Result r = m_cinepak->Decode(data, size, n > 0 ? colors : nullptr, out);
    m_bChangedNothing = r == CCinepakDecoder::Result::Nothing;
    return r == CCinepakDecoder::Result::Picture;
}

bool CVideoDecoder::SendPacket(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame,
                               int64_t tag) {
    if (!m_ctx || !data || size == 0 || size > kMaxImageBytes) return false;
    ++m_nSamples;
    if (m_bMjpeg && m_bKeptNoState) {
        const JpegSampleInfo info = InspectJpegSample(data, size, m_width, m_height);
        m_bKeptNoState = info.standsAlone;
        m_nLastTables = info.tables;
        m_nTables |= info.tables;
    }
    // The packet is our own copy with zeroed padding: decoders may read a
    // little past the end of their input.
    av_packet_unref(m_pkt);
    if (av_new_packet(m_pkt, int(size)) < 0) return false;
    std::memcpy(m_pkt->data, data, size);
    if (keyFrame) m_pkt->flags |= AV_PKT_FLAG_KEY;
    m_pkt->pts = m_pkt->dts = tag;
    if (PaletteEntries(fmt.hdr) > 0) {
        uint8_t* pal = av_packet_new_side_data(m_pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (!pal) {
            av_packet_unref(m_pkt);
            return false;
        }
        FillAvPalette(fmt, pal);
    }
    const int rc = avcodec_send_packet(m_ctx, m_pkt);
    av_packet_unref(m_pkt);
    return rc >= 0;
}

bool CVideoDecoder::Send(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame, int64_t tag) {
    if (m_cinepak) {
        if (!data) return true;
        CCinepakPicture picture;
        if (!DecodeCinepak(fmt, data, size, picture)) return m_bChangedNothing;
        m_cinepakSent = std::move(picture);
        m_nCinepakTag = tag;
        return true;
    }
    if (!m_ctx) return false;
    if (!data) return avcodec_send_packet(m_ctx, nullptr) >= 0;
    return SendPacket(fmt, data, size, keyFrame, tag);
}

bool CVideoDecoder::Receive(CVideoPicture& out, int64_t& tag, bool& corrupt) {
    if (m_cinepak) {
        if (m_cinepakSent.IsNull()) return false;
        tag = m_nCinepakTag;
        corrupt = false;
        out.Reset();
        out.m_own = std::move(m_cinepakSent);
        return true;
    }
    if (!m_ctx) return false;
    av_frame_unref(m_frame);
    if (avcodec_receive_frame(m_ctx, m_frame) < 0) return false;
    // The tag travels with the picture as its sample's timestamp.
    tag = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
    corrupt = (m_frame->flags & AV_FRAME_FLAG_CORRUPT) || m_frame->decode_error_flags || !Convertible(*m_frame);
    if (!corrupt && !out.m_frame && !(out.m_frame = av_frame_alloc())) corrupt = true;
    if (!corrupt) {
        av_frame_unref(out.m_frame);
        av_frame_move_ref(out.m_frame, m_frame);
    }
    av_frame_unref(m_frame);
    return true;
}

void CVideoDecoder::Flush() {
    m_cinepakSent.Reset();
    if (m_ctx) avcodec_flush_buffers(m_ctx);
}

bool CVideoDecoder::ShowsInSampleOrder() const {
    // The MPEG-4 decoder sets has_b_frames from the low-delay flag of the
    // stream's header (and raises it when a B-frame turns up after all).
    // Other codecs guess it, or raise it only once they meet reordering.
    return m_ctx && m_ctx->codec_id == AV_CODEC_ID_MPEG4 && m_ctx->has_b_frames == 0;
}

bool CVideoDecoder::Convertible(const AVFrame& frame) const {
    if (frame.width != m_width || frame.height != m_height) return false;
    if (frame.format == AV_PIX_FMT_PAL8) return frame.data[1] != nullptr;
    return sws_isSupportedInput(AVPixelFormat(frame.format)) > 0;
}

bool CVideoDecoder::Decode(const FormatBlock& fmt, const uint8_t* data, size_t size, bool keyFrame,
                           CVideoPicture& out) {
    if (m_cinepak) {
        CCinepakPicture picture;
        if (!DecodeCinepak(fmt, data, size, picture)) return false;
        out.Reset();
        out.m_own = std::move(picture);
        return true;
    }
    m_bChangedNothing = false;
    if (!SendPacket(fmt, data, size, keyFrame, AV_NOPTS_VALUE)) return false;
    bool got = false, rejected = false;
    for (;;) {
        av_frame_unref(m_frame);
        const int rc = avcodec_receive_frame(m_ctx, m_frame);
        if (rc < 0) {  // EAGAIN: nothing more for this packet; else an error
            rejected = rejected || rc != AVERROR(EAGAIN);
            break;
        }
        if (m_frame->flags & AV_FRAME_FLAG_CORRUPT || m_frame->decode_error_flags || !Convertible(*m_frame)) {
            rejected = true;
            continue;
        }
        // The last good picture of the packet is the frame's.
        if (!out.m_frame && !(out.m_frame = av_frame_alloc())) break;
        av_frame_unref(out.m_frame);
        av_frame_move_ref(out.m_frame, m_frame);
        got = true;
    }
    av_frame_unref(m_frame);
    // A decoder that took the sample without a word and gave no picture for
    // it (a "no change" sample of a screen codec) left the picture as it was.
    m_bChangedNothing = !got && !rejected;
    return got;
}

int CVideoDecoder::KeyVerdict(const FormatBlock& fmt, const uint8_t* data, size_t size) {
    if (!data || size == 0) return 0;
    const BITMAPINFOHEADER& h = fmt.hdr;
    if (h.biCompression == BI_RGB || h.biCompression == FourCC('r', 'a', 'w', ' ')) return 1;
    const AVCodecID id = AVCodecID(DecoderIdFor(h));
    // A Cinepak frame's flags byte is 0 on a key frame, and its decoder marks no picture types.
    if (id == AV_CODEC_ID_CINEPAK) return (data[0] & 1) == 0 ? 1 : 0;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    if (desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY)) return 1;
    if (!Prepare(fmt)) return -1;
    Flush();
    CVideoPicture picture;
    bool decoded = Decode(fmt, data, size, true, picture);
    // A decoder that holds pictures back (reordering, frame threads) gives
    // the sample's picture only when it is drained.
    if (!decoded && Send(fmt, nullptr, 0, false, 0)) {
        int64_t tag = 0;
        bool corrupt = false;
        while (!decoded && Receive(picture, tag, corrupt)) decoded = !corrupt;
    }
    Flush();
    if (!decoded) return 0;
    const AVFrame& f = *picture.m_frame;
    if (f.pict_type == AV_PICTURE_TYPE_NONE) return -1;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    const bool key = (f.flags & AV_FRAME_FLAG_KEY) != 0;
#else
    const bool key = f.key_frame != 0;
#endif
    return f.pict_type == AV_PICTURE_TYPE_I && key ? 1 : 0;
}

CVideoPicture::~CVideoPicture() { av_frame_free(&m_frame); }

CVideoPicture::CVideoPicture(CVideoPicture&& other) noexcept : m_frame(other.m_frame), m_own(std::move(other.m_own)) {
    other.m_frame = nullptr;
}

CVideoPicture& CVideoPicture::operator=(CVideoPicture&& other) noexcept {
    if (this != &other) {
        av_frame_free(&m_frame);
        m_frame = other.m_frame;
        other.m_frame = nullptr;
        m_own = std::move(other.m_own);
    }
    return *this;
}

void CVideoPicture::Reset() {
    av_frame_free(&m_frame);
    m_own.Reset();
}

bool CVideoPicture::ShareInto(CVideoPicture& out) const {
    if (&out == this) return !IsNull();
    out.Reset();
    if (!m_own.IsNull()) {
        m_own.ShareInto(out.m_own);
        return true;
    }
    if (!m_frame) return false;
    out.m_frame = av_frame_clone(m_frame);
    return out.m_frame != nullptr;
}

int CVideoPicture::Width() const { return m_frame ? m_frame->width : m_own.Width(); }
int CVideoPicture::Height() const { return m_frame ? m_frame->height : m_own.Height(); }

size_t CVideoPicture::Bytes() const {
    size_t bytes = m_own.Bytes();
    for (int i = 0; m_frame && i < AV_NUM_DATA_POINTERS && m_frame->buf[i]; ++i) bytes += m_frame->buf[i]->size;
    return bytes;
}

void Yuvj444RowToBgr24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width) {
    // libswscale's full-range coefficients in 13 fractional bits, its
    // rounding half a unit: B = Y + 1.772 U, G = Y - 0.714 V - 0.344 U,
    // R = Y + 1.402 V (U, V centred on 128), each clamped to 0..255.
    int x = 0;
#if defined(__SSE2__)
    // 16 pixels at a time: each product and its rounding is one multiply-add
    // of 16-bit pairs, (U, 1) x (1.772, 0.5), (V, U) x (-0.714, -0.344), ...
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
    const __m128i half = _mm_set1_epi32(4096);
    const __m128i kB = _mm_set1_epi32(int(4096u << 16 | 14516u));
    const __m128i kR = _mm_set1_epi32(int(4096u << 16 | 11485u));
    const __m128i kG = _mm_set1_epi32(int(uint32_t(uint16_t(-2819)) << 16 | uint16_t(-5850)));
    const auto widen = [&](__m128i bytes, bool high) {
        return high ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
    };
    const auto term = [](__m128i lo, __m128i hi, __m128i k, __m128i add) {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k), add), 13),
                               _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k), add), 13));
    };
    alignas(16) uint8_t cb[16], cg[16], cr[16];
    for (; x + 16 <= width; x += 16) {
        const __m128i Y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i U8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i V8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        __m128i b[2], g[2], r[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i Y = widen(Y8, h), U = _mm_sub_epi16(widen(U8, h), centre),
                          V = _mm_sub_epi16(widen(V8, h), centre);
            b[h] = _mm_add_epi16(Y, term(_mm_unpacklo_epi16(U, one), _mm_unpackhi_epi16(U, one), kB, zero));
            g[h] = _mm_add_epi16(Y, term(_mm_unpacklo_epi16(V, U), _mm_unpackhi_epi16(V, U), kG, half));
            r[h] = _mm_add_epi16(Y, term(_mm_unpacklo_epi16(V, one), _mm_unpackhi_epi16(V, one), kR, zero));
        }
        // Saturating packs clamp to 0..255.
        _mm_store_si128(reinterpret_cast<__m128i*>(cb), _mm_packus_epi16(b[0], b[1]));
        _mm_store_si128(reinterpret_cast<__m128i*>(cg), _mm_packus_epi16(g[0], g[1]));
        _mm_store_si128(reinterpret_cast<__m128i*>(cr), _mm_packus_epi16(r[0], r[1]));
        uint8_t* o = bgr + 3 * x;
        for (int i = 0; i < 16; ++i) {
            o[3 * i] = cb[i];
            o[3 * i + 1] = cg[i];
            o[3 * i + 2] = cr[i];
        }
    }
#endif
    const auto clamp8 = [](int c) { return uint8_t(c < 0 ? 0 : c > 255 ? 255 : c); };
    for (; x < width; ++x) {
        const int Y = y[x], U = u[x] - 128, V = v[x] - 128;
        bgr[3 * x] = clamp8(Y + ((4096 + 14516 * U) >> 13));
        bgr[3 * x + 1] = clamp8(Y + ((4096 - 5850 * V - 2819 * U) >> 13));
        bgr[3 * x + 2] = clamp8(Y + ((4096 + 11485 * V) >> 13));
    }
}

namespace {

// Two 256 x 256 pictures: Y along the rows, U down the columns, V down the
// columns once shifted by half and once stirred with Y, so that every (Y, U)
// and (Y, V) pair is there, and a spread of triples for green.
bool ProbeYuvj444() {
    constexpr int n = 256;
    std::vector<uint8_t> planes(3 * n * n);
    uint8_t* yp = planes.data();
    uint8_t* up = yp + n * n;
    uint8_t* vp = up + n * n;
    std::vector<uint8_t> library(size_t(3) * n * n + 64), ours(size_t(3) * n);
    SwsContext* sws = sws_getContext(n, n, AV_PIX_FMT_YUVJ444P, n, n, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (!sws) return false;
    bool same = true;
    for (int pass = 0; pass < 2 && same; ++pass) {
        for (int r = 0; r < n; ++r)
            for (int x = 0; x < n; ++x) {
                yp[r * n + x] = uint8_t(x);
                up[r * n + x] = uint8_t(r);
                vp[r * n + x] = uint8_t(pass == 0 ? r + 128 : r * 37 + x * 11);
            }
        const uint8_t* src[4] = {yp, up, vp, nullptr};
        const int srcStride[4] = {n, n, n, 0};
        uint8_t* dst[4] = {library.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {3 * n, 0, 0, 0};
        same = sws_scale(sws, src, srcStride, 0, n, dst, dstStride) == n;
        for (int r = 0; r < n && same; ++r) {
            Yuvj444RowToBgr24(yp + r * n, up + r * n, vp + r * n, ours.data(), n);
            same = std::memcmp(ours.data(), library.data() + size_t(r) * 3 * n, size_t(3) * n) == 0;
        }
    }
    sws_freeContext(sws);
    return same;
}

}  // namespace

bool Yuvj444MatchesLibrary() {
    static const bool same = ProbeYuvj444();
    return same;
}

CPictureConverter::~CPictureConverter() { sws_freeContext(m_sws); }

bool CPictureConverter::Scaler(int format, int width, int height) {
    if (m_sws && format == m_format && width == m_width && height == m_height) return true;
    // Made once for the stream: asked for again with the same arguments,
    // libswscale would build it anew for every full-range picture.
    sws_freeContext(m_sws);
    m_sws = sws_getContext(width, height, AVPixelFormat(format), width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                           nullptr, nullptr, nullptr);
    m_format = m_sws ? format : -1;
    m_width = width;
    m_height = height;
    return m_sws != nullptr;
}

namespace {

// out made (or kept) a picture of f's size and depth, with f's colours.
bool ShapeBitmap(const FormatBlock& f, size_t room, Dib& out) {
    if (out.IsNull() || out.Width() != f.hdr.biWidth || out.Height() != f.hdr.biHeight ||
        out.BitCount() != f.hdr.biBitCount) {
        out.Reset();  // one picture at a time
        return out.Create(f, room);
    }
    std::memcpy(out.Format().colors, f.colors, sizeof f.colors);
    return true;
}

// Our Cinepak decoder's pictures are top-down rows of what the bitmap holds.
bool ConvertCinepak(const CCinepakPicture& picture, Dib& out) {
    const int width = picture.Width(), height = picture.Height();
    if (picture.IsNull() || width <= 0 || height <= 0) return false;
    FormatBlock f;
    f.hdr.biWidth = width;
    f.hdr.biHeight = height;
    f.hdr.biBitCount = uint16_t(picture.BitCount());
    if (f.hdr.biBitCount == 8) std::copy(picture.Colors(), picture.Colors() + 256, f.colors);
    if (!ShapeBitmap(f, 0, out)) return false;
    const size_t rowBytes = size_t(width) * (f.hdr.biBitCount / 8), dibStride = out.Stride();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out.Row(height - 1 - y);
        std::memcpy(row, picture.Row(y), rowBytes);
        if (f.hdr.biBitCount == 24) std::memset(row + rowBytes, 0, dibStride - rowBytes);
    }
    return true;
}

}  // namespace

bool CPictureConverter::Convert(const CVideoPicture& picture, Dib& out) {
    const AVFrame* fr = picture.m_frame;
    if (!fr) return ConvertCinepak(picture.m_own, out);
    if (fr->width <= 0 || fr->height <= 0) return false;
    const AVFrame& frame = *fr;
    const int width = frame.width, height = frame.height;
    const bool palettised = frame.format == AV_PIX_FMT_PAL8;
    // Full-range 4:4:4 goes straight into the bitmap's rows.
    const bool direct = frame.format == AV_PIX_FMT_YUVJ444P && Yuvj444MatchesLibrary();
    FormatBlock f;
    f.hdr.biWidth = width;
    f.hdr.biHeight = height;
    f.hdr.biBitCount = palettised ? 8 : 24;
    if (palettised) {
        if (!frame.data[1]) return false;
        for (int i = 0; i < 256; ++i) {
            uint32_t v;
            std::memcpy(&v, frame.data[1] + 4 * i, 4);
            f.colors[i].rgbRed = uint8_t(v >> 16);
            f.colors[i].rgbGreen = uint8_t(v >> 8);
            f.colors[i].rgbBlue = uint8_t(v);
        }
    } else if (!direct && !Scaler(frame.format, width, height)) {
        return false;
    }
    // The converter writes rows of this stride, generously padded (it may
    // write whole blocks past the last pixel), into the bitmap's own memory.
    const size_t stride = (size_t(width) * 3 + 63) & ~size_t(31);
    const size_t room = palettised || direct ? 0 : stride * size_t(height) + 64;
    if (!ShapeBitmap(f, room, out)) return false;
    if (palettised) {
        // Decoder rows are top-down; bitmap rows bottom-up.
        for (int y = 0; y < height; ++y)
            std::memcpy(out.Row(height - 1 - y), frame.data[0] + size_t(y) * frame.linesize[0], size_t(width));
        return true;
    }
    if (direct) {
        for (int y = 0; y < height; ++y)
            Yuvj444RowToBgr24(frame.data[0] + size_t(y) * frame.linesize[0], frame.data[1] + size_t(y) * frame.linesize[1],
                              frame.data[2] + size_t(y) * frame.linesize[2], out.Row(height - 1 - y), width);
        return true;
    }
    // Converted bottom-up (the top row last in memory, a negative stride) in
    // rows of that stride, then each row moved down to its place in the
    // bitmap: no second picture. The converter sees the same stride and
    // alignment whatever the picture, so the pixels are the same.
    uint8_t* const base = out.Room(room);
    if (!base) return false;
    uint8_t* dst[4] = {base + stride * size_t(height - 1), nullptr, nullptr, nullptr};
    int dstStride[4] = {-int(stride), 0, 0, 0};
    if (sws_scale(m_sws, frame.data, frame.linesize, 0, height, dst, dstStride) != height) {
        out.Reset();
        return false;
    }
    const size_t rowBytes = size_t(width) * 3, dibStride = out.Stride();
    for (int r = 0; r < height; ++r) {
        uint8_t* row = base + size_t(r) * dibStride;
        // Row r moves down (r x the stride difference): the rows above it have not moved yet.
        std::memmove(row, base + size_t(r) * stride, rowBytes);
        std::memset(row + rowBytes, 0, dibStride - rowBytes);
    }
    out.Fit();
    return true;
}

}  // namespace zent
