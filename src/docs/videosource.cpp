#include "docs/videosource.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/bitmap.h"
#include "platform/file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zent {

struct CVideoSource::FileIo {
    CFileReader file;
    uint64_t pos = 0;
};

namespace {

constexpr int kIoBufferBytes = 1 << 16;
// Decoding threads: frame threads where the codec has them, slices otherwise.
constexpr unsigned kMaxDecoderThreads = 8;
// Forward decoding instead of a seek when the frame asked for is this close.
constexpr int kNearFrames = 16;
// Seeks to an earlier key frame before decoding from the start instead.
constexpr int kSeekAttempts = 3;
// av_read_frame may ask to be called again; this many times in a row ends the stream.
constexpr int kMaxAgain = 1000;

void QuietLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int IoRead(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<CVideoSource::FileIo*>(opaque);
    if (size <= 0) return 0;
    const size_t got = io->file.ReadAt(io->pos, buf, size_t(size));
    io->pos += got;
    return got ? int(got) : AVERROR_EOF;
}

int64_t IoSeek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<CVideoSource::FileIo*>(opaque);
    const int64_t size = int64_t(std::min<uint64_t>(io->file.Size(), uint64_t(INT64_MAX)));
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = int64_t(io->pos); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    io->pos = uint64_t(base + offset);
    return base + offset;
}

// A container may name other files or addresses (playlists, references):
// none of them is opened, only the file the user chose is read.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

bool IsTrack(const AVStream& st) {
    const AVCodecParameters& par = *st.codecpar;
    return par.codec_type == AVMEDIA_TYPE_VIDEO && !(st.disposition & AV_DISPOSITION_ATTACHED_PIC) &&
           par.width > 0 && par.height > 0 && par.width <= kMaxDimension && par.height <= kMaxDimension &&
           avcodec_find_decoder(par.codec_id) != nullptr;
}

// The clockwise turn ffmpeg's automatic rotation gives the stream's display
// matrix: 90, 180 or 270; 0 for none or any other angle.
int RotationOf(const AVStream& st) {
    size_t size = 0;
    const uint8_t* sd = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!sd || size < 9 * sizeof(int32_t)) return 0;
    int32_t matrix[9];
    std::memcpy(matrix, sd, sizeof matrix);
    double theta = -std::round(av_display_rotation_get(matrix));
    if (!std::isfinite(theta)) return 0;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    for (int turn : {90, 180, 270})
        if (std::fabs(theta - turn) < 1.0) return turn;
    return 0;
}

bool FlagsAllowPlaneTurn(const AVPixFmtDescriptor& d, int rotation) {
    if (d.flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) return false;
    const bool planar = (d.flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    // Packed pixels turn whole only when no component is subsampled.
    if (!planar && (d.log2_chroma_w || d.log2_chroma_h)) return false;
    // A quarter turn swaps the subsampling of the two directions.
    return rotation == 180 || d.log2_chroma_w == d.log2_chroma_h;
}

// Where pixel (x, y) of a picture turned clockwise by rotation comes from in
// the inw x inh picture before the turn.
inline void TurnedFrom(int rotation, int x, int y, int inw, int inh, int& sx, int& sy) {
    if (rotation == 90) {
        sx = y;
        sy = inh - 1 - x;
    } else if (rotation == 270) {
        sx = inw - 1 - y;
        sy = x;
    } else {
        sx = inw - 1 - x;
        sy = inh - 1 - y;
    }
}

// Copies one plane turned (TurnedFrom); step is the bytes of one element.
template <size_t step>
void TurnPlane(const uint8_t* src, int srcStride, int inw, int inh, uint8_t* dst, int dstStride, int rotation,
               size_t runtimeStep) {
    const size_t es = step ? step : runtimeStep;
    const int outw = rotation == 180 ? inw : inh, outh = rotation == 180 ? inh : inw;
    for (int y = 0; y < outh; ++y) {
        uint8_t* d = dst + size_t(y) * size_t(dstStride);
        for (int x = 0; x < outw; ++x) {
            int sx, sy;
            TurnedFrom(rotation, x, y, inw, inh, sx, sy);
            std::memcpy(d + size_t(x) * es, src + ptrdiff_t(sy) * srcStride + ptrdiff_t(size_t(sx) * es), es);
        }
    }
}

// The frame turned plane by plane into out (reallocated when its size or
// format changes), as ffmpeg's transpose and flip filters turn it before any
// conversion. False when the format cannot be turned so.
bool TurnPicture(const AVFrame& in, int rotation, AVFrame*& out) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(in.format));
    if (!d || !FlagsAllowPlaneTurn(*d, rotation)) return false;
    const int w = rotation == 180 ? in.width : in.height, h = rotation == 180 ? in.height : in.width;
    if (!out && !(out = av_frame_alloc())) return false;
    if (out->format != in.format || out->width != w || out->height != h || !out->data[0]) {
        av_frame_unref(out);
        out->format = in.format;
        out->width = w;
        out->height = h;
        if (av_frame_get_buffer(out, 0) < 0) {
            av_frame_unref(out);
            return false;
        }
    }
    out->colorspace = in.colorspace;
    out->color_range = in.color_range;
    int steps[4] = {0, 0, 0, 0};
    av_image_fill_max_pixsteps(steps, nullptr, d);
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(in.format));
    for (int p = 0; p < planes && p < 4; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int hs = chroma ? d->log2_chroma_w : 0, vs = chroma ? d->log2_chroma_h : 0;
        const int inw = AV_CEIL_RSHIFT(in.width, hs), inh = AV_CEIL_RSHIFT(in.height, vs);
        const size_t step = size_t(std::max(steps[p], 1));
        if (!in.data[p] || !out->data[p]) return false;
        switch (step) {
        case 1: TurnPlane<1>(in.data[p], in.linesize[p], inw, inh, out->data[p], out->linesize[p], rotation, 1); break;
        case 2: TurnPlane<2>(in.data[p], in.linesize[p], inw, inh, out->data[p], out->linesize[p], rotation, 2); break;
        default: TurnPlane<0>(in.data[p], in.linesize[p], inw, inh, out->data[p], out->linesize[p], rotation, step);
        }
    }
    return true;
}

}  // namespace

