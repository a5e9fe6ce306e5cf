#include "export/gifwriter.h"

#include "docs/lzw_decoder.h"

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "docs/gifblocks.h"
#include "docs/gifdoc.h"
#include "export/render.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent {

namespace {

constexpr uint8_t kColourResolution8 = 0x70;  // screen packed: 8 bits per primary

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void PutTable(std::vector<uint8_t>& v, const RGBQUAD* colors) {
    for (int i = 0; i < 256; ++i) v.insert(v.end(), {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue});
}

// Header, logical screen descriptor, global colour table and the looping
// extension of a new file: 6 + 7 + 768 + 19 bytes (the looping extension
// left out for a GIF document whose file had none).
std::vector<uint8_t> FileHead(const CDocumentBase& doc, int w, int h) {
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(v, uint32_t(w));
    Put16(v, uint32_t(h));
    // A global table of 256 entries, 8 bits of colour resolution.
    v.push_back(gif::kTableFlag | kColourResolution8 | gif::kTableSizeBits);
    v.push_back(uint8_t(doc.m_nBackgroundIndex));
    v.push_back(0);
    PutTable(v, doc.m_hExportFormat->colors);
    // The looping extension: the application block "NETSCAPE2.0", then one
    // sub-block of 3 bytes: 1 (the loop sub-block's id) and the 16-bit loop
    // count, then the terminator.
    const int loops = SaveLoopCount(doc);
    if (loops < 0) return v;
    static const char kLoopId[] = "NETSCAPE2.0";
    v.insert(v.end(), {gif::kExtension, gif::kApplication, uint8_t(sizeof kLoopId - 1)});
    v.insert(v.end(), kLoopId, kLoopId + sizeof kLoopId - 1);
    v.insert(v.end(), {3, 1});
    Put16(v, uint32_t(loops));
    v.push_back(0);
    return v;
}

}  // namespace

uint16_t GifDelayField(int32_t ms) { return uint16_t(std::clamp(ms / 10, 0, 65535)); }

int SaveLoopCount(const CDocumentBase& doc) {
    if (const auto* g = dynamic_cast<const CGifDoc*>(&doc); g && g->LoopIsTheFiles(doc)) return g->LoopCount();
    return doc.m_bNoLoop == 1 ? 1 : 0;  // once, or without end
}

const char* const kWhyNoFrame = "no frame was written";

namespace {

// A file that cannot be written: the message (if any) with its reason, the
// render released.
Status Refuse(CDocumentBase& doc, const char* message, Status why) {
    if (message) PromptFailure(message, why);
    ReleaseExportRender(doc);
    return why;
}

// What an append needs from an existing GIF: where its trailer is, how many
// images it has, and its global table when it has one of 256 entries. Walks
// the blocks (read ahead, no image is decoded); fails for anything that is
// not a whole GIF (no trailer, an image without colours, pixels or image
// data), so that an append never adds frames to a file no decoder could
// read to its end. A cancel of the save stops the walk at the next block.
struct GifLayout {
    uint64_t trailer = 0;
    int images = 0;
    bool fullTable = false;
    bool cancelled = false;
    uint8_t table[gif::kFullTableBytes] = {};
};

bool ScanGif(CFileReader& f, GifLayout& out) {
    f.ReadAhead(size_t(64) << 10);
    ByteCursor c(f);
    uint8_t head[gif::kHeadBytes];
    if (!c.Bytes(head, sizeof head)) return false;
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return false;
    const bool globalTable = head[gif::kScreenPacked] & gif::kTableFlag;
    if (globalTable) {
        const size_t entries = gif::TableEntries(head[gif::kScreenPacked]);
        out.fullTable = entries == 256;
        if (out.fullTable) {
            if (!c.Bytes(out.table, sizeof out.table)) return false;
        } else if (!c.Skip(3 * entries)) {
            return false;
        }
    }
    const GifWalkEnd end = WalkGifBlocks(
        c,
        [&](uint64_t, uint8_t, ByteCursor& cur) {
            if (SaveCancelRequested()) return !(out.cancelled = true);
            return SkipGifSubBlocks(cur);
        },
        [&](uint64_t, ByteCursor& cur) {
            if (SaveCancelRequested()) return !(out.cancelled = true);
            GifImageHead image;
            if (!ReadGifImageHead(cur, image)) return false;
            if (image.width == 0 || image.height == 0 || (!(image.packed & gif::kTableFlag) && !globalTable))
                return false;
            // Image data: a code size LZW allows and at least one sub-block.
            uint8_t first = 0;
            if (image.minCodeSize < 2 || image.minCodeSize > 8) return false;
            const uint64_t data = cur.Pos();
            if (!cur.U8(first) || first == 0 || !cur.Seek(data) || !SkipGifSubBlocks(cur)) return false;
            ++out.images;
            return true;
        });
    if (end != GifWalkEnd::Trailer) return false;
    out.trailer = c.Pos() - 1;
    return true;
}

}  // namespace

