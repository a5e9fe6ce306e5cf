// FFmpeg's libraries, loaded when a document first needs them.
//
// libavcodec and libavformat bring some 130 shared libraries with them
// (codecs, network protocols, disc readers, X11): loading and relocating
// them took 40 ms of every start, although a GIF or BMP document never calls
// FFmpeg and a QuickTime or AVI movie (read by our own parsers) needs only
// libavcodec. So the programs are not linked against FFmpeg: each function
// they call is defined here and forwards to the real one, whose library is
// dlopen()ed (by its soname, as the dynamic linker would find it) the first
// time one of its functions is called.
//
// A function of FFmpeg's that the code starts to call needs a line below:
// without it the link fails with an undefined reference (the modules are
// linked with -z defs). The declarations come from FFmpeg's own headers, so
// a line whose signature differs from the header's does not compile.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zent {

namespace {

enum class Library { Util, Codec, Format, Scale };

constexpr const char* kSonames[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

void* Open(Library lib) {
    void* h = ::dlopen(kSonames[int(lib)], RTLD_LAZY | RTLD_LOCAL);
    if (!h) {
        // An install without FFmpeg's libraries: nothing can go on without
        // them (a save in progress keeps the file it would replace).
        std::fprintf(stderr, "zent: cannot load FFmpeg's %s: %s; install the package that has it\n",
                     kSonames[int(lib)], ::dlerror());
        std::_Exit(4);
    }
    return h;
}

// One dlopen per library and process (a function-local static is
// initialised once, also when threads race for it).
void* Handle(Library lib) {
    switch (lib) {
    case Library::Util: { static void* const h = Open(lib); return h; }
    case Library::Codec: { static void* const h = Open(lib); return h; }
    case Library::Format: { static void* const h = Open(lib); return h; }
    case Library::Scale: { static void* const h = Open(lib); return h; }
    }
    return nullptr;
}

void* Symbol(Library lib, const char* name) {
    void* fn = ::dlsym(Handle(lib), name);
    if (!fn) {
        std::fprintf(stderr, "zent: FFmpeg's %s has no %s: %s\n", kSonames[int(lib)], name, ::dlerror());
        std::_Exit(4);
    }
    return fn;
}

}  // namespace

}  // namespace zent

