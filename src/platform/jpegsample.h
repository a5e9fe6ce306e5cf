// What a Motion JPEG sample carries with it. libavcodec's MJPEG decoder keeps
// state from one sample to the next (quantisation and Huffman tables, and
// flags some comments and application markers set); a sample that defines
// every table it uses and sets none of those flags decodes to the same
// picture on any decoder, whatever that decoded before. Such samples can be
// decoded on several threads at once, each with its own decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zent {

struct JpegSampleInfo {
    // The sample decodes alike on every decoder (see above).
    bool standsAlone = false;
    // The tables it defines: bits 0-3 quantisation tables 0-3, bits 4-7 DC
    // Huffman tables 0-3, bits 8-11 AC Huffman tables 0-3.
    uint16_t tables = 0;
};

constexpr int kJpegTableCount = 12;

// Reads the marker segments of one sample of a width x height stream. It
// stands alone when it is one baseline image of exactly that size (SOI,
// then only JFIF, comments that set no decoder flag, DQT, DHT, DRI, one
// SOF0/SOF1 and one scan of every component, then EOI) and it defines every
// table its frame and scan use. Anything else, damaged or merely unusual,
// does not stand alone. Never reads outside data[0, size).
JpegSampleInfo InspectJpegSample(const uint8_t* data, size_t size, int width, int height);

}  // namespace zent
