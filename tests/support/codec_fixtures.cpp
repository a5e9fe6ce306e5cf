/*
 * Walks the nested chunks of an AVI file and gathers the first format, the video chunks of stream
 * 00 and the key flags from "idx1". Flags and frames are collected in separate lists, because the
 * index comes after the frames, and are then joined by position. Loading fails unless both lists
 * have the same length and the reference file has content.
 */
#include "support/codec_fixtures.h"

#include <cstring>

#include "support/testdata.h"

namespace zent::test {

namespace {

uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Copying avoids an unaligned read; the caller must make sure that four bytes exist at this
    // offset.
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

struct Walker {
    const std::string& file;
    CodecFixture& out;
    bool haveFormat = false;
    std::vector<bool> keys;

    // Walks the chunks in [begin, end).
    bool Chunks(size_t begin, size_t end) {
        size_t at = begin;
        while (at + 8 <= end) {
            std::string id = file.substr(at, 4);
            uint32_t size = U32(file, at + 4);
            // Comparing with the space left, instead of adding size to at, cannot overflow.
            if (size > end - at - 8) return false;
            size_t body = at + 8;
            if (id == "LIST" || id == "RIFF") {
                // The four-byte list type is skipped unread, so frames inside "rec " lists are
                // found as well.
                if (size < 4 || !Chunks(body + 4, body + size)) return false;
            } else if (id == "strf" && !haveFormat) {
                // A longer format is cut to the block, and a shorter one leaves the remainder as
                // initialised.
                std::memcpy(&out.format, file.data() + body, std::min<size_t>(size, sizeof(FormatBlock)));
                haveFormat = true;
            } else if (id == "00dc" || id == "00db") {
                out.frames.push_back({file.substr(body, size), false});
            } else if (id == "idx1") {
                for (size_t e = body; e + 16 <= body + size; e += 16) {
                    std::string ck = file.substr(e, 4);
                    if (ck == "00dc" || ck == "00db") keys.push_back((U32(file, e + 4) & 0x10) != 0);
                }
            }
            // Odd payloads are followed by a pad byte outside their size: a chunk at 100 with size
            // 5 puts the next one at 114.
            at = body + size + (size & 1);
        }
        return true;
    }
};

}  // namespace

bool LoadAviFixture(const std::string& avi, const std::string& reference, CodecFixture& out) {
    out = CodecFixture{};
    std::string file = ReadFileBytes(DataPath(avi));
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "AVI ") != 0) return false;
    Walker w{file, out, false, {}};
    if (!w.Chunks(12, file.size()) || !w.haveFormat || out.frames.empty()) return false;
    if (w.keys.size() != out.frames.size()) return false;
    for (size_t i = 0; i < out.frames.size(); ++i) out.frames[i].key = w.keys[i];
    out.reference = ReadFileBytes(DataPath(reference));
    return !out.reference.empty();
}

bool LoadCodecFixture(const std::string& name, CodecFixture& out) {
    return LoadAviFixture("codec/" + name + ".avi", "codec/" + name + ".bgr", out);
}

}  // namespace zent::test
