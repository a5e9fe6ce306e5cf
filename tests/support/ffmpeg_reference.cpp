/*
 * Runs ffmpeg and ffprobe through the shell and reads their results back from temporary files.
 * Pictures from any source are brought to one form, top-down rows of B, G, R without padding, so
 * that they can be compared byte for byte. WriteUncompressedAvi goes the other way and restores
 * the bottom-up, padded rows that a 24-bit DIB needs.
 */
#include "support/ffmpeg_reference.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "support/avi_builder.h"
#include "support/testdata.h"

namespace zent::test {

namespace {

std::string Quote(const std::string& s) {
    std::string out = "'";
    // Nothing can be escaped within single quotes, so a quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    // Death by a signal counts as failure, as does any exit code other than zero.
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

uint32_t U32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

std::string BmpFileAsBgr24(const std::string& bmp, int& width, int& height) {
    // The 54 bytes cover both headers, so the fixed offsets below are in range. The bit count is a
    // 16-bit field, hence the mask on the 32-bit read.
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0 || (U32(bmp, 28) & 0xFFFF) != 24) return {};
    const int32_t w = int32_t(U32(bmp, 18)), h = int32_t(U32(bmp, 22));
    const int rows = h < 0 ? -h : h;
    // Rows are rounded up to 4 bytes: a width of 5 needs 15 and takes 16.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3), off = U32(bmp, 10);
    if (w <= 0 || bmp.size() < off + stride * size_t(rows)) return {};
    std::string out;
    // A positive height means the bottom row comes first, so with 3 rows the top one is read from
    // row 2.
    for (int y = 0; y < rows; ++y) out.append(bmp, off + size_t(h > 0 ? rows - 1 - y : y) * stride, size_t(w) * 3);
    width = w;
    height = rows;
    return out;
}

// The length of bits is unknown here, so the caller must supply a full stride for every row.
std::string PictureAsBgr24(const FormatBlock& fmt, const uint8_t* bits) {
    const BITMAPINFOHEADER& h = fmt.hdr;
    if (!bits || h.biBitCount != 24 || h.biWidth <= 0) return {};
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const size_t stride = size_t(DibStride(24, h.biWidth));
    std::string out;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = bits + size_t(h.biHeight > 0 ? rows - 1 - y : y) * stride;
        out.append(reinterpret_cast<const char*>(row), size_t(h.biWidth) * 3);
    }
    return out;
}

bool DecodeWithFfmpeg(const std::string& path, int track, FfmpegFrames& out) {
    static int serial = 0;
    // The counter gives each call in this process its own directory, so frames of an earlier
    // decode are not picked up.
    const std::string dir = TempPath("ffmpeg-frames-" + std::to_string(++serial));
    if (!Run("mkdir -p " + Quote(dir))) return false;
    // Passing frames through keeps ffmpeg from repeating or dropping some to even out the rate, so
    // file n is frame n.
    if (!Run("ffmpeg -nostdin -hide_banner -loglevel quiet -y -i " + Quote(path) + " -map 0:v:" +
             std::to_string(track) + " -fps_mode passthrough -pix_fmt bgr24 " + Quote(dir + "/%d.bmp")))
        return false;
    out = {};
    // ffmpeg numbers its files from 1, and the first missing or empty one ends the sequence.
    for (int n = 1;; ++n) {
        const std::string bytes = ReadFileBytes(dir + "/" + std::to_string(n) + ".bmp");
        if (bytes.empty()) break;
        int w = 0, h = 0;
        std::string frame = BmpFileAsBgr24(bytes, w, h);
        // FfmpegFrames has a single width and height, so a change of size midway is a failure.
        if (frame.empty() || (n > 1 && (w != out.width || h != out.height))) return false;
        out.width = w;
        out.height = h;
        out.frames.push_back(std::move(frame));
    }
    Run("rm -rf " + Quote(dir));
    return !out.frames.empty();
}

bool WriteUncompressedAvi(const FfmpegFrames& ref, uint32_t rate, const std::string& path) {
    const size_t row = size_t(ref.width) * 3, stride = (row + 3) & ~size_t(3);
    std::vector<std::string> frames;
    for (const std::string& f : ref.frames) {
        std::string dib;
        for (int y = ref.height - 1; y >= 0; --y) {  // bottom-up rows
            dib.append(f, size_t(y) * row, row);
            dib.append(stride - row, '\0');
        }
        frames.push_back(std::move(dib));
    }
    // Empty keys make each frame a key frame. The scale stays 1, so the rate set next is in frames
    // per second.
    AviStreamSpec s = VideoStream(BitmapInfo(ref.width, ref.height, 24, "RGB"), frames, {}, "DIB ");
    s.rate = rate;
    return WriteAviFile(path, {s});
}

int FfprobeFrameCount(const std::string& path, int track) {
    const std::string file = TempPath("ffprobe-count.txt");
    if (!Run("ffprobe -v quiet -count_frames -select_streams v:" + std::to_string(track) +
             " -show_entries stream=nb_read_frames -of csv=p=0 " + Quote(path) + " >" + Quote(file)))
        return -1;
    const std::string text = ReadFileBytes(file);
    // Output that does not start with a number counts as 0, since atoi returns that; empty output
    // gives -1.
    return text.empty() ? -1 : std::atoi(text.c_str());
}

}  // namespace zent::test