bool IsWholeGif(const std::string& path) {
    CFileReader reader(path);
    GifLayout layout;
    return reader.IsOpen() && ScanGif(reader, layout);
}

int GifImageCount(const std::string& path) {
    CFileReader reader(path);
    GifLayout layout;
    return reader.IsOpen() && ScanGif(reader, layout) ? layout.images : -1;
}

RECT GifFrameTarget(const CDocumentBase&, const RECT& rc) { return rc; }

Status LockSaveTarget(CSaveTarget& target, const std::string& path) {
    Status locked = target.Lock(path);
    // Said: another save, no regular file, several names (hard links).
    if (!locked && (target.Busy() || locked.Err() == EMLINK || !NonRegularKind(path).empty()))
        PromptFailure(kMsgWriteFileOpen, locked);
    return locked;
}

namespace {

// Why the export picture cannot be made: past the limit, or an empty view.
Status NoExportPicture(const CSaveTarget& target, const RECT& rc) {
    if (Status fits = OutputPictureFits(RenderWidth(rc), RenderHeight(rc), 8, target.Path()); !fits) return fits;
    return Status::Failure("the export picture of " + std::to_string(RenderWidth(rc)) + " x " +
                               std::to_string(RenderHeight(rc)) + " pixels cannot be made",
                           0, target.Path());
}

}  // namespace

Expected<HGIFFILE> CreateGifFile(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc) {
    CSaveTarget target;
    if (Status locked = LockSaveTarget(target, path); !locked) return Refuse(doc, nullptr, locked);
    return CreateGifFile(doc, std::move(target), dc, rc);
}

Expected<HGIFFILE> CreateGifFile(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc) {
    if (!PrepareExportRender(doc, dc, rc)) return Refuse(doc, nullptr, NoExportPicture(target, rc));
    auto gif = std::make_unique<CGifFile>();
    // Another user's file, which the new file cannot be given back to, is
    // said; a file that cannot be made is not.
    const bool existed = target.Exists();
    if (Status begun = gif->m_file.Begin(std::move(target), false); !begun)
        return Refuse(doc, existed && begun.Err() == EPERM ? kMsgWriteFileOpen : nullptr, begun);
    const std::vector<uint8_t> head = FileHead(doc, RenderWidth(rc), RenderHeight(rc));
    if (!gif->m_file.Write(head.data(), head.size()))
        return Refuse(doc, nullptr, gif->m_file.Error());  // the temporary goes with gif
    gif->m_nFrameEnd = head.size();
    doc.m_bLocalPalette = 0;
    return gif;
}

Expected<HGIFFILE> AppendGifFile(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc) {
    CSaveTarget target;
    if (Status locked = target.Lock(path); !locked) return Refuse(doc, kMsgWriteFileOpen, locked);
    return AppendGifFile(doc, std::move(target), dc, rc);
}