CVideoSource::CVideoSource() = default;

CVideoSource::~CVideoSource() { Close(); }

bool CVideoSource::Probe(const std::string& path) {
    CVideoSource s;
    return s.Open(path, false);
}

bool CVideoSource::Open(const std::string& path, bool analyse) {
    Close();
    QuietLog();
    m_path = path;
    if (!OpenContainer(analyse)) {
        Close();
        return false;
    }
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
        if (IsTrack(*m_fmt->streams[i])) m_tracks.push_back({int(i)});
    if (m_tracks.empty()) {
        Close();
        return false;
    }
    return true;
}

// Whether the streams the container's header declared already say what the
// decoders need: their codec and, for video, the picture size. Containers
// that find their streams only while reading (MPEG-TS) never do.
bool HeaderIsComplete(const AVFormatContext& fmt) {
    if (fmt.ctx_flags & AVFMTCTX_NOHEADER) return false;
    for (unsigned i = 0; i < fmt.nb_streams; ++i) {
        const AVCodecParameters& par = *fmt.streams[i]->codecpar;
        if (par.codec_type == AVMEDIA_TYPE_VIDEO && (par.codec_id == AV_CODEC_ID_NONE || par.width <= 0 || par.height <= 0))
            return false;
    }
    return fmt.nb_streams > 0;
}

bool CVideoSource::OpenContainer(bool analyse) {
    CloseContainer();
    m_io = std::make_unique<FileIo>();
    if (!m_io->file.Open(m_path)) return false;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return false;
    m_pb = avio_alloc_context(buffer, kIoBufferBytes, 0, m_io.get(), IoRead, nullptr, IoSeek);
    if (!m_pb) {
        av_free(buffer);
        return false;
    }
    m_fmt = avformat_alloc_context();
    if (!m_fmt) return false;
    m_fmt->pb = m_pb;
    m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_fmt->io_open = RefuseOpen;
    // The name only helps the probe; the bytes come from the file opened above.
    if (avformat_open_input(&m_fmt, m_path.c_str(), nullptr, nullptr) < 0) {
        m_fmt = nullptr;  // freed by the failed open
        return false;
    }
    // The analysis decodes a few frames: done at the first open; a reopen
    // of a file whose header says everything has no need of it.
    if ((analyse || !HeaderIsComplete(*m_fmt)) && avformat_find_stream_info(m_fmt, nullptr) < 0) return false;
    return true;
}

