/*
 * Builds a QuickTime movie in memory from the inside out: each helper returns the finished bytes
 * of an atom or table, and its caller wraps them in the next atom. BuildMov lays out the sample
 * data first, since that yields the chunk offsets, then builds the movie atom twice: with base 0
 * to measure it and with the real base to write it. Overridden tables and counts go out as given,
 * so they may disagree with the stored samples.
 */
#include "support/mov_builder.h"

#include <algorithm>

#include "support/testdata.h"

namespace zent::test {

std::string BeU16(uint16_t v) { return {char(v >> 8), char(v)}; }
std::string BeU32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The size field counts its own 8-byte header, so an empty payload gives 8. A type shorter than
// four characters is not padded and would shift the payload.
std::string QtAtom(const std::string& type, const std::string& payload) {
    return BeU32(uint32_t(8 + payload.size())) + type.substr(0, 4) + payload;
}

namespace {

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The fixed-point formats differ by field: 0x10000 is 1.0 in 16.16, 0x100 is 1.0 in 8.8, and the
// matrix's last value, 0x40000000, is 1.0 in 2.30.
std::string Mvhd(uint32_t scale) {
    std::string p = BeU32(0) + BeU32(0) + BeU32(0) + BeU32(scale) + BeU32(0);  // ver, times, scale, duration
    p += BeU32(0x10000) + BeU16(0x100) + Zeros(10);                         // rate, volume, reserved
    p += BeU32(0x10000) + Zeros(12) + BeU32(0x10000) + Zeros(12) + BeU32(0x40000000);  // matrix
    p += Zeros(24) + BeU32(2);                                                // predefined, next track
    return QtAtom("mvhd", p);
}

std::string Tkhd(const MovTrack& t) {
    std::string p = BeU32(0xF) + BeU32(0) + BeU32(0) + BeU32(1) + BeU32(0) + BeU32(0);
    p += Zeros(8) + BeU16(0) + BeU16(0) + BeU16(0) + BeU16(0);
    p += BeU32(0x10000) + Zeros(12) + BeU32(0x10000) + Zeros(12) + BeU32(0x40000000);
    p += BeU32(t.width << 16) + BeU32(t.height << 16);
    return QtAtom("tkhd", p);  // 92 bytes: width word at 82, height word at 86
}

std::string Mdhd(const MovTrack& t) {
    // Version 1 widens the two times and the duration to 64 bits, which moves the time scale from
    // payload byte 12 to 20. Other values keep the version 0 layout under their own version
    // number.
    if (t.mdhdVersion == 1)
        return QtAtom("mdhd", BeU32(0x01000000) + Zeros(16) + BeU32(t.mediaTimeScale) + Zeros(8) + Zeros(4));
    return QtAtom("mdhd", BeU32(uint32_t(t.mdhdVersion) << 24) + Zeros(8) + BeU32(t.mediaTimeScale) +
                              BeU32(0) + Zeros(4));
}

std::string SampleDescription(const MovTrack& t) {
    std::string d = t.format.substr(0, 4) + Zeros(6) + BeU16(1);
    if (t.format == "raw ") {
        d += Zeros(8) + BeU16(1) + BeU16(8) + Zeros(4) + BeU32(22050u << 16);
    } else {
        d += Zeros(12) + BeU16(uint16_t(t.width)) + BeU16(uint16_t(t.height)) + BeU32(0x480000) +
             BeU32(0x480000) + BeU32(0) + BeU16(1) + Zeros(32) + BeU16(24) + BeU16(0xFFFF);
    }
    return BeU32(uint32_t(4 + d.size())) + d;
}

std::vector<uint32_t> ChunkLayout(const MovTrack& t) {
    if (!t.chunks.empty()) return t.chunks;
    std::vector<uint32_t> chunks;
    // At least 1, or the loop below would never shrink left. Five samples at 2 per chunk give 2,
    // 2, 1.
    const uint32_t per = std::max<uint32_t>(t.samplesPerChunk, 1);
    for (size_t left = t.samples.size(); left > 0; left -= std::min<size_t>(left, per))
        chunks.push_back(uint32_t(std::min<size_t>(left, per)));
    return chunks;
}

std::string Stbl(const MovTrack& t, const std::vector<uint32_t>& chunkOffsets) {
    std::string p;
    if (!t.noStsd) p += QtAtom("stsd", BeU32(0) + BeU32(1) + SampleDescription(t));
    if (!t.noStts) p += QtAtom("stts", BeU32(0) + BeU32(1) + BeU32(uint32_t(t.samples.size())) + BeU32(t.sampleDuration));
    if (!t.noStsc) {
        auto entries = t.stsc;
        // One entry starting at chunk 1 applies to all later chunks. It follows samplesPerChunk
        // and not chunks, so a track with uneven chunks has to supply its own entries to match.
        if (entries.empty()) entries.push_back({1, t.samplesPerChunk, 1});
        std::string e;
        for (const auto& r : entries) e += BeU32(r[0]) + BeU32(r[1]) + BeU32(r[2]);
        p += QtAtom("stsc", BeU32(0) + BeU32(t.stscCount.value_or(uint32_t(entries.size()))) + e);
    }
    if (!t.noStsz) {
        std::vector<uint32_t> sizes = t.stszSizes;
        if (sizes.empty())
            for (const auto& s : t.samples) sizes.push_back(uint32_t(s.size()));
        std::string e;
        for (uint32_t s : sizes) e += BeU32(s);
        // The second zero is the common sample size; zero means that one size per sample follows.
        // A count override changes the count field alone, not the entries.
        p += QtAtom("stsz", BeU32(0) + BeU32(0) + BeU32(t.stszCount.value_or(uint32_t(sizes.size()))) + e);
    }
    if (!t.noStco) {
        std::string e;
        for (uint32_t o : chunkOffsets) e += BeU32(o);
        p += QtAtom("stco", BeU32(0) + BeU32(t.stcoCount.value_or(uint32_t(chunkOffsets.size()))) + e);
    }
    return QtAtom("stbl", p);
}

std::string Trak(const MovTrack& t, const std::vector<uint32_t>& chunkOffsets) {
    std::string minf;
    if (!t.noStbl) minf = Stbl(t, chunkOffsets);
    std::string mdia;
    if (t.mdhdVersion >= 0) mdia += Mdhd(t);
    mdia += QtAtom("hdlr", BeU32(0) + "mhlr" + (!t.handler.empty() ? t.handler : t.format == "raw " ? "soun" : "vide") + Zeros(12) + '\0');
    if (!t.noMinf) mdia += QtAtom("minf", minf);
    std::string trak;
    if (!t.noTkhd) trak += Tkhd(t);
    if (!t.noMdia) trak += QtAtom("mdia", mdia);
    return QtAtom("trak", trak);
}

// The sample data of every track, chunk after chunk, and each track's chunk
// offsets relative to the start of that data.
std::string MdatPayload(const MovSpec& spec, std::vector<std::vector<uint32_t>>& offsets) {
    std::string data;
    offsets.clear();
    for (const auto& t : spec.tracks) {
        offsets.emplace_back();
        size_t next = 0;
        for (uint32_t n : ChunkLayout(t)) {
            offsets.back().push_back(uint32_t(data.size()));
            // A chunk that asks for more samples than remain still gets an offset but holds fewer.
            // Samples of 10, 20 and 30 bytes at two per chunk give offsets 0 and 30; a second
            // track's offsets continue from 60.
            for (uint32_t k = 0; k < n && next < t.samples.size(); ++k) data += t.samples[next++];
        }
    }
    return data;
}

std::string Moov(const MovSpec& spec, const std::vector<std::vector<uint32_t>>& rel, uint32_t base) {
    std::string p;
    if (!spec.noMvhd) p += Mvhd(spec.movieTimeScale);
    for (size_t i = 0; i < spec.tracks.size(); ++i) {
        // Shifts a copy, because BuildMov passes the same relative offsets twice. rel needs one
        // list per track, as MdatPayload leaves it.
        std::vector<uint32_t> abs = rel[i];
        for (uint32_t& o : abs) o += base;
        p += Trak(spec.tracks[i], abs);
    }
    return QtAtom("moov", p);
}

std::string Part(MovPart part, const std::string& mdat, const std::string& moov) {
    switch (part) {
    case MovPart::Ftyp: return QtAtom("ftyp", std::string("qt  ") + BeU32(0x200) + "qt  ");
    case MovPart::Wide: return QtAtom("wide", "");
    case MovPart::Free: return QtAtom("free", Zeros(8));
    case MovPart::Mdat: return QtAtom("mdat", mdat);
    case MovPart::Moov: return moov;
    }
    return {};
}

}  // namespace

std::string BuildMov(const MovSpec& spec) {
    std::vector<std::vector<uint32_t>> rel;
    const std::string mdat = MdatPayload(spec, rel);
    // The movie atom's size does not depend on the offsets it holds.
    const std::string probe = Moov(spec, rel, 0);
    uint32_t base = uint32_t(spec.prefix.size());
    // Everything ahead of the sample data counts, including the movie atom if it comes first,
    // hence the probe.
    for (MovPart part : spec.layout) {
        if (part == MovPart::Mdat) break;
        base += uint32_t(Part(part, mdat, probe).size());
    }
    // Skips the mdat header, as offsets point at the data: with no prefix and only the 20-byte
    // ftyp ahead, base is 28.
    base += 8;
    const std::string moov = Moov(spec, rel, base);
    std::string file = spec.prefix;
    for (MovPart part : spec.layout) file += Part(part, mdat, moov);
    return file;
}

std::string WriteMov(const std::string& name, const MovSpec& spec) {
    const std::string path = TempPath(name);
    WriteFileBytes(path, BuildMov(spec));
    return path;
}

std::string CinepakFrame(bool key, uint32_t size, uint8_t fill, std::optional<uint32_t> length) {
    // Four bytes at least, so the header writes below stay in bounds; without an explicit length
    // the field still carries the requested size.
    std::string f(std::max<uint32_t>(size, 4), char(fill));
    const uint32_t len = length.value_or(size);
    f[0] = key ? 0 : 1;
    f[1] = char(len >> 16);
    f[2] = char(len >> 8);
    f[3] = char(len);
    return f;
}

MovTrack CinepakTrack(uint32_t count, const std::vector<uint32_t>& keyFrames) {
    MovTrack t;
    for (uint32_t i = 0; i < count; ++i) {
        const bool key = std::find(keyFrames.begin(), keyFrames.end(), i) != keyFrames.end();
        // Size and fill both follow the index, so neighbouring frames differ: frame 3 has 43
        // bytes, filled with 3 after its header.
        t.samples.push_back(CinepakFrame(key, 40 + i, uint8_t(i)));
    }
    return t;
}

}  // namespace zent::test