Expected<HGIFFILE> AppendGifFile(CDocumentBase& doc, CSaveTarget target, Canvas* dc, const RECT& rc) {
    const std::string path = target.Path();
    if (!target.IsLocked())
        return Refuse(doc, kMsgWriteFileOpen, Status::Failure("the file is not locked for the save", 0, path));
    if (!target.Exists())
        return Refuse(doc, kMsgWriteFileOpen, Status::Failure("there is no file to append to", ENOENT, path));
    if (!PrepareExportRender(doc, dc, rc)) return Refuse(doc, kMsgWriteFileOpen, NoExportPicture(target, rc));
    CFileReader reader;
    if (Status opened = reader.Open(target.ResolvedPath()); !opened)
        return Refuse(doc, kMsgWriteFileOpen, opened.WithPath(path));
    uint8_t head[13];
    if (!reader.ReadExact(0, head, 13))
        return Refuse(doc, kMsgWriteFileOpen, Status::Failure("is not a GIF file", 0, path));
    const int screenW = head[6] | head[7] << 8, screenH = head[8] | head[9] << 8;
    if (screenW < RenderWidth(rc) || screenH < RenderHeight(rc)) {
        return Refuse(doc, kMsgScreenTooLarge,
                      Status::Failure("its screen of " + std::to_string(screenW) + " x " + std::to_string(screenH) +
                                          " is smaller than the picture",
                                      0, path));
    }

    // Only a GIF whose blocks lead to a trailer is extended; anything else
    // (another signature, a cut-off file) is refused untouched.
    GifLayout layout;
    const bool whole = ScanGif(reader, layout);
    if (layout.cancelled) return Refuse(doc, nullptr, Status::Failure("the save was cancelled", ECANCELED, path));
    if (!whole)
        return Refuse(doc, kMsgWriteFileOpen,
                      Status::Failure("is not a whole GIF file that frames can be added to", 0, path));
    reader.Close();
    // New frames carry their own table unless the file's 256-entry global
    // table is the export table; a smaller or missing global table differs.
    doc.m_bLocalPalette = 0;
    const RGBQUAD* colors = doc.m_hExportFormat->colors;
    for (int i = 0; i < 256 && !doc.m_bLocalPalette; ++i) {
        const uint8_t* e = layout.table + 3 * i;
        if (!layout.fullTable || e[0] != colors[i].rgbRed || e[1] != colors[i].rgbGreen ||
            e[2] != colors[i].rgbBlue)
            doc.m_bLocalPalette = 1;
    }
    // The frames go into a copy of the file, which replaces it at the finish.
    auto gif = std::make_unique<CGifFile>();
    if (Status begun = gif->m_file.Begin(std::move(target), true); !begun)
        return Refuse(doc, begun.Err() == ECANCELED ? nullptr : kMsgWriteFileOpen, begun);
    // The frames written carry graphic control extensions: a GIF87a file
    // becomes a GIF89a file.
    if (head[4] == '7') {
        gif->m_file.Seek(3);
        if (!gif->m_file.Write("89a", 3)) return Refuse(doc, kMsgWriteFileOpen, gif->m_file.Error());
    }
    gif->m_nFrameEnd = layout.trailer;  // the first frame replaces the old trailer
    gif->m_nOldFrames = layout.images;
    return gif;
}

GifFrameValues GifFrameValuesOf(const ExportSettings& s, int left, int top, const RGBQUAD* localTable) {
    GifFrameValues v;
    v.left = left;
    v.top = top;
    v.disposal = uint8_t((s.m_nGifFlags >> 2) & 7);
    v.userInput = (s.m_nGifFlags & 2) != 0;
    v.transparent = (s.m_nGifFlags & 1) != 0;
    v.transparentIndex = uint8_t(s.m_nTransparentIndex);
    v.delay = GifDelayField(s.m_nDelay);
    v.localTable = localTable;
    v.localEntries = 256;
    return v;
}