void CVideoSource::CloseContainer() {
    if (m_fmt) avformat_close_input(&m_fmt);
    m_fmt = nullptr;
    if (m_pb) {
        av_freep(&m_pb->buffer);
        avio_context_free(&m_pb);
    }
    m_io.reset();
    m_bPositioned = false;
}

void CVideoSource::Close() {
    CloseDecoder();
    CloseContainer();
    m_tracks.clear();
    m_track = m_stream = -1;
    std::vector<VideoFrameEntry>().swap(m_frames);
    m_converter.Reset();
}

std::string CVideoSource::ContainerName() const {
    return m_fmt && m_fmt->iformat && m_fmt->iformat->name ? m_fmt->iformat->name : "";
}

std::string CVideoSource::CodecName() const {
    if (!m_fmt || m_stream < 0) return "";
    return avcodec_get_name(m_fmt->streams[m_stream]->codecpar->codec_id);
}

void CVideoSource::DiscardOthers(int stream) {
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
        m_fmt->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool CVideoSource::ScanFrames(int stream, std::vector<VideoFrameEntry>& frames, bool& timestamps, bool& cutShort) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    DiscardOthers(stream);
    timestamps = true;
    int again = 0;
    cutShort = false;
    for (;;) {
        const int rc = av_read_frame(m_fmt, pkt);
        if (rc == AVERROR(EAGAIN) && ++again < kMaxAgain) continue;
        if (rc < 0) {
            // Not the end the container announced: the file is cut off or damaged.
            if (rc != AVERROR_EOF) cutShort = true;
            break;
        }
        again = 0;
        // Empty packets carry no picture; packets marked for discarding
        // (before an edit list's start) are decoded but never shown.
        if (pkt->stream_index == stream && pkt->size > 0 && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
            if (pkt->pts == AV_NOPTS_VALUE) timestamps = false;
            // A packet read short (the file ends inside it).
            if (pkt->flags & AV_PKT_FLAG_CORRUPT) cutShort = true;
            frames.push_back({pkt->pts, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        }
        av_packet_unref(pkt);
        if (frames.size() >= size_t(std::numeric_limits<int32_t>::max())) break;
    }
    av_packet_free(&pkt);
    // Presentation order: by timestamp, packets of equal timestamps in file order.
    if (timestamps)
        std::stable_sort(frames.begin(), frames.end(),
                         [](const VideoFrameEntry& a, const VideoFrameEntry& b) { return a.pts < b.pts; });
    return !frames.empty();
}

bool CVideoSource::SelectTrack(int track) {
    if (track < 0 || track >= TrackCount() || !m_fmt) return false;
    const int stream = m_tracks[size_t(track)].stream;
    // The scan reads the container from its start.
    if (m_bPositioned || m_nPacketsSent || m_track >= 0) {
        if (!OpenContainer(false)) return false;
    }
    std::vector<VideoFrameEntry> frames;
    bool timestamps = true, cutShort = false;
    if (!ScanFrames(stream, frames, timestamps, cutShort)) {
        Restart();
        return false;
    }
    const int previousStream = m_stream;
    m_stream = stream;
    if (!OpenDecoder(stream) || !Restart()) {
        m_stream = previousStream;
        if (m_stream >= 0) OpenDecoder(m_stream);
        Restart();
        return false;
    }
    m_track = track;
    m_frames = std::move(frames);
    m_bTimestamps = timestamps;
    if (cutShort) DropUndecodableTail();
    ComputeGeometry(stream);
    m_nConvertedIndex = -1;
    return true;
}

// The last packets of a cut-off file may be parts of packets that give no
// picture. The frames from the last key frame on are decoded once (without
// converting them); those that never come out are no frames.
void CVideoSource::DropUndecodableTail() {
    if (!m_bTimestamps) return;
    const int key = std::max(KeyAtOrBefore(FrameCount() - 1), 0);
    if (!SeekTo(key)) return;
    std::vector<bool> seen(m_frames.size() - size_t(key), false);
    int index = -1;
    bool good = false;
    while (NextPicture(index, good))
        if (index >= key) seen[size_t(index - key)] = true;
    size_t out = size_t(key);
    for (size_t i = size_t(key); i < m_frames.size(); ++i)
        if (seen[i - size_t(key)]) m_frames[out++] = m_frames[i];
    if (out > 0) m_frames.resize(out);
    Restart();
}

void CVideoSource::ComputeGeometry(int stream) {
    const AVStream& st = *m_fmt->streams[stream];
    m_rotation = RotationOf(st);
    const int w = st.codecpar->width, h = st.codecpar->height;
    m_width = m_rotation == 90 || m_rotation == 270 ? h : w;
    m_height = m_rotation == 90 || m_rotation == 270 ? w : h;
    int64_t ms = 0;
    const AVRational rate = st.avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        ms = std::llround(1000.0 * rate.den / rate.num);
    } else if (m_bTimestamps && m_frames.size() > 1 && st.time_base.num > 0 && st.time_base.den > 0) {
        const double span = double(m_frames.back().pts - m_frames.front().pts) * st.time_base.num / st.time_base.den;
        ms = std::llround(span * 1000.0 / double(m_frames.size() - 1));
    } else if (st.r_frame_rate.num > 0 && st.r_frame_rate.den > 0) {
        ms = std::llround(1000.0 * st.r_frame_rate.den / st.r_frame_rate.num);
    }
    m_intervalMs = ms > 0 ? int(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max())) : 100;
}

