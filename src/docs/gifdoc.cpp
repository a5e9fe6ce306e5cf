#include "docs/gifdoc.h"

#include <algorithm>
#include <cstring>

#include "docs/gifblocks.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent {

namespace {

using gif::kExtension;
using gif::kGraphicControl;
using gif::kImage;
constexpr uint8_t kTransparentFlag = 0x01;  // bit 0 of the graphic control extension's packed byte
constexpr size_t kGlobalTableBytes = gif::kFullTableBytes;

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

// Every other extension (application, comment, plain text) is skipped
// sub-block by sub-block up to the block of size 0: comments written by
// other tools often have several sub-blocks.
bool SkipExtension(ByteCursor& cur) { return SkipGifSubBlocks(cur); }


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

// Pixels decoded at most for one image, whatever the file: twice the screen,
// and never less than this many (so the usual overhang of an image past the
// screen's edge is decoded in full).
constexpr uint64_t kMinDecodeBudget = uint64_t(64) << 20;

void PresetHeader(BITMAPINFOHEADER& h) {
    h = BITMAPINFOHEADER{};
    h.biSize = 40;
    h.biPlanes = 1;
    h.biBitCount = 8;
}

}  // namespace

CGifDoc::~CGifDoc() { OnCloseDocument(); }

void CGifDoc::ResetReader() {
    m_nFrameCount = 0;
    m_nScreenWidth = m_nScreenHeight = 0;
    m_nFrameLeft = m_nFrameTop = 0;
    m_nFramePacked = 0;
    m_nFrameTransparent = -1;
    m_aFilePalette = Palette{};
    m_aFrameOffsets.fill(0);
}

void CGifDoc::CountFrame(uint64_t offset) {
    // The frame table is full at kMaxFrames: later frames are not counted,
    // the rest of the file is still walked for its values and its trailer.
    if (m_nFrameCount < kMaxFrames) m_aFrameOffsets[size_t(m_nFrameCount++)] = offset;
}

bool CGifDoc::ScanGifFile(const std::string& path) {
    m_hFormat = std::make_unique<FormatBlock>();
    PresetHeader(m_hFormat->hdr);
    CFileReader file;
    auto fail = [this] {
        FreeFrameBlocks();
        return false;
    };
    if (!file.Open(path)) return fail();
    ByteCursor cur(file);

    uint8_t screen[gif::kHeadBytes];
    if (!cur.Bytes(screen, sizeof screen)) return fail();  // not even a header
    const int width = screen[6] | screen[7] << 8;
    const int height = screen[8] | screen[9] << 8;
    m_hFormat->hdr.biWidth = m_nScreenWidth = width;
    m_hFormat->hdr.biHeight = m_nScreenHeight = height;
    if ((screen[gif::kScreenPacked] & gif::kTableSizeBits) != gif::kTableSizeBits) {
        Prompt(kMsgGifNot256Colors, PromptIcon::Warning, PromptButtons::Ok);
        return fail();
    }
    // A screen with no pixels has nothing to place frames on (the view scales
    // by its size); one beyond the program's limits cannot be held.
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
        DibImageSize(8, width, height) > kMaxImageBytes)
        return fail();
    m_nBackgroundIndex = screen[11];

    bool ended = false;
    uint8_t table[kGlobalTableBytes];
    if (cur.Bytes(table, sizeof table)) {
        ConvertColorTable(table, 256, m_hFormat->colors);
        std::memcpy(m_aFilePalette.data(), m_hFormat->colors, sizeof(m_aFilePalette));
        if (!WalkBlocks(cur, ended)) return fail();
    } else {
        ended = true;
    }
    if (ended && Prompt(kMsgGifDamaged, PromptIcon::Warning, PromptButtons::YesNo) != PromptReply::Yes)
        return fail();

    m_hFormat->hdr.biSizeImage = uint32_t(DibImageSize(8, width, height));
    m_hFrameBits.assign(m_hFormat->hdr.biSizeImage, 0);
    SetupWorkBlocks();
    std::memcpy(m_hExportFormat->colors, m_aFilePalette.data(), sizeof(m_aFilePalette));
    m_aPalette = m_aFilePalette;
    return true;
}

// Walks the blocks after the global colour table up to the trailer, counting
// frames and taking the animation values. False for a block introducer that
// is none of extension, image and trailer; ended is set when the file ends
// before the trailer.
bool CGifDoc::WalkBlocks(ByteCursor& cur, bool& ended) {
    bool pending = false;  // a frame was counted at its graphic control extension
    const GifWalkEnd end = WalkGifBlocks(
        cur,
        [&](uint64_t at, uint8_t label, ByteCursor& c) {
            if (label != kGraphicControl) return SkipExtension(c);
            CountFrame(at);
            pending = true;
            GraphicControl gce;
            if (!ReadGraphicControl(c, gce)) return false;
            if (gce.present) {
                m_nGifFlags = m_nFramePacked = gce.packed & 0x0F;
                m_nTransparentIndex = gce.transparent;
                if (gce.delay != 0) m_nDelay = m_nPlayInterval = gce.delay * 10;
            }
            return true;
        },
        [&](uint64_t at, ByteCursor& c) {
            // Counted before its descriptor is read: a file cut inside it
            // still gives the frame.
            if (!pending) CountFrame(at);
            pending = false;
            GifImageHead head;
            return ReadGifImageHead(c, head) && SkipGifSubBlocks(c);
        });
    if (end == GifWalkEnd::BadIntroducer) return false;
    ended = end == GifWalkEnd::Ended;
    return true;
}

