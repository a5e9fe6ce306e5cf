#include "docs/gifdoc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "docs/gifblocks.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "platform/status.h"
#include "res/messages.h"

namespace zent {

namespace {

using gif::kExtension;
using gif::kGraphicControl;
using gif::kImage;
constexpr size_t kTableBytes = gif::kFullTableBytes;
constexpr size_t kReadAhead = 64 * 1024;
// What the saved screens that make jumps fast may take, and how many there are at most.
constexpr uint64_t kCheckpointBudget = uint64_t(64) << 20;
constexpr size_t kMaxCheckpoints = 16;
constexpr int kMinCheckpointStride = 32;
// The colour of the screen where no image has drawn, and of disposal 2.
constexpr uint8_t kBackground = 0xFF;

struct GraphicControl {
    bool present = false;  // the block carried data
    uint8_t packed = 0;
    uint16_t delay = 0;
    uint8_t transparent = 0;
};

// Reads a graphic control extension after its label. The GIF standard makes
// it one block of 4 bytes and a terminator; it is read as sub-blocks up to
// the one of size 0, so that longer or shorter blocks keep the file's
// structure (fields a short block lacks read as 0).
bool ReadGraphicControl(ByteCursor& cur, GraphicControl& gce) {
    uint8_t size = 0;
    if (!cur.U8(size)) return false;
    if (size == 0) return true;  // empty: it ended at once
    uint8_t b[255] = {};
    if (!cur.Bytes(b, size)) return false;
    gce.present = true;
    gce.packed = b[0];
    gce.delay = uint16_t(b[1] | b[2] << 8);
    gce.transparent = b[3];
    return SkipGifSubBlocks(cur);
}

// An application extension after its label: the looping extension
// ("NETSCAPE2.0" or "ANIMEXTS1.0", then a sub-block 1, count) gives the loop
// count; every other one is skipped.
bool ReadApplication(ByteCursor& cur, int& loopCount) {
    uint8_t size = 0;
    if (!cur.U8(size)) return false;
    if (size == 0) return true;
    uint8_t id[255] = {};
    if (!cur.Bytes(id, size)) return false;
    const bool looping = size == 11 && (std::memcmp(id, "NETSCAPE2.0", 11) == 0 || std::memcmp(id, "ANIMEXTS1.0", 11) == 0);
    for (;;) {
        if (!cur.U8(size)) return false;
        if (size == 0) return true;
        uint8_t b[255] = {};
        if (!cur.Bytes(b, size)) return false;
        if (looping && size >= 3 && b[0] == 1) loopCount = b[1] | b[2] << 8;
    }
}

void ConvertColorTable(const uint8_t* rgb, size_t entries, RGBQUAD* out) {
    for (size_t i = 0; i < entries; ++i) {
        out[i].rgbRed = rgb[3 * i];
        out[i].rgbGreen = rgb[3 * i + 1];
        out[i].rgbBlue = rgb[3 * i + 2];
        out[i].rgbReserved = 0;
    }
}

// The pixels of an image's code stream up to the end of the last row that
// lies on the screen (rows 0 .. shownHeight - 1), in the order the stream
// holds its rows: the rest is never seen, so it is not decoded.
uint64_t PixelsUpToLastShownRow(int width, int height, int shownHeight, bool interlaced) {
    if (!interlaced) return uint64_t(width) * uint64_t(shownHeight);
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    auto rowsOfPass = [](int p, int rows) { return rows > kStart[p] ? (rows - kStart[p] + kStep[p] - 1) / kStep[p] : 0; };
    uint64_t before = 0, last = 0;
    for (int p = 0; p < 4; ++p) {
        const int shown = rowsOfPass(p, shownHeight);
        if (shown > 0) last = std::max(last, before + uint64_t(shown));
        before += uint64_t(rowsOfPass(p, height));
    }
    return uint64_t(width) * last;
}

// The most pixels `bytes` bytes of LZW data can give. Codes take at least
// minCodeSize + 1 bits, and the k-th code after a clear code stands for at
// most k pixels (each new string is an older one plus one pixel), never more
// than the table can hold.
uint64_t MostPixelsFrom(uint64_t bytes, int minCodeSize) {
    const uint64_t codes = bytes * 8 / uint64_t(minCodeSize + 1);
    const uint64_t longest = uint64_t(kLzwTableSize) + 1;
    if (codes <= longest) return codes * (codes + 1) / 2;
    return longest * (longest + 1) / 2 + (codes - longest) * longest;
}

void ScreenHeader(BITMAPINFOHEADER& h, int width, int height) {
    h = BITMAPINFOHEADER{};
    h.biSize = 40;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biWidth = width;
    h.biHeight = height;
}

// The part of an image that lies on a screen of W x H.
struct Shown {
    int width = 0, height = 0;
};
Shown ShownPart(int left, int top, int width, int height, int W, int H) {
    if (left >= W || top >= H) return {};
    return {std::min(width, W - left), std::min(height, H - top)};
}

}  // namespace

CGifDoc::~CGifDoc() { OnCloseDocument(); }

void CGifDoc::ResetReader() {
    m_nFrameCount = 0;
    m_nScreenWidth = m_nScreenHeight = 0;
    m_aFilePalette = Palette{};
    m_nGlobalEntries = 0;
    m_aFrames.clear();
    m_aFrames.shrink_to_fit();
    m_image = GifSourceImage{};
    m_nLoopCount = -1;
    m_nComposed = -1;
    m_nChangedFrom = -1;
    m_aBeforeCurrent.clear();
    m_checkpoints.clear();
}

bool CGifDoc::SettingsAreTheFiles(const ExportSettings& s) const {
    const ExportSettings& f = m_fileSettings;
    return s.m_aPalette == f.m_aPalette && s.m_nOffsetR == 0 && s.m_nOffsetG == 0 && s.m_nOffsetB == 0 &&
           FlagsAreTheFiles(s) && s.m_nBackgroundIndex == f.m_nBackgroundIndex && !s.QualityMode();
}

bool CGifDoc::ScanGifFile(const std::string& path) {
    m_hFormat = std::make_unique<FormatBlock>();
    ScreenHeader(m_hFormat->hdr, 0, 0);
    CFileReader file;
    auto fail = [this] {
        FreeFrameBlocks();
        m_aFrames.clear();
        m_aFrames.shrink_to_fit();
        return false;
    };
    if (!file.Open(path)) return fail();
    file.ReadAhead(kReadAhead);
    ByteCursor cur(file);

    uint8_t screen[gif::kHeadBytes];
    if (!cur.Bytes(screen, sizeof screen)) return fail();  // not even a header
    const int width = screen[6] | screen[7] << 8;
    const int height = screen[8] | screen[9] << 8;
    // A screen with no pixels has nothing to place frames on (the view scales
    // by its size); one beyond the program's limits cannot be held.
    if (width == 0 || height == 0) {
        m_openError = Status::Failure("its logical screen of " + std::to_string(width) + " x " +
                                          std::to_string(height) + " pixels is empty",
                                      0, path);
        return fail();
    }
    if (width > kMaxDimension || height > kMaxDimension || DibImageSize(24, width, height) > kMaxImageBytes ||
        DibImageSize(32, width, height) > kMaxImageBytes) {
        m_openError = Status::Failure(
            "its logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is too large to hold (at most " + std::to_string(kMaxImageBytes >> 20) +
                " MiB a picture at 32 bits a pixel, " + std::to_string(kMaxDimension) + " pixels a side)",
            EFBIG, path);
        return fail();
    }
    m_nScreenWidth = width;
    m_nScreenHeight = height;
    ScreenHeader(m_hFormat->hdr, width, height);
    m_nBackgroundIndex = screen[11];

    bool ended = false;
    const uint8_t packed = screen[gif::kScreenPacked];
    if (packed & gif::kTableFlag) {
        const size_t entries = gif::TableEntries(packed);
        uint8_t table[kTableBytes];
        const size_t got = cur.BytesSome(table, 3 * entries);
        ConvertColorTable(table, got / 3, m_aFilePalette.data());
        m_nGlobalEntries = int(entries);
        ended = got < 3 * entries;
    }
    bool noColours = false;
    if (!ended) {
        if (!WalkBlocks(cur, ended)) return fail();
        // An image with neither its own table nor a global one has no colours.
        for (size_t k = 0; k < m_aFrames.size() && m_nGlobalEntries == 0 && !noColours; ++k) {
            uint8_t d[1 + gif::kDescriptorBytes];
            noColours = !file.ReadExact(m_aFrames[k].offset, d, sizeof d) || !(d[1 + gif::kDescriptorPacked] & gif::kTableFlag);
        }
    }
    if (noColours) {
        Prompt(kMsgGifNot256Colors, PromptIcon::Warning, PromptButtons::Ok);
        return fail();
    }
    // The question names the file on a line of its own above the text: it
    // may come while several files open (the command line, the recent list).
    if (ended && Prompt(ShownPath(path) + "\n" + kMsgGifDamaged, PromptIcon::Warning, PromptButtons::YesNo) !=
                     PromptReply::Yes)
        return fail();
    if (m_aFrames.empty()) return fail();
    m_aFrames.shrink_to_fit();
    m_nFrameCount = int32_t(std::min<size_t>(m_aFrames.size(), INT32_MAX));

    // Without a global table the first image's own table stands for the file's.
    if (m_nGlobalEntries == 0) {
        uint8_t d[1 + gif::kDescriptorBytes];
        if (file.ReadExact(m_aFrames[0].offset, d, sizeof d)) {
            const size_t entries = gif::TableEntries(d[1 + gif::kDescriptorPacked]);
            uint8_t table[kTableBytes];
            const size_t got = file.ReadAt(m_aFrames[0].offset + sizeof d, table, 3 * entries);
            ConvertColorTable(table, got / 3, m_aFilePalette.data());
        }
    }

    const uint64_t screenBytes = DibImageSize(24, width, height);
    m_hFormat->hdr.biSizeImage = uint32_t(screenBytes);
    m_hFrameBits.assign(size_t(screenBytes), kBackground);
    m_nCheckpointLimit = size_t(std::min<uint64_t>(kMaxCheckpoints, kCheckpointBudget / screenBytes));
    m_nCheckpointStride =
        m_nCheckpointLimit ? std::max<int>(kMinCheckpointStride, int(m_aFrames.size() / m_nCheckpointLimit) + 1) : 0;
    SetupWorkBlocks();
    std::memcpy(m_hExportFormat->colors, m_aFilePalette.data(), sizeof(m_aFilePalette));
    m_aPalette = m_aFilePalette;
    m_fileSettings = static_cast<const ExportSettings&>(*this);
    return true;
}

// Walks the blocks after the global colour table up to the trailer: one
// frame table entry per image whose descriptor is there, with the graphic
// control extension before it; the document's animation values from the
// last such extension. False for a block introducer that is none of
// extension, image and trailer; ended is set when the file ends before the
// trailer.
bool CGifDoc::WalkBlocks(ByteCursor& cur, bool& ended) {
    GraphicControl pending;
    const GifWalkEnd end = WalkGifBlocks(
        cur,
        [&](uint64_t, uint8_t label, ByteCursor& c) {
            if (label == gif::kApplication) return ReadApplication(c, m_nLoopCount);
            if (label != kGraphicControl) return SkipGifSubBlocks(c);
            GraphicControl gce;
            if (!ReadGraphicControl(c, gce)) return false;
            if (gce.present) {
                pending = gce;
                m_nGifFlags = gce.packed & 0x0F;
                m_nTransparentIndex = gce.transparent;
                if (gce.delay != 0) m_nDelay = m_nPlayInterval = gce.delay * 10;
            }
            return true;
        },
        [&](uint64_t at, ByteCursor& c) {
            uint8_t d[gif::kDescriptorBytes];
            if (!c.Bytes(d, sizeof d)) return false;
            GifFrameEntry e;
            e.offset = at;
            e.left = uint16_t(d[0] | d[1] << 8);
            e.top = uint16_t(d[2] | d[3] << 8);
            e.width = uint16_t(d[4] | d[5] << 8);
            e.height = uint16_t(d[6] | d[7] << 8);
            e.packed = pending.present ? pending.packed : 0;
            e.transparent = pending.transparent;
            e.delay = pending.delay;
            pending = GraphicControl{};
            m_aFrames.push_back(e);
            const uint8_t p = d[gif::kDescriptorPacked];
            uint8_t codeSize = 0;
            if ((p & gif::kTableFlag) && !c.Skip(3 * gif::TableEntries(p))) return false;
            return c.U8(codeSize) && SkipGifSubBlocks(c);
        });
    if (end == GifWalkEnd::BadIntroducer) return false;
    ended = end == GifWalkEnd::Ended;
    return true;
}

bool CGifDoc::LoadCurrentFrame(const char* path) {
    if (!m_hFormat || m_hFrameBits.empty()) return false;
    if (m_nCurFrame < 0 || m_nCurFrame >= m_nFrameCount) return false;
    if (m_nCurFrame == m_nComposed) return true;
    const std::string name = path ? std::string(path) : GetPathName();
    CFileReader file;
    if (!file.Open(name)) return false;
    file.ReadAhead(kReadAhead);
    if (Compose(file, m_nCurFrame)) return true;
    m_nComposed = -1;  // the screen holds a part of the way
    return false;
}

bool CGifDoc::Compose(const CFileReader& file, int n) {
    // Where to start: the screen as it is, a saved screen, an image that
    // covers the whole screen opaquely (what was beneath does not matter),
    // or the first frame on an empty screen; the latest of them.
    int start = 0;
    enum { Empty, Current, Saved } from = Empty;
    for (int j = n; j > 0; --j) {
        const GifFrameEntry& e = m_aFrames[size_t(j)];
        if (!e.Transparent() && !e.partial && e.left == 0 && e.top == 0 && e.width >= m_nScreenWidth &&
            e.height >= m_nScreenHeight) {
            start = j;
            break;
        }
        if (m_nComposed >= 0 && j - 1 == m_nComposed) {
            start = j;
            from = Current;
            break;
        }
        if (m_checkpoints.count(j - 1)) {
            start = j;
            from = Saved;
            break;
        }
    }
    m_nChangedFrom = -1;
    m_rcChanged = RECT{};
    auto touch = [this](int k) {
        const GifFrameEntry& e = m_aFrames[size_t(k)];
        const Shown s = ShownPart(e.left, e.top, e.width, e.height, m_nScreenWidth, m_nScreenHeight);
        if (s.width <= 0 || s.height <= 0) return;
        RECT& r = m_rcChanged;
        const bool none = r.right <= r.left || r.bottom <= r.top;
        r.left = none ? e.left : std::min<int>(r.left, e.left);
        r.top = none ? e.top : std::min<int>(r.top, e.top);
        r.right = none ? e.left + s.width : std::max<int>(r.right, e.left + s.width);
        r.bottom = none ? e.top + s.height : std::max<int>(r.bottom, e.top + s.height);
    };
    const int before = m_nComposed;
    if (from == Current) {
        Dispose(m_nComposed);
        touch(m_nComposed);
    } else if (from == Saved) {
        m_hFrameBits = m_checkpoints[start - 1].screen;
    } else {
        std::fill(m_hFrameBits.begin(), m_hFrameBits.end(), kBackground);
    }
    m_nComposed = -1;
    for (int k = start; k <= n; ++k) {
        const GifFrameEntry& e = m_aFrames[size_t(k)];
        const Shown s = ShownPart(e.left, e.top, e.width, e.height, m_nScreenWidth, m_nScreenHeight);
        std::vector<uint8_t> before;
        if (e.Disposal() == 3) SaveRect(e.left, e.top, s.width, s.height, before);
        if (from == Current) touch(k);
        if (!DecodeImage(file, k)) return false;
        // An image whose data ends early does not cover what was beneath it.
        if (k == start && start > 0 && from == Empty && !ImageComplete(k)) {
            m_aFrames[size_t(k)].partial = true;
            return Compose(file, n);
        }
        Draw();
        if (k == n) {
            m_aBeforeCurrent = std::move(before);
            break;
        }
        if (e.Disposal() == 2) FillRect(e.left, e.top, s.width, s.height);
        if (e.Disposal() == 3) RestoreRect(e.left, e.top, s.width, s.height, before);
        if (m_nCheckpointStride > 0 && (k + 1) % m_nCheckpointStride == 0 && !m_checkpoints.count(k) &&
            m_checkpoints.size() < m_nCheckpointLimit)
            m_checkpoints[k].screen = m_hFrameBits;
    }
    m_nComposed = n;
    if (from == Current) m_nChangedFrom = before;
    return true;
}

bool CGifDoc::ChangedSince(int since, RECT& r) const {
    if (since < 0 || m_nComposed < 0) return false;
    if (since == m_nComposed) {
        r = RECT{};
        return true;
    }
    if (since != m_nChangedFrom) return false;
    r = m_rcChanged;
    return true;
}

bool CGifDoc::ImageComplete(int k) const {
    const GifFrameEntry& e = m_aFrames[size_t(k)];
    const Shown s = ShownPart(e.left, e.top, e.width, e.height, m_nScreenWidth, m_nScreenHeight);
    if (m_image.width != s.width || m_image.height != s.height) return false;
    for (uint32_t n : m_rowsDone)
        if (n != uint32_t(s.width)) return false;
    return true;
}

void CGifDoc::Dispose(int k) {
    const GifFrameEntry& e = m_aFrames[size_t(k)];
    const Shown s = ShownPart(e.left, e.top, e.width, e.height, m_nScreenWidth, m_nScreenHeight);
    if (e.Disposal() == 2) FillRect(e.left, e.top, s.width, s.height);
    if (e.Disposal() == 3) RestoreRect(e.left, e.top, s.width, s.height, m_aBeforeCurrent);
}

void CGifDoc::FillRect(int left, int top, int width, int height) {
    const size_t stride = size_t(DibStride(24, m_nScreenWidth));
    for (int y = 0; y < height; ++y)
        std::memset(m_hFrameBits.data() + size_t(m_nScreenHeight - 1 - (top + y)) * stride + 3 * size_t(left),
                    kBackground, 3 * size_t(width));
}

void CGifDoc::SaveRect(int left, int top, int width, int height, std::vector<uint8_t>& out) const {
    const size_t stride = size_t(DibStride(24, m_nScreenWidth)), row = 3 * size_t(width);
    out.resize(row * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + row * size_t(y),
                    m_hFrameBits.data() + size_t(m_nScreenHeight - 1 - (top + y)) * stride + 3 * size_t(left), row);
}

void CGifDoc::RestoreRect(int left, int top, int width, int height, const std::vector<uint8_t>& from) {
    const size_t stride = size_t(DibStride(24, m_nScreenWidth)), row = 3 * size_t(width);
    if (from.size() < row * size_t(height)) return;
    for (int y = 0; y < height; ++y)
        std::memcpy(m_hFrameBits.data() + size_t(m_nScreenHeight - 1 - (top + y)) * stride + 3 * size_t(left),
                    from.data() + row * size_t(y), row);
}

bool CGifDoc::DecodeImage(const CFileReader& file, int k) {
    const GifFrameEntry& e = m_aFrames[size_t(k)];
    ByteCursor cur(file);
    uint8_t desc[1 + gif::kDescriptorBytes];
    if (!cur.Seek(e.offset) || !cur.Bytes(desc, sizeof desc) || desc[0] != kImage) return false;
    GifSourceImage& img = m_image;
    const Shown s = ShownPart(e.left, e.top, e.width, e.height, m_nScreenWidth, m_nScreenHeight);
    img.left = e.left;
    img.top = e.top;
    img.width = s.width;
    img.height = 0;  // rows the data reaches, below
    img.packed = e.packed;
    img.transparent = e.transparent;
    img.delay = e.delay;
    const uint8_t packed = desc[1 + gif::kDescriptorPacked];
    img.localTable = (packed & gif::kTableFlag) != 0;
    // A local table cut by the end of the file keeps the global entries it lacks.
    img.colors = m_aFilePalette;
    img.entries = m_nGlobalEntries ? m_nGlobalEntries : 256;
    if (img.localTable) {
        img.entries = int(gif::TableEntries(packed));
        uint8_t table[kTableBytes];
        const size_t got = cur.BytesSome(table, 3 * size_t(img.entries));
        ConvertColorTable(table, got / 3, img.colors.data());
    }
    img.indices.clear();
    m_rowsDone.clear();
    uint8_t codeSize = 0;
    if (s.width <= 0 || s.height <= 0 || !cur.U8(codeSize) || codeSize < 2 || codeSize > 8) return true;

    // The decoder's pixel run holds what can reach the screen and what the
    // rest of the file can hold, not the image's claimed size.
    const bool interlaced = packed & gif::kInterlaceFlag;
    const int width = e.width, height = e.height;
    const uint64_t pixels = std::min(PixelsUpToLastShownRow(width, height, s.height, interlaced),
                                     MostPixelsFrom(cur.Remaining(), codeSize));
    // Image data that ends early or breaks off still shows the pixels decoded
    // before it; the rest of the image leaves the screen as it was.
    if (!m_decoder.Decode(cur, codeSize, size_t(pixels)) || m_decoder.Produced() == 0) return true;

    // Rows in stream order: interlaced images come in four passes (every 8th
    // row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const size_t produced = m_decoder.Produced();
    const size_t rowsInStream = (produced + size_t(width) - 1) / size_t(width);
    int span = 0;
    {
        int pass = 0, row = 0;
        for (size_t r = 0; r < rowsInStream && row < height; ++r) {
            if (row < s.height) span = std::max(span, row + 1);
            if (!interlaced) {
                ++row;
                continue;
            }
            row += kStep[pass];
            while (row >= height && pass < 3) row = kStart[++pass];
        }
    }
    const uint8_t fill = e.Transparent() ? e.transparent : 0;
    img.height = span;
    img.indices.assign(size_t(s.width) * size_t(span), fill);
    m_rowsDone.assign(size_t(span), 0);
    const uint8_t* px = m_decoder.Pixels();
    size_t left = produced;
    int pass = 0, row = 0;
    while (left > 0 && row < height) {
        const size_t n = std::min(left, size_t(width));
        if (row < span) {
            const size_t shown = std::min(n, size_t(s.width));
            std::memcpy(img.indices.data() + size_t(row) * size_t(s.width), px, shown);
            m_rowsDone[size_t(row)] = uint32_t(shown);
        }
        px += n;
        left -= n;
        if (!interlaced) {
            ++row;
            continue;
        }
        row += kStep[pass];
        while (row >= height && pass < 3) row = kStart[++pass];
    }
    return true;
}

void CGifDoc::Draw() {
    const GifSourceImage& img = m_image;
    if (img.width <= 0 || img.height <= 0) return;
    uint8_t bgr[256][3];
    for (int i = 0; i < 256; ++i) {
        bgr[i][0] = img.colors[size_t(i)].rgbBlue;
        bgr[i][1] = img.colors[size_t(i)].rgbGreen;
        bgr[i][2] = img.colors[size_t(i)].rgbRed;
    }
    const bool keyed = img.packed & 1;
    const uint8_t key = img.transparent;
    const size_t stride = size_t(DibStride(24, m_nScreenWidth));
    for (int y = 0; y < img.height; ++y) {
        uint8_t* out = m_hFrameBits.data() + size_t(m_nScreenHeight - 1 - (img.top + y)) * stride + 3 * size_t(img.left);
        const uint8_t* in = img.indices.data() + size_t(y) * size_t(img.width);
        const uint32_t n = m_rowsDone[size_t(y)];
        for (uint32_t x = 0; x < n; ++x, out += 3) {
            const uint8_t v = in[x];
            if (keyed && v == key) continue;
            out[0] = bgr[v][0];
            out[1] = bgr[v][1];
            out[2] = bgr[v][2];
        }
    }
}

}  // namespace zent
