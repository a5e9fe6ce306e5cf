#include "docs/zentdoc.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "docs/qtatoms.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent {

namespace {

const uint32_t kTrak = QtTag("trak"), kMdia = QtTag("mdia"),
               kMinf = QtTag("minf"), kStbl = QtTag("stbl"), kStsd = QtTag("stsd"),
               kStsz = QtTag("stsz"), kStsc = QtTag("stsc"), kStco = QtTag("stco"),
               kStts = QtTag("stts"), kTkhd = QtTag("tkhd"), kMvhd = QtTag("mvhd"),
               kMdhd = QtTag("mdhd"), kHdlr = QtTag("hdlr");
const uint32_t kRaw = QtTag("raw "), kCvid = QtTag("cvid"), kIV32 = QtTag("IV32"),
               kJpeg = QtTag("jpeg"), kMJPG = FourCC('M', 'J', 'P', 'G');

// "trak" number `track` of the movie atom; 0 when there is none.
uint32_t FindTrack(const CMovieAtoms& movie, int32_t track) {
    return track < 0 ? 0 : movie.FindChild(kTrak, uint32_t(track));
}

uint32_t FindTrackTable(const CFileReader& file, const CMovieAtoms& movie, int32_t track) {
    const uint32_t trak = FindTrack(movie, track);
    return trak ? FindAtomPath(file, trak, {kMdia, kMinf, kStbl}) : 0;
}

// Format code of the first sample description of the sample table at stbl.
uint32_t ReadFormatCode(const CFileReader& file, uint32_t stbl) {
    const uint32_t stsd = FindAtom(file, stbl, kStsd, 0);
    uint32_t raw = 0;
    if (!stsd || !ReadAtomField(file, stsd, qt::kStsdFirstFormat, raw)) return 0;
    // Back to the file's byte order, the way FourCC packs it.
    return uint32_t(raw >> 24) | (raw >> 8 & 0xFF00) | (raw << 8 & 0xFF0000) | raw << 24;
}

// A cursor at byte `field` of the first child `type` of stbl, and the
// 32-bit count stored just before that point. The count is refused when the
// entries of entryBytes each could not all lie inside the atom.
bool OpenTable(const CFileReader& file, uint32_t stbl, uint32_t type, uint32_t countField,
               uint32_t entryBytes, ByteCursor& table, uint32_t& count) {
    const uint32_t atom = FindAtom(file, stbl, type, 0);
    if (!atom || !AtomCursor(file, atom, table)) return false;
    if (!table.Seek(uint64_t(atom) + countField) || !table.U32be(count)) return false;
    return count <= table.Remaining() / entryBytes;
}

bool ReadWords(ByteCursor& table, uint32_t count, std::vector<uint32_t>& words) {
    words.assign(count, 0);
    if (!table.Bytes(words.data(), size_t(count) * 4)) return false;
    for (uint32_t& w : words) {
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    return true;
}

// The colour table QuickTime means by a colour table id other than 0 at 8
// bits: a 6x6x6 cube from white down, then ramps of red, green, blue and
// grey without the cube's levels, then black.
void DefaultColorTable256(RGBQUAD* colors) {
    int i = 0;
    for (int r = 5; r >= 0; --r)
        for (int g = 5; g >= 0; --g)
            for (int b = 5; b >= 0; --b)
                if (r || g || b) colors[i++] = RGBQUAD{uint8_t(b * 0x33), uint8_t(g * 0x33), uint8_t(r * 0x33), 0};
    const uint8_t ramp[] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    for (int c = 0; c < 4; ++c)
        for (uint8_t v : ramp)
            colors[i++] = RGBQUAD{uint8_t(c == 2 || c == 3 ? v : 0), uint8_t(c == 1 || c == 3 ? v : 0),
                                  uint8_t(c == 0 || c == 3 ? v : 0), 0};
    colors[i] = RGBQUAD{};
}

// The picture depth of the first sample description of stbl and, for an
// 8-bit colour one, its colour table: the table stored after the
// description's fields (colour table id 0: first and last entry, then
// 16-bit index, red, green, blue; the high bytes are the colours), or the
// default table. False (colors untouched) when the description is not an
// 8-bit colour one. A table cut short keeps the entries that are there.
bool ReadSampleColors(const CFileReader& file, uint32_t stbl, RGBQUAD* colors) {
    const uint32_t stsd = FindAtom(file, stbl, kStsd, 0);
    uint32_t word = 0;
    if (!stsd || !ReadAtomField(file, stsd, qt::kStsdFirstDepth, word)) return false;
    const uint32_t depth = word >> 16;
    const int16_t tableId = int16_t(word & 0xFFFF);
    // Bit 5 of the depth marks grey pictures, which a Cinepak stream codes
    // in its own colours.
    if ((depth & 0x1F) != 8 || (depth & 0x20)) return false;
    if (tableId != 0) {
        DefaultColorTable256(colors);
        return true;
    }
    ByteCursor c;
    uint32_t first = 0, flagsAndLast = 0;
    if (!AtomCursor(file, stsd, c) || !c.Seek(uint64_t(stsd) + qt::kStsdFirstColorTable) || !c.U32be(first) ||
        !c.U32be(flagsAndLast))
        return false;
    const uint32_t last = flagsAndLast & 0xFFFF;
    std::fill(colors, colors + 256, RGBQUAD{});
    for (uint32_t i = first; i <= last && i < 256; ++i) {
        uint8_t e[8];
        if (!c.Bytes(e, sizeof e)) break;
        colors[i] = RGBQUAD{e[6], e[4], e[2], 0};
    }
    return true;
}

struct SampleTables {
    std::vector<uint32_t> sizes, runs, offsets;
    uint32_t maxSize = 0;
    uint32_t frames = 0;
};

// Walks the chunk runs of "stsc" over the chunk offsets of "stco": each chunk
// of a run starts a sample at its offset, its further samples follow one
// another. The first-chunk numbers only decide the run lengths (an entry whose
// first chunk is 0, or not below the next entry's, covers nothing); chunk
// offsets are consumed in order. The walk stops when the chunk offsets or the
// sample sizes run out, so it never writes past the offset table.
bool BuildOffsets(ByteCursor& stco, uint32_t chunkCount, SampleTables& t) {
    const uint32_t sampleCount = uint32_t(t.sizes.size());
    t.offsets.assign(sampleCount, 0);
    uint32_t s = 0, consumed = 0;
    const size_t entries = t.runs.size() / 3;
    for (size_t e = 0; e < entries; ++e) {
        const uint32_t first = t.runs[e * 3], perChunk = t.runs[e * 3 + 1];
        const uint32_t last = e + 1 < entries ? t.runs[(e + 1) * 3] - 1 : chunkCount;
        if (!(first - 1 < last)) continue;
        for (uint64_t k = 0; k < uint64_t(last) - first + 1; ++k) {
            if (consumed == chunkCount || s == sampleCount) {
                t.frames = s;
                return true;
            }
            uint32_t offset = 0;
            if (!stco.U32be(offset)) return false;
            ++consumed;
            t.offsets[s++] = offset;
            for (uint32_t j = 1; j < perChunk && s < sampleCount; ++j, ++s)
                t.offsets[s] = t.offsets[s - 1] + t.sizes[s - 1];
        }
        t.frames = s;
    }
    return true;
}

bool ReadTables(const CFileReader& file, uint32_t stbl, SampleTables& t) {
    ByteCursor stsz, stsc, stco;
    uint32_t sizeCount = 0, runCount = 0, chunkCount = 0;
    if (!OpenTable(file, stbl, kStsz, qt::kStszCount, 4, stsz, sizeCount) || !ReadWords(stsz, sizeCount, t.sizes))
        return false;
    for (uint32_t size : t.sizes) t.maxSize = std::max(t.maxSize, size);
    if (!OpenTable(file, stbl, kStsc, qt::kStscCount, 12, stsc, runCount) || !ReadWords(stsc, runCount * 3, t.runs))
        return false;
    if (!OpenTable(file, stbl, kStco, qt::kStcoCount, 4, stco, chunkCount)) return false;
    if (!BuildOffsets(stco, chunkCount, t)) return false;
    t.frames = std::min<uint32_t>(t.frames, uint32_t(std::numeric_limits<int32_t>::max()));
    return true;
}

}  // namespace

CZentDoc::~CZentDoc() { OnCloseDocument(); }

void CZentDoc::ResetReader() {
    m_movie.Reset();
    FreeSampleTables();
    m_nMaxSampleSize = 0;
}

void CZentDoc::FreeSampleTables() {
    std::vector<uint32_t>().swap(m_hSampleSizes);
    std::vector<uint32_t>().swap(m_hChunkRuns);
    std::vector<uint32_t>().swap(m_hSampleOffsets);
    m_nSampleSizeCount = 0;
    m_nChunkRunWords = 0;
}

bool CZentDoc::ReadDocument(const std::string& path) {
    return m_movie.Load(path) && CountTracks(path) && SelectFirstTrack(path) && ReadSampleTables(path) &&
           ReadVideoFormat(path) && ReadFrameTiming(path);
}

uint32_t CZentDoc::GetTrackFormat(const std::string& path, int32_t track) const {
    CFileReader file;
    if (!file.Open(path)) return 0;
    m_movie.Serve(file);
    const uint32_t stbl = FindTrackTable(file, m_movie, track);
    return stbl ? ReadFormatCode(file, stbl) : 0;
}

bool CZentDoc::IsVideoTrack(const std::string& path, int32_t track) const {
    CFileReader file;
    if (!file.Open(path)) return false;
    m_movie.Serve(file);
    const uint32_t trak = FindTrack(m_movie, track);
    const uint32_t stbl = trak ? FindAtomPath(file, trak, {kMdia, kMinf, kStbl}) : 0;
    const uint32_t format = stbl ? ReadFormatCode(file, stbl) : 0;
    if (format == 0 || format == kRaw) return false;
    // The media handler names the kind of track: sound, timecode, text and
    // chapter tracks have sample descriptions too. A track without one is
    // taken by its sample description alone.
    const uint32_t mdia = FindAtom(file, trak, kMdia, 0);
    const uint32_t hdlr = mdia ? FindAtom(file, mdia, kHdlr, 0) : 0;
    uint32_t subtype = 0;
    if (!hdlr || !ReadAtomField(file, hdlr, qt::kHdlrSubtype, subtype)) return true;
    return subtype == 0x76696465u;  // "vide", read big-endian
}

bool CZentDoc::CountTracks(const std::string& path) {
    int32_t last = -1;
    for (int32_t n = 0; n <= 255; ++n) {
        if (GetTrackFormat(path, n) == 0) break;
        if (IsVideoTrack(path, n)) last = n;
    }
    m_nLastTrack = std::max(last, 0);
    return last >= 0;
}

bool CZentDoc::SelectFirstTrack(const std::string& path) {
    for (int32_t n = 0; n <= m_nLastTrack; ++n) {
        if (GetTrackFormat(path, n) == 0) return false;
        if (!IsVideoTrack(path, n)) continue;
        m_nFirstTrack = m_nCurTrack = n;
        return true;
    }
    return false;
}

bool CZentDoc::ReadSampleTables(const std::string& path) {
    CFileReader file;
    if (!file.Open(path)) return false;
    m_movie.Serve(file);
    const uint32_t stbl = FindTrackTable(file, m_movie, m_nCurTrack);
    if (!stbl) return false;
    const uint32_t format = ReadFormatCode(file, stbl);
    if (format == 0 || format == kRaw) return false;
    SampleTables t;
    // A track without samples never reaches a frame load.
    if (!ReadTables(file, stbl, t) || t.frames == 0) return false;

    m_nSampleSizeCount = uint32_t(t.sizes.size());
    m_hSampleSizes = std::move(t.sizes);
    m_nChunkRunWords = uint32_t(t.runs.size());
    m_hChunkRuns = std::move(t.runs);
    m_hSampleOffsets = std::move(t.offsets);
    // No sample larger than the file can be read; the cap bounds the buffer.
    const uint64_t cap = std::min<uint64_t>(file.Size(), kMaxSampleBytes);
    m_nMaxSampleSize = std::max(m_nMaxSampleSize, uint32_t(std::min<uint64_t>(t.maxSize, cap)));
    m_nFrameCount = int32_t(t.frames);
    return true;
}

bool CZentDoc::ReadVideoFormat(const std::string& path) {
    int32_t width = 0, height = 0;
    uint32_t format = 0;
    RGBQUAD colors[256];
    bool palettised = false;
    {
        CFileReader file;
        if (!file.Open(path)) return false;
        m_movie.Serve(file);
        const uint32_t trak = FindTrack(m_movie, m_nCurTrack);
        const uint32_t tkhd = trak ? FindAtom(file, trak, kTkhd, 0) : 0;
        uint32_t w = 0, h = 0;
        if (!tkhd || !ReadAtomField(file, tkhd, qt::kTkhdWidthWord, w) || w == 0) return false;
        if (!ReadAtomField(file, tkhd, qt::kTkhdHeightWord, h)) return false;
        // Words beyond any picture size are not a frame size at all.
        if (w > uint32_t(kMaxDimension) || h > uint32_t(kMaxDimension)) return false;
        width = int32_t(w);
        height = int32_t(h);
        const uint32_t stbl = FindAtomPath(file, trak, {kMdia, kMinf, kStbl});
        format = stbl ? ReadFormatCode(file, stbl) : 0;
        if (format != kCvid && format != kIV32 && format != kJpeg) {
            Prompt(kMsgUnsupportedFormat, PromptIcon::Warning, PromptButtons::Ok);
            return false;
        }
        // Of these codecs only Cinepak codes palettised pictures.
        palettised = format == kCvid && ReadSampleColors(file, stbl, colors);
    }
    m_hFormat = std::make_unique<FormatBlock>();
    BITMAPINFOHEADER& h = m_hFormat->hdr;
    h = BITMAPINFOHEADER{};
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = palettised ? 8 : 24;
    if (palettised) std::copy(colors, colors + 256, m_hFormat->colors);
    h.biCompression = format == kJpeg ? kMJPG : format;
    h.biSizeImage = m_nMaxSampleSize;
    m_hFrameBits.assign(m_nMaxSampleSize, 0);
    SetupWorkBlocks();
    return true;
}

bool CZentDoc::ReadFrameTiming(const std::string& path) {
    CFileReader file;
    if (!file.Open(path)) return false;
    m_movie.Serve(file);
    const uint32_t mvhd = m_movie.FindChild(kMvhd, 0);
    uint32_t scale = 0;
    if (!mvhd || !ReadAtomField(file, mvhd, qt::kMvhdTimeScale, scale) || scale == 0) return false;

    const uint32_t trak = FindTrack(m_movie, m_nCurTrack);
    const uint32_t mdia = trak ? FindAtom(file, trak, kMdia, 0) : 0;
    // The durations count in the media's own time scale; the movie's stands
    // in when the track has no usable media header.
    if (const uint32_t mdhd = mdia ? FindAtom(file, mdia, kMdhd, 0) : 0) {
        uint32_t word = 0, mediaScale = 0;
        if (ReadAtomField(file, mdhd, qt::kMdhdVersion, word)) {
            const uint32_t version = word >> 24;
            const uint32_t field = version == 0 ? qt::kMdhdTimeScaleV0 : version == 1 ? qt::kMdhdTimeScaleV1 : 0;
            if (field && ReadAtomField(file, mdhd, field, mediaScale) && mediaScale != 0) scale = mediaScale;
        }
    }
    const uint32_t stbl = mdia ? FindAtomPath(file, mdia, {kMinf, kStbl}) : 0;
    const uint32_t stts = stbl ? FindAtom(file, stbl, kStts, 0) : 0;
    uint32_t duration = 0;
    if (!stts || !ReadAtomField(file, stts, qt::kSttsFirstDuration, duration) || duration == 0) return false;

    const uint64_t ms = uint64_t(duration) * 1000 / scale;
    const int32_t interval = int32_t(std::clamp<uint64_t>(ms, 1, std::numeric_limits<int32_t>::max()));
    m_nPlayInterval = interval;
    m_nDelay = interval;
    m_nTimeScale = scale;
    m_nFrameDuration = duration;
    return true;
}

bool CZentDoc::LoadCurrentFrame(const char* path) {
    const std::string file_path = path ? std::string(path) : m_strPathName;
    if (!m_hFormat || m_nFrameCount <= 0 || size_t(m_nFrameCount) > m_hSampleOffsets.size()) return false;
    if (m_nCurFrame < 0 || m_nCurFrame >= m_nFrameCount) return false;
    CFileReader file;
    if (!file.Open(file_path)) return false;
    uint32_t flags = 0;
    if (m_hFormat->hdr.biCompression == kCvid && !SeekCinepakKeyFrame(file, flags)) return false;
    const int32_t c = m_nCurFrame;
    if (!ReadSample(file, c)) return false;
    ++m_nLoadSerial;
    m_hFormat->hdr.biSizeImage = m_hSampleSizes[size_t(c)];
    m_dwDrawFlags = flags;
    return true;
}

// A Cinepak frame starts with a flags byte (0 for a key frame) and its 24-bit
// big-endian length. Moves m_nCurFrame to the frame to show as the seek flags
// ask, and checks its length against the sample table.
bool CZentDoc::SeekCinepakKeyFrame(const CFileReader& file, uint32_t& flags) {
    int32_t c = m_nCurFrame;
    uint32_t length = 0;
    for (;;) {
        uint32_t v = 0;
        if (!ReadU32BE(file, m_hSampleOffsets[size_t(c)], v)) return false;
        if (v >> 24 == 0) {
            length = v;
            flags = 0;
            break;
        }
        if (m_bSeekBackward != 0) {
            if (c == 0) {
                // No key frame before: the search ends, frame 0 goes on as it is.
                length = v & 0xFFFFFF;
                flags = DDF_NOTKEYFRAME;
                break;
            }
            m_nCurFrame = --c;
        } else if (m_bKeyFrameSeek != 1) {
            length = v & 0xFFFFFF;
            flags = DDF_NOTKEYFRAME;
            break;
        } else if (c < m_nFrameCount - 1) {
            m_nCurFrame = ++c;
        } else {
            // No key frame up to the end: turn back towards the last one.
            m_bSeekBackward = 1;
        }
    }
    if (m_hSampleSizes[size_t(c)] != length) {
        Prompt(kMsgFrameSizeDiffers, PromptIcon::None, PromptButtons::Ok);
        return false;
    }
    return true;
}

// Reads sample `frame` into the frame buffer, growing it (up to the capped
// largest sample) for a track opened after the first. Nothing is written
// unless the whole sample is in the file.
bool CZentDoc::ReadSample(const CFileReader& file, int32_t frame) {
    const uint32_t size = m_hSampleSizes[size_t(frame)];
    const uint64_t offset = m_hSampleOffsets[size_t(frame)];
    if (offset + size > file.Size()) return false;
    if (size > m_hFrameBits.size()) {
        if (size > m_nMaxSampleSize) return false;
        try {
            m_hFrameBits.resize(m_nMaxSampleSize);
        } catch (const std::bad_alloc&) {
            return false;  // the buffer keeps its size; the frame is not read
        }
    }
    return file.ReadExact(offset, m_hFrameBits.data(), size);
}

void CZentDoc::NextTrack() {
    for (int32_t n = m_nCurTrack + 1; n <= m_nLastTrack; ++n) {
        if (GetTrackFormat(m_strPathName, n) == 0) return;
        if (!IsVideoTrack(m_strPathName, n)) continue;
        SwitchTrack(n);
        return;
    }
}

void CZentDoc::PrevTrack() {
    for (int32_t n = m_nCurTrack - 1; n >= m_nFirstTrack; --n) {
        if (GetTrackFormat(m_strPathName, n) == 0) return;
        if (!IsVideoTrack(m_strPathName, n)) continue;
        SwitchTrack(n);
        return;
    }
}

// Rebuilds the sample tables for the track and shows its frame 0. A track
// whose tables cannot be read is refused: the document stays on the track
// it was showing, with its tables.
bool CZentDoc::SwitchTrack(int32_t track) {
    const int32_t previous = m_nCurTrack;
    m_nCurTrack = track;
    bool read = false;
    try {
        read = ReadSampleTables(m_strPathName);
    } catch (const std::bad_alloc&) {
        read = false;  // tables that cannot be held: the track is refused
    }
    if (!read) {
        m_nCurTrack = previous;
        return false;
    }
    m_nCurFrame = 0;
    return LoadCurrentFrame(nullptr);
}

}  // namespace zent