int64_t CVideoSource::TicksPerSecond() const {
    if (!m_fmt || m_stream < 0 || !m_bTimestamps || m_frames.empty()) return 0;
    const AVRational tb = m_fmt->streams[m_stream]->time_base;
    return tb.num > 0 && tb.den > 0 ? tb.den : 0;
}

int64_t CVideoSource::FrameTicks(int n) const {
    const int64_t perSecond = TicksPerSecond();
    if (perSecond <= 0 || n < 0) return -1;
    const int64_t num = m_fmt->streams[m_stream]->time_base.num;
    const int last = FrameCount() - 1;
    const int64_t span = m_frames[size_t(std::min(n, last))].pts - m_frames.front().pts;
    if (span < 0 || span > INT64_MAX / 4 / num) return -1;
    int64_t ticks = span * num;
    if (n > last) ticks += int64_t(n - last) * m_intervalMs * perSecond / 1000;
    return ticks;
}

bool CVideoSource::OpenDecoder(int stream) {
    CloseDecoder();
    const AVCodecParameters* par = m_fmt->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    m_ctx = avcodec_alloc_context3(codec);
    m_pkt = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_good = av_frame_alloc();
    if (!m_ctx || !m_pkt || !m_frame || !m_good || avcodec_parameters_to_context(m_ctx, par) < 0) {
        CloseDecoder();
        return false;
    }
    m_ctx->pkt_timebase = m_fmt->streams[stream]->time_base;
    // No picture larger than any other part of the program takes.
    m_ctx->max_pixels = kMaxImageBytes / 4;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    m_ctx->thread_count = int(std::min(cores, kMaxDecoderThreads));
    m_ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        CloseDecoder();
        return false;
    }
    return true;
}

void CVideoSource::CloseDecoder() {
    avcodec_free_context(&m_ctx);
    av_packet_free(&m_pkt);
    av_frame_free(&m_frame);
    av_frame_free(&m_good);
    m_nGoodIndex = m_nLast = -1;
    m_bDemuxEnded = m_bDecoderEnded = m_bPositioned = false;
}

void CVideoSource::ForgetPictures() {
    if (m_ctx) avcodec_flush_buffers(m_ctx);
    if (m_good) av_frame_unref(m_good);
    m_nGoodIndex = m_nLast = -1;
    m_bDemuxEnded = m_bDecoderEnded = false;
    m_bPositioned = false;
    m_bSkipToKey = false;
}

bool CVideoSource::Restart() {
    ForgetPictures();
    if (!OpenContainer(false)) return false;
    if (m_stream < 0 || unsigned(m_stream) >= m_fmt->nb_streams) return false;
    DiscardOthers(m_stream);
    m_bPositioned = true;
    return true;
}

bool CVideoSource::SeekTo(int key) {
    if (key <= 0 || !m_bTimestamps) return Restart();
    ForgetPictures();
    if (av_seek_frame(m_fmt, m_stream, m_frames[size_t(key)].pts, AVSEEK_FLAG_BACKWARD) < 0) return Restart();
    m_bSkipToKey = true;
    m_bPositioned = true;
    return true;
}

int CVideoSource::IndexOf(int64_t pts) const {
    auto it = std::lower_bound(m_frames.begin(), m_frames.end(), pts,
                               [](const VideoFrameEntry& e, int64_t t) { return e.pts < t; });
    // Frames of equal timestamps are given out in turn.
    while (it != m_frames.end() && it->pts == pts && int(it - m_frames.begin()) <= m_nLast) ++it;
    if (it == m_frames.end() || it->pts != pts) return -1;
    return int(it - m_frames.begin());
}