bool CGifDoc::LoadCurrentFrame(const char* path) {
    if (!m_hFormat) return false;
    const std::string name = path ? std::string(path) : GetPathName();
    if (m_nCurFrame < 0 || m_nCurFrame >= m_nFrameCount) return false;
    CFileReader file;
    if (!file.Open(name)) return false;
    ByteCursor cur(file);
    if (!cur.Seek(m_aFrameOffsets[size_t(m_nCurFrame)])) return false;

    int32_t packed = m_nFramePacked;
    int32_t transparent = -1;
    uint8_t b = 0;
    for (;;) {
        if (!cur.U8(b)) return false;
        if (b != kExtension) break;
        uint8_t label = 0;
        if (!cur.U8(label)) return false;
        if (label == kGraphicControl) {
            GraphicControl gce;
            if (!ReadGraphicControl(cur, gce)) return false;
            if (gce.present) {
                packed = gce.packed & 0x0F;
                transparent = (gce.packed & kTransparentFlag) ? gce.transparent : -1;
            }
        } else if (!SkipExtension(cur)) {
            return false;
        }
    }
    if (b != kImage) return false;

    // A file cut inside the image descriptor or the local colour table still
    // gives its frame: the fields that are not there read 0, the colour
    // entries that are not there stay those of the global table.
    uint8_t desc[9] = {};
    cur.BytesSome(desc, sizeof desc);
    const int left = desc[0] | desc[1] << 8, top = desc[2] | desc[3] << 8;
    const int width = desc[4] | desc[5] << 8, height = desc[6] | desc[7] << 8;
    // The part outside the logical screen is never seen (frames are placed
    // on the screen), so the frame is cut to the screen; an image wholly off
    // the screen has nothing to show and fails to load. This also keeps the
    // pictures made from a frame within the size of the view. An image of
    // no pixels loads (its place and disposal count) and draws nothing.
    const bool empty = width == 0 || height == 0;
    if (!empty && (left >= m_nScreenWidth || top >= m_nScreenHeight)) return false;
    const int shownWidth = empty ? 0 : std::min(width, m_nScreenWidth - left);
    const int shownHeight = empty ? 0 : std::min(height, m_nScreenHeight - top);
    const uint64_t imageBytes = DibImageSize(8, shownWidth, shownHeight);

    FormatBlock fmt;
    fmt.hdr = m_hFormat->hdr;
    fmt.hdr.biWidth = shownWidth;
    fmt.hdr.biHeight = shownHeight;
    fmt.hdr.biSizeImage = uint32_t(imageBytes);
    std::memcpy(fmt.colors, m_aFilePalette.data(), sizeof(fmt.colors));
    const uint8_t imagePacked = desc[gif::kDescriptorPacked];
    if (imagePacked & gif::kTableFlag) {
        const size_t entries = gif::TableEntries(imagePacked);
        uint8_t table[kGlobalTableBytes];
        const size_t got = cur.BytesSome(table, 3 * entries);
        ConvertColorTable(table, got / 3, fmt.colors);
    }
    uint8_t codeSize = 0;
    const bool haveData = cur.U8(codeSize);
    if (haveData && (codeSize < 2 || codeSize > 8)) return false;

    *m_hFormat = fmt;
    m_nFrameLeft = left;
    m_nFrameTop = top;
    m_nFramePacked = packed;
    m_nFrameTransparent = transparent;
    if (m_hFrameBits.size() < imageBytes) m_hFrameBits.resize(size_t(imageBytes), 0);
    // Image data that ends early or breaks off still shows the rows decoded
    // before it: the load succeeds either way.
    if (haveData && !empty)
        static_cast<void>(DecodeImage(cur, codeSize, width, height, fmt.hdr, (imagePacked & gif::kInterlaceFlag) != 0));
    return true;
}

bool CGifDoc::DecodeImage(ByteCursor& cur, int minCodeSize, int imageWidth, int imageHeight,
                          const BITMAPINFOHEADER& hdr, bool interlaced) {
    const size_t width = size_t(imageWidth);
    const size_t shown = size_t(hdr.biWidth);  // the columns that lie on the screen
    const int height = imageHeight;
    const size_t stride = size_t(DibStride(8, hdr.biWidth));
    // The decoder's pixel run holds what can reach the screen and what the
    // rest of the file can hold, not the image's claimed size.
    if (minCodeSize < 2 || minCodeSize > 8) return false;
    const uint64_t budget =
        std::max(kMinDecodeBudget, 2 * uint64_t(m_nScreenWidth) * uint64_t(m_nScreenHeight));
    const uint64_t pixels = std::min({PixelsUpToLastShownRow(imageWidth, imageHeight, hdr.biHeight, interlaced),
                                      MostPixelsFrom(cur.Remaining(), minCodeSize), budget});
    if (!m_decoder.Decode(cur, minCodeSize, size_t(pixels))) return false;

    // Image row r goes to buffer row hdr.biHeight - 1 - r (rows below the
    // screen are dropped). Interlaced images come in four passes: every 8th
    // row from 0, every 8th from 4, every 4th from 2, every 2nd from 1; a
    // pass starting below the image is left out.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const uint8_t* px = m_decoder.Pixels();
    size_t left = m_decoder.Produced();
    uint8_t* bits = m_hFrameBits.data();
    int pass = 0, row = 0;
    while (left > 0 && row < height) {
        const size_t n = std::min(left, width);
        if (row < hdr.biHeight) std::memcpy(bits + size_t(hdr.biHeight - 1 - row) * stride, px, std::min(n, shown));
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

}  // namespace zent