void BuildGifImage(const GifFrameValues& f, const uint8_t* top, int width, int height, ptrdiff_t stride,
                   CLzwEncoder& encoder, std::vector<uint8_t>& v) {
    const uint8_t packed = uint8_t((f.disposal & 7) << 2 | (f.userInput ? 2 : 0) | (f.transparent ? 1 : 0));
    v.insert(v.end(), {gif::kExtension, gif::kGraphicControl, gif::kGraphicControlBytes, packed});
    Put16(v, f.delay);
    v.push_back(f.transparentIndex);
    v.push_back(0);
    v.push_back(gif::kImage);
    Put16(v, uint32_t(f.left));
    Put16(v, uint32_t(f.top));
    Put16(v, uint32_t(width));
    Put16(v, uint32_t(height));
    // The table-size bits are set also when the frame has no table of its own.
    if (f.localTable) {
        const int entries = std::clamp(f.localEntries, 2, 256);
        uint8_t bits = 0;
        while ((2 << bits) < entries) ++bits;
        v.push_back(uint8_t(gif::kTableFlag | bits));
        for (int i = 0; i < (2 << bits); ++i) {
            const RGBQUAD c = i < entries ? f.localTable[i] : RGBQUAD{};
            v.insert(v.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
        }
    } else {
        v.push_back(gif::kTableSizeBits);
    }
    v.push_back(8);
    encoder.Encode(top, width, height, stride, v);
    v.push_back(0);
}

void BuildGifFrame(const GifFrameValues& f, const Dib& pic, CLzwEncoder& encoder, std::vector<uint8_t>& v) {
    const BITMAPINFOHEADER& hdr = pic.Header();
    const ptrdiff_t stride = ptrdiff_t(DibStride(8, hdr.biWidth));
    const uint8_t* top = hdr.biHeight > 0 ? pic.Bits() + stride * (hdr.biHeight - 1) : pic.Bits();
    BuildGifImage(f, top, hdr.biWidth, hdr.biHeight, -stride, encoder, v);
}

void BuildGifFrame(const ExportSettings& s, bool localPalette, int left, int top, const FormatBlock& ex,
                   const Dib& pic, CLzwEncoder& encoder, std::vector<uint8_t>& v) {
    BuildGifFrame(GifFrameValuesOf(s, left, top, localPalette ? ex.colors : nullptr), pic, encoder, v);
}

bool PutGifFrame(CGifFile& gif, const std::vector<uint8_t>& v) {
    if (gif.m_bFailed) return false;
    gif.m_file.Seek(gif.m_nFrameEnd);
    if (!gif.m_file.Write(v.data(), v.size())) {
        gif.m_bFailed = true;
        return false;
    }
    gif.m_nFrameEnd += v.size();
    ++gif.m_nFrames;
    return true;
}

Status FinishGifFile(CDocumentBase& doc, HGIFFILE gif) {
    ReleaseExportRender(doc);
    if (!gif) return Status::Failure("no file was opened for the save");
    CSafeWriter& f = gif->m_file;
    if (gif->m_bFailed || f.Failed()) {
        Status why = f.Failed() ? f.Error() : Status::Failure("a frame could not be written", 0, f.TargetPath());
        f.Abandon();
        return why;
    }
    if (gif->m_nFrames == 0) {
        Status why = Status::Failure(kWhyNoFrame, 0, f.TargetPath());
        f.Abandon();
        return why;
    }
    f.Seek(gif->m_nFrameEnd);
    // Whatever followed the old trailer of an appended file goes.
    bool ok = f.WriteByte(gif::kTrailer);
    if (ok && f.Size() > gif->m_nFrameEnd + 1) ok = f.Truncate(gif->m_nFrameEnd + 1);
    if (!ok) {
        Status why = f.Error();
        f.Abandon();
        return why;
    }
    return f.Commit();
}

}  // namespace zent
