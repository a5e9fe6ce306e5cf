/*
 * Decides whether one JPEG image can be decoded without anything left over from an earlier one. A
 * single forward walk over the header segments gathers two bit masks with the same layout: the
 * tables the segments define, and the tables the frame and scan refer to. The scan header ends the
 * walk. The entropy-coded data is then only searched for markers, not decoded, and the masks are
 * compared. Each check that fails returns the default result, so a caller sees no partly filled
 * mask.
 */
#include "platform/jpegsample.h"

#include <cstring>
#include <initializer_list>

namespace zent {

namespace {

constexpr uint8_t kSOF0 = 0xC0, kSOF1 = 0xC1, kDHT = 0xC4, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB,
                  kDRI = 0xDD, kAPP0 = 0xE0, kCOM = 0xFE;

bool StartsWith(const uint8_t* p, size_t n, const char* text) {
    const size_t len = std::strlen(text);
    return n >= len && std::memcmp(p, text, len) == 0;
}

// Comments the decoder reads as settings it keeps for later samples.
bool SetsDecoderFlags(const uint8_t* p, size_t n) {
    for (const char* c : {"AVID", "CS=ITU601", "Intel(R) JPEG Library", "Metasoft MJPEG Codec", "MULTISCOPE II"})
        if (StartsWith(p, n, c)) return true;
    return false;
}

// One segment may hold several tables back to back, hence the loop. A table is one header byte
// plus 64 entries of one or two bytes, so 65 or 129 bytes: n = 130 with two 8-bit tables takes two
// passes.
bool ReadQuantTables(const uint8_t* p, size_t n, uint16_t& tables) {
    while (n > 0) {
        const int precision = p[0] >> 4, id = p[0] & 15;
        const size_t len = 1 + 64 * size_t(precision + 1);
        // Checking n against len before the subtraction keeps the unsigned n from wrapping round.
        if (precision > 1 || id > 3 || n < len) return false;
        tables |= uint16_t(1u << id);
        p += len;
        n -= len;
    }
    return true;
}

bool ReadHuffmanTables(const uint8_t* p, size_t n, uint16_t& tables) {
    while (n > 0) {
        if (n < 17) return false;
        const int cls = p[0] >> 4, id = p[0] & 15;
        if (cls > 1 || id > 3) return false;
        size_t codes = 0;
        // The 16 bytes after the header count the codes of each length; their sum is the number of
        // symbol bytes that follow.
        for (int i = 1; i <= 16; ++i) codes += p[i];
        if (codes > 256 || n < 17 + codes) return false;
        // Class 0 lands in bits 4-7 and class 1 in bits 8-11: a header byte of 0x11 sets bit 9.
        tables |= uint16_t(1u << ((cls == 0 ? 4 : 8) + id));
        p += 17 + codes;
        n -= 17 + codes;
    }
    return true;
}

// The first marker at or after pos in entropy-coded data: stuffed zeros,
// restart markers and fill bytes are part of the data. Returns the marker
// byte with pos on it, or 0 when the data ends first.
uint8_t NextMarker(const uint8_t* data, size_t size, size_t& pos) {
    while (pos < size) {
        const void* ff = std::memchr(data + pos, 0xFF, size - pos);
        if (!ff) break;
        pos = size_t(static_cast<const uint8_t*>(ff) - data) + 1;
        while (pos < size && data[pos] == 0xFF) ++pos;
        if (pos >= size) break;
        const uint8_t m = data[pos];
        // After a stuffed zero or restart marker pos stays on that byte; it is not 0xFF, so the
        // next memchr passes over it.
        if (m != 0x00 && !(m >= 0xD0 && m <= 0xD7)) return m;
    }
    pos = size;
    return 0;
}

}  // namespace

JpegSampleInfo InspectJpegSample(const uint8_t* data, size_t size, int width, int height) {
    JpegSampleInfo none;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != kSOI) return none;
    uint16_t defined = 0, used = 0;
    int components = 0;
    uint8_t ids[4] = {};
    size_t pos = 2;
    for (;;) {
        // Marker segments up to the scan: 0xFF (fill bytes allowed), marker, length.
        if (pos >= size || data[pos] != 0xFF) return none;
        while (pos < size && data[pos] == 0xFF) ++pos;
        if (pos + 3 > size) return none;
        const uint8_t m = data[pos];
        const size_t len = size_t(data[pos + 1]) << 8 | data[pos + 2];
        // The length counts its own two bytes; a value below 2 would make n wrap.
        if (len < 2 || pos + 1 + len > size) return none;
        const uint8_t* p = data + pos + 3;
        const size_t n = len - 2;
        // Moved on before the switch, so in the scan case pos is already at the first
        // entropy-coded byte.
        pos += 1 + len;
        switch (m) {
        case kAPP0:
            if (!StartsWith(p, n, "JFIF")) return none;
            break;
        case kCOM:
            if (SetsDecoderFlags(p, n)) return none;
            break;
        case kDQT:
            if (!ReadQuantTables(p, n, defined)) return none;
            break;
        case kDHT:
            if (!ReadHuffmanTables(p, n, defined)) return none;
            break;
        case kDRI:
            if (n != 2) return none;
            break;
        case kSOF0:
        case kSOF1: {
            // A second frame header is refused here, since components is set by the first.
            if (components != 0 || n < 6) return none;
            const int bits = p[0], h = p[1] << 8 | p[2], w = p[3] << 8 | p[4];
            components = p[5];
            if (bits != 8 || w != width || h != height || components < 1 || components > 4 ||
                n != 6 + 3 * size_t(components))
                return none;
            for (int c = 0; c < components; ++c) {
                const uint8_t* cp = p + 6 + 3 * c;
                const int quant = cp[2];
                if (quant > 3 || cp[1] == 0) return none;
                ids[c] = cp[0];
                used |= uint16_t(1u << quant);
            }
            break;
        }
        case kSOS: {
            // One scan of every component, sequential, then the end of the image.
            if (components == 0 || n < 1) return none;
            const int count = p[0];
            if (count != components || n != 4 + 2 * size_t(count)) return none;
            for (int c = 0; c < count; ++c) {
                const uint8_t* cp = p + 1 + 2 * c;
                bool known = false;
                for (int k = 0; k < components; ++k) known = known || ids[k] == cp[0];
                const int dc = cp[1] >> 4, ac = cp[1] & 15;
                if (!known || dc > 3 || ac > 3) return none;
                // A table byte of 0x11 marks bits 5 and 9 as used.
                used |= uint16_t(1u << (4 + dc)) | uint16_t(1u << (8 + ac));
            }
            const uint8_t* tail = p + 1 + 2 * count;
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return none;
            if (NextMarker(data, size, pos) != kEOI) return none;
            // Nothing after the image but padding.
            ++pos;
            if (NextMarker(data, size, pos) != 0) return none;
            // Compared only at the end, so tables may come before or after the frame header. With
            // used = 0x333 and defined = 0x133, bit 9 is missing and the sample is refused; extra
            // defined tables do no harm.
            if ((used & defined) != used) return none;
            return JpegSampleInfo{true, defined};
        }
        default:
            return none;
        }
    }
}

}  // namespace zent