int CVideoSource::KeyAtOrBefore(int n) const {
    for (int i = std::min(n, FrameCount() - 1); i >= 0; --i)
        if (m_frames[size_t(i)].key) return i;
    return -1;
}

bool CVideoSource::NextPicture(int& index, bool& good) {
    int again = 0, errors = 0;
    for (;;) {
        av_frame_unref(m_frame);
        const int rc = avcodec_receive_frame(m_ctx, m_frame);
        if (rc >= 0) {
            index = -1;
            if (m_bTimestamps) {
                const int64_t ts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
                if (ts != AV_NOPTS_VALUE) index = IndexOf(ts);
            } else if (m_nLast + 1 < FrameCount()) {
                index = m_nLast + 1;
            }
            if (index >= 0) m_nLast = index;
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(m_frame->format));
            good = !(m_frame->flags & AV_FRAME_FLAG_CORRUPT) && !m_frame->decode_error_flags && d &&
                   !(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && sws_isSupportedInput(AVPixelFormat(m_frame->format)) > 0 &&
                   m_frame->width > 0 && m_frame->height > 0 && m_frame->width <= kMaxDimension &&
                   m_frame->height <= kMaxDimension;
            return true;
        }
        if (rc == AVERROR_EOF) {
            m_bDecoderEnded = true;
            return false;
        }
        // A decoder (frame threads above all) reports a damaged packet when
        // it would give that packet's picture; the pictures after it follow.
        if (rc != AVERROR(EAGAIN) && ++errors < kMaxAgain) continue;
        if (m_bDemuxEnded) {
            m_bDecoderEnded = true;
            return false;
        }
        // The decoder wants the next packet of the stream.
        for (;;) {
            const int r = av_read_frame(m_fmt, m_pkt);
            if (r == AVERROR(EAGAIN) && ++again < kMaxAgain) continue;
            if (r < 0) {
                avcodec_send_packet(m_ctx, nullptr);
                m_bDemuxEnded = true;
                break;
            }
            again = 0;
            const bool ours = m_pkt->stream_index == m_stream && m_pkt->size > 0;
            if (!ours || (m_bSkipToKey && !(m_pkt->flags & AV_PKT_FLAG_KEY))) {
                av_packet_unref(m_pkt);
                continue;
            }
            m_bSkipToKey = false;
            // A packet the decoder refuses is damaged: the next one follows.
            avcodec_send_packet(m_ctx, m_pkt);
            av_packet_unref(m_pkt);
            ++m_nPacketsSent;
            break;
        }
    }
}

bool CVideoSource::Reach(int n) {
    if (m_nGoodIndex == n) return true;
    const int key = KeyAtOrBefore(n);
    const bool onward = m_bPositioned && m_nLast < n && !m_bDecoderEnded &&
                        (!m_bTimestamps || key <= m_nLast + 1 || n - m_nLast <= kNearFrames);
    int from = key;
    for (int attempt = 0;; ++attempt) {
        const bool fromStart = !onward && (from <= 0 || attempt >= kSeekAttempts || !m_bTimestamps);
        if (!onward && !SeekTo(fromStart ? 0 : from)) return false;
        int first = -1;
        int index = -1;
        bool good = false;
        while (NextPicture(index, good)) {
            if (index < 0) continue;
            if (first < 0) first = index;
            // Pictures on the way are only kept by reference, never converted.
            if (good && index <= n) {
                av_frame_unref(m_good);
                av_frame_move_ref(m_good, m_frame);
                m_nGoodIndex = index;
            }
            if (index >= n) break;
        }
        // The seek landed after frame n (an index that is off, or pictures
        // that need frames before the key frame): from an earlier key frame.
        if (onward || fromStart || (first >= 0 && first <= n)) break;
        from = KeyAtOrBefore(from - 1);
    }
    return m_nGoodIndex >= 0;
}

bool CVideoSource::ReadFrame(int n, uint8_t* bits) {
    return bits && DecodeOnly(n) && ConvertDecoded(bits);
}

bool CVideoSource::DecodeOnly(int n) { return m_ctx && n >= 0 && n < FrameCount() && Reach(n); }

