// RIFF walk of an AVI file: the "hdrl" headers of each stream, the places of
// "movi", "idx1" and the "AVIX" extensions; then the sample tables are built
// from the best index the file has (see aviindex.cpp).
#include "platform/aviparse.h"

#include <algorithm>
#include <cstring>

#include "platform/aviindex.h"

namespace zent::avi {

namespace {

void ReadStrh(ByteCursor c, AVISTREAMINFOA& si) {
    uint16_t left = 0, top = 0, right = 0, bottom = 0;
    // fccType fccHandler dwFlags wPriority wLanguage dwInitialFrames dwScale
    // dwRate dwStart dwLength dwSuggestedBufferSize dwQuality dwSampleSize rcFrame
    uint32_t length = 0;
    if (!c.Tag(si.fccType) || !c.Tag(si.fccHandler) || !c.U32le(si.dwFlags) || !c.U16le(si.wPriority) ||
        !c.U16le(si.wLanguage) || !c.U32le(si.dwInitialFrames) || !c.U32le(si.dwScale) ||
        !c.U32le(si.dwRate) || !c.U32le(si.dwStart) || !c.U32le(length) ||
        !c.U32le(si.dwSuggestedBufferSize) || !c.U32le(si.dwQuality) || !c.U32le(si.dwSampleSize))
        return;
    if (c.U16le(left) && c.U16le(top) && c.U16le(right) && c.U16le(bottom))
        si.rcFrame = RECT{int16_t(left), int16_t(top), int16_t(right), int16_t(bottom)};
}

void ReadStrl(ByteCursor list, Stream& s) {
    Chunk ck;
    while (NextChunk(list, ck)) {
        if (ck.id == FourCC('s', 't', 'r', 'h')) {
            ReadStrh(ck.data, s.info);
        } else if (ck.id == FourCC('s', 't', 'r', 'f')) {
            s.formatSize = uint32_t(ck.declared);
            size_t keep = size_t(std::min<uint64_t>(ck.data.Remaining(), kAviMaxFormatBytes));
            s.format.resize(keep);
            if (!ck.data.Bytes(s.format.data(), keep)) s.format.clear();
        } else if (ck.id == FourCC('i', 'n', 'd', 'x')) {
            s.indxPos = ck.data.Pos();
            s.indxSize = ck.data.Remaining();
        } else if (ck.id == FourCC('s', 't', 'r', 'n')) {
            size_t n = size_t(std::min<uint64_t>(ck.data.Remaining(), sizeof s.info.szName - 1));
            ck.data.BytesSome(s.info.szName, n);
        }
    }
}

bool ReadHdrl(ByteCursor list, File& f) {
    Chunk ck;
    while (NextChunk(list, ck)) {
        if (ck.id != kLIST || ck.listType != FourCC('s', 't', 'r', 'l')) continue;
        // Stream numbers in chunk ids have two digits: 100 streams at most.
        if (f.streams.size() >= size_t(kAviMaxStreams)) break;
        f.streams.emplace_back();
        ReadStrl(ck.data, f.streams.back());
    }
    return true;
}

// The chunks of one RIFF form ("AVI " or "AVIX").
void ReadForm(ByteCursor form, File& f, Layout& lay, bool first) {
    Chunk ck;
    while (NextChunk(form, ck)) {
        if (ck.id == kLIST && ck.listType == FourCC('h', 'd', 'r', 'l') && first && !lay.haveHdrl) {
            lay.haveHdrl = ReadHdrl(ck.data, f);
        } else if (ck.id == kLIST && ck.listType == FourCC('m', 'o', 'v', 'i')) {
            // Offsets in "idx1" count from the list type "movi" of the first list.
            if (first && !lay.haveMovi) {
                lay.haveMovi = true;
                lay.moviBase = ck.data.Pos() - 4;
            }
            lay.movi.push_back({ck.data.Pos(), ck.data.End()});
        } else if (ck.id == FourCC('i', 'd', 'x', '1') && first && !lay.haveIdx1) {
            lay.haveIdx1 = true;
            lay.idx1Pos = ck.data.Pos();
            lay.idx1Size = ck.data.Remaining();
        }
    }
}

}  // namespace

bool NextChunk(ByteCursor& parent, Chunk& ck) {
    uint32_t size;
    if (parent.Remaining() < 8 || !parent.Tag(ck.id) || !parent.U32le(size)) return false;
    ck.declared = size;
    uint64_t take = std::min<uint64_t>(size, parent.Remaining());
    if (!parent.Child(take, ck.data)) return false;
    if ((size & 1) && parent.Remaining() > 0) parent.Skip(1);
    ck.listType = 0;
    if (ck.id == kLIST || ck.id == kRIFF) {
        if (!ck.data.Tag(ck.listType)) return false;
    }
    return true;
}

bool Parse(File& f) {
    const CFileReader& r = f.reader;
    ByteCursor top(r);
    Chunk ck;
    if (!NextChunk(top, ck) || ck.id != kRIFF || ck.listType != FourCC('A', 'V', 'I', ' ')) return false;
    Layout lay;
    ReadForm(ck.data, f, lay, true);
    if (!lay.haveHdrl) return false;
    // OpenDML files continue with RIFF "AVIX" forms, each with its own "movi".
    for (int n = 0; n < kMaxRiffExtensions && NextChunk(top, ck); ++n) {
        if (ck.id == kRIFF && ck.listType == FourCC('A', 'V', 'I', 'X')) ReadForm(ck.data, f, lay, false);
    }
    BuildSampleTables(f, lay);
    return true;
}

}  // namespace zent::avi
