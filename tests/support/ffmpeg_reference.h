// ffmpeg's and ffprobe's own view of a movie file, run at test time: the
// trusted decode the program's pictures are compared with.
#pragma once

#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace zent::test {

struct FfmpegFrames {
    int width = 0, height = 0;
    std::vector<std::string> frames;  // each top-down bgr24 rows, width x 3 bytes a row
};

// Every frame of video stream `track` (0-based) as ffmpeg numbers and
// shows them (frames passed through, automatic rotation), written as BMP
// files and read back. False when ffmpeg fails.
bool DecodeWithFfmpeg(const std::string& path, int track, FfmpegFrames& out);
// `ffprobe -count_frames` for video stream `track`; -1 when it fails.
int FfprobeFrameCount(const std::string& path, int track);
// An uncompressed 24-bit AVI of the frames at `rate` frames a second: the
// same pictures through a reader that decodes nothing.
bool WriteUncompressedAvi(const FfmpegFrames& frames, uint32_t rate, const std::string& path);
// A 24-bit BMP file's pixels as top-down bgr24 rows (empty unless it is one).
std::string BmpFileAsBgr24(const std::string& bytes, int& width, int& height);
// A bottom-up or top-down 24-bit picture as top-down bgr24 rows.
std::string PictureAsBgr24(const FormatBlock& fmt, const uint8_t* bits);

}  // namespace zent::test