// lib is pasted into a qualified name (zent::Library::lib), where parentheses
// cannot go.
// NOLINTBEGIN(bugprone-macro-parentheses)
// name's definition: the real function, looked up once.
#define ZENT_FFMPEG(lib, ret, name, params, args)                                                        \
    ret name params {                                                                                    \
        static const auto real = reinterpret_cast<decltype(&name)>(zent::Symbol(zent::Library::lib, #name)); \
        return real args;                                                                                \
    }
// The same for a function that frees or closes: given nothing to free
// (empty is true) it returns at once, as FFmpeg's does, and so loads no
// library when a document without a movie closes.
#define ZENT_FFMPEG_FREE(lib, name, params, empty, args) \
    void name params {                                    \
        if (empty) return;                                \
        static const auto real = reinterpret_cast<decltype(&name)>(zent::Symbol(zent::Library::lib, #name)); \
        real args;                                        \
    }
// NOLINTEND(bugprone-macro-parentheses)

extern "C" {

// libavutil
ZENT_FFMPEG(Util, AVFrame*, av_frame_alloc, (void), ())
ZENT_FFMPEG(Util, AVFrame*, av_frame_clone, (const AVFrame* src), (src))
ZENT_FFMPEG_FREE(Util, av_frame_free, (AVFrame** frame), !frame || !*frame, (frame))
ZENT_FFMPEG(Util, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align))
ZENT_FFMPEG(Util, void, av_frame_move_ref, (AVFrame* dst, AVFrame* src), (dst, src))
ZENT_FFMPEG(Util, void, av_frame_unref, (AVFrame* frame), (frame))
ZENT_FFMPEG_FREE(Util, av_free, (void* ptr), !ptr, (ptr))
ZENT_FFMPEG_FREE(Util, av_freep, (void* ptr), !ptr || !*static_cast<void**>(ptr), (ptr))
ZENT_FFMPEG(Util, void*, av_malloc, (size_t size), (size))
ZENT_FFMPEG(Util, void*, av_mallocz, (size_t size), (size))
ZENT_FFMPEG(Util, void, av_log_set_level, (int level), (level))
ZENT_FFMPEG(Util, double, av_display_rotation_get, (const int32_t matrix[9]), (matrix))
ZENT_FFMPEG(Util, void, av_image_fill_max_pixsteps,
            (int max_pixsteps[4], int max_pixstep_comps[4], const AVPixFmtDescriptor* pixdesc),
            (max_pixsteps, max_pixstep_comps, pixdesc))
ZENT_FFMPEG(Util, int, av_pix_fmt_count_planes, (enum AVPixelFormat pix_fmt), (pix_fmt))
ZENT_FFMPEG(Util, const AVPixFmtDescriptor*, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt), (pix_fmt))

// libavcodec
ZENT_FFMPEG(Codec, AVPacket*, av_packet_alloc, (void), ())
ZENT_FFMPEG_FREE(Codec, av_packet_free, (AVPacket** pkt), !pkt || !*pkt, (pkt))
ZENT_FFMPEG(Codec, void, av_packet_unref, (AVPacket* pkt), (pkt))
ZENT_FFMPEG(Codec, int, av_new_packet, (AVPacket* pkt, int size), (pkt, size))
ZENT_FFMPEG(Codec, uint8_t*, av_packet_new_side_data, (AVPacket* pkt, enum AVPacketSideDataType type, size_t size),
            (pkt, type, size))
ZENT_FFMPEG(Codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ZENT_FFMPEG_FREE(Codec, avcodec_free_context, (AVCodecContext** avctx), !avctx || !*avctx, (avctx))
ZENT_FFMPEG(Codec, int, avcodec_default_get_buffer2, (AVCodecContext* s, AVFrame* frame, int flags),
            (s, frame, flags))
ZENT_FFMPEG(Codec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))
ZENT_FFMPEG(Codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
ZENT_FFMPEG(Codec, void, avcodec_flush_buffers, (AVCodecContext* avctx), (avctx))
ZENT_FFMPEG(Codec, const char*, avcodec_get_name, (enum AVCodecID id), (id))
ZENT_FFMPEG(Codec, int, avcodec_open2, (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
            (avctx, codec, options))
ZENT_FFMPEG(Codec, int, avcodec_parameters_to_context, (AVCodecContext* codec, const AVCodecParameters* par),
            (codec, par))
ZENT_FFMPEG(Codec, int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame), (avctx, frame))
ZENT_FFMPEG(Codec, int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt), (avctx, avpkt))

// libavformat
ZENT_FFMPEG(Format, enum AVCodecID, av_codec_get_id, (const struct AVCodecTag* const* tags, unsigned int tag),
            (tags, tag))
ZENT_FFMPEG(Format, const struct AVCodecTag*, avformat_get_mov_video_tags, (void), ())
ZENT_FFMPEG(Format, const struct AVCodecTag*, avformat_get_riff_video_tags, (void), ())
ZENT_FFMPEG(Format, AVFormatContext*, avformat_alloc_context, (void), ())
ZENT_FFMPEG(Format, int, avformat_open_input,
            (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
            (ps, url, fmt, options))
ZENT_FFMPEG(Format, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options), (ic, options))
ZENT_FFMPEG_FREE(Format, avformat_close_input, (AVFormatContext** s), !s || !*s, (s))
ZENT_FFMPEG(Format, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
ZENT_FFMPEG(Format, int, av_seek_frame, (AVFormatContext* s, int stream_index, int64_t timestamp, int flags),
            (s, stream_index, timestamp, flags))
ZENT_FFMPEG(Format, uint8_t*, av_stream_get_side_data,
            (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), (stream, type, size))
ZENT_FFMPEG(Format, AVIOContext*, avio_alloc_context,
            (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
             int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
             int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
             int64_t (*seek)(void* opaque, int64_t offset, int whence)),
            (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
ZENT_FFMPEG_FREE(Format, avio_context_free, (AVIOContext** s), !s || !*s, (s))

// libswscale
ZENT_FFMPEG(Scale, SwsContext*, sws_getContext,
            (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
             int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
            (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
ZENT_FFMPEG_FREE(Scale, sws_freeContext, (SwsContext* c), !c, (c))
ZENT_FFMPEG(Scale, int, sws_isSupportedInput, (enum AVPixelFormat pix_fmt), (pix_fmt))
ZENT_FFMPEG(Scale, int, sws_scale,
            (SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH,
             uint8_t* const dst[], const int dstStride[]),
            (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
ZENT_FFMPEG(Scale, const int*, sws_getCoefficients, (int colorspace), (colorspace))
ZENT_FFMPEG(Scale, int, sws_getColorspaceDetails,
            (SwsContext* c, int** inv_table, int* srcRange, int** table, int* dstRange, int* brightness,
             int* contrast, int* saturation),
            (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))
ZENT_FFMPEG(Scale, int, sws_setColorspaceDetails,
            (SwsContext* c, const int inv_table[4], int srcRange, const int table[4], int dstRange, int brightness,
             int contrast, int saturation),
            (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))

}  // extern "C"