bool CVideoSource::ConvertDecoded(uint8_t* bits) {
    if (m_nGoodIndex < 0 || !bits) return false;
    if (m_nConvertedIndex == m_nGoodIndex) return true;
    if (!m_converter.Convert(*m_good, m_rotation, m_width, m_height, bits)) return false;
    ++m_nConverted;
    m_nConvertedIndex = m_nGoodIndex;
    return true;
}

bool CVideoSource::ShareDecoded(VideoFramePicture& out) const {
    if (m_nGoodIndex < 0) return false;
    AVFrame* ref = av_frame_clone(m_good);
    if (!ref) throw std::bad_alloc();
    out.frame = std::shared_ptr<const AVFrame>(ref, [](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
    out.rotation = m_rotation;
    out.width = m_width;
    out.height = m_height;
    return true;
}

CVideoFrameConverter::~CVideoFrameConverter() { Reset(); }

void CVideoFrameConverter::Reset() {
    av_frame_free(&m_turned);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_swsFormat = -1;
    std::vector<uint8_t>().swap(m_rgb);
}

bool CVideoFrameConverter::Convert(const AVFrame& frame, int rotation, int width, int height, uint8_t* bits) {
    const AVFrame* src = &frame;
    bool turnRgb = false;
    if (rotation != 0) {
        if (TurnPicture(frame, rotation, m_turned))
            src = m_turned;
        else
            turnRgb = true;
    }
    const bool quarter = turnRgb && (rotation == 90 || rotation == 270);
    // The converted picture before any turn left to do on it.
    const int cw = quarter ? height : width, ch = quarter ? width : height;
    const int space = src->colorspace, range = src->color_range;
    if (!m_sws || src->format != m_swsFormat || src->width != m_swsWidth || src->height != m_swsHeight ||
        space != m_swsSpace || range != m_swsRange || cw != m_swsOutWidth || ch != m_swsOutHeight || m_rgb.empty()) {
        sws_freeContext(m_sws);
        m_sws = sws_getContext(src->width, src->height, AVPixelFormat(src->format), cw, ch, AV_PIX_FMT_BGR24,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
        m_swsFormat = m_sws ? src->format : -1;
        if (!m_sws) return false;
        m_swsWidth = src->width;
        m_swsHeight = src->height;
        m_swsSpace = space;
        m_swsRange = range;
        m_swsOutWidth = cw;
        m_swsOutHeight = ch;
        // The stream's colour matrix and range, as ffmpeg's scaler takes them
        // from each picture (an unknown matrix counts as BT.601).
        int *inv = nullptr, *table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(m_sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            const int cs = space < 1 || space > 10 || space == AVCOL_SPC_YCGCO ? AVCOL_SPC_BT470BG : space;
            const int* coefficients = sws_getCoefficients(cs);
            if (range != AVCOL_RANGE_UNSPECIFIED) srcRange = range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(m_sws, coefficients, srcRange, coefficients, dstRange, brightness, contrast,
                                     saturation);
        }
        m_rgb.assign(size_t((cw * 3 + 63) & ~31) * size_t(ch) + 64, 0);
    }
    const size_t outStride = size_t(DibStride(24, width));
    // Straight into the frame's rows when they hold whole blocks of the
    // converters (16 pixels); otherwise through rows padded for them.
    if (!turnRgb && width % 16 == 0) {
        // Bottom-up: the last row first, each row above the one before.
        uint8_t* dst[4] = {bits + size_t(height - 1) * outStride, nullptr, nullptr, nullptr};
        int dstStride[4] = {-int(outStride), 0, 0, 0};
        return sws_scale(m_sws, src->data, src->linesize, 0, src->height, dst, dstStride) == ch;
    }
    const int stride = (cw * 3 + 63) & ~31;
    uint8_t* dst[4] = {m_rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(m_sws, src->data, src->linesize, 0, src->height, dst, dstStride) != ch) return false;
    // Into the frame's rows, turned here when the planes could not be.
    for (int y = 0; y < height; ++y) {
        uint8_t* out = bits + size_t(height - 1 - y) * outStride;
        if (!turnRgb) {
            std::memcpy(out, m_rgb.data() + size_t(y) * size_t(stride), size_t(width) * 3);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            int sx, sy;
            TurnedFrom(rotation, x, y, cw, ch, sx, sy);
            std::memcpy(out + size_t(x) * 3, m_rgb.data() + size_t(sy) * size_t(stride) + size_t(sx) * 3, 3);
        }
    }
    return true;
}

}  // namespace zent
