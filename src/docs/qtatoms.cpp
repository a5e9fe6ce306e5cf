#include "docs/qtatoms.h"

#include <algorithm>

#include "platform/bitmap.h"

namespace zent {

namespace {
constexpr uint32_t kAtomHeader = 8;
const uint32_t kMoov = QtTag("moov");

bool ReadHeader(const CFileReader& file, uint64_t offset, uint32_t& size, uint32_t& type) {
    uint8_t b[8];
    if (!file.ReadExact(offset, b, sizeof b)) return false;
    size = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    type = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    return true;
}
}  // namespace

bool ReadU32BE(const CFileReader& file, uint64_t offset, uint32_t& value) {
    uint8_t b[4];
    if (!file.ReadExact(offset, b, sizeof b)) return false;
    value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

uint32_t FindAtom(const CFileReader& file, uint32_t parent, uint32_t type, uint32_t ordinal) {
    uint32_t parentSize = 0, parentType = 0;
    if (!ReadHeader(file, parent, parentSize, parentType) || parentSize < kAtomHeader) return 0;
    // A truncated file still offers the children that are wholly there.
    const uint64_t end = std::min<uint64_t>(uint64_t(parent) + parentSize, file.Size());
    uint64_t pos = uint64_t(parent) + kAtomHeader;
    while (pos + kAtomHeader <= end) {
        uint32_t size = 0, childType = 0;
        if (!ReadHeader(file, pos, size, childType)) return 0;
        if (size < kAtomHeader || size > end - pos) return 0;
        if (childType == type) {
            if (ordinal == 0) return uint32_t(pos);
            --ordinal;
        }
        pos += size;
    }
    return 0;
}

uint32_t FindAtomPath(const CFileReader& file, uint32_t parent, std::initializer_list<uint32_t> types) {
    uint32_t at = parent;
    for (uint32_t t : types) {
        at = FindAtom(file, at, t, 0);
        if (at == 0) return 0;
    }
    return at;
}

bool FindMovieAtom(const CFileReader& file, uint32_t& moov) {
    // Atom offsets are 32-bit throughout this reader.
    const uint64_t end = std::min<uint64_t>(file.Size(), UINT32_MAX);
    uint64_t pos = 0;
    while (pos + kAtomHeader <= end) {
        uint32_t size = 0, type = 0;
        if (!ReadHeader(file, pos, size, type)) return false;
        if (type == kMoov) {
            moov = uint32_t(pos);
            return true;
        }
        if (size < kAtomHeader || size > end - pos) return false;
        pos += size;
    }
    return false;
}

bool AtomCursor(const CFileReader& file, uint32_t offset, ByteCursor& cursor) {
    uint32_t size = 0;
    if (!ReadU32BE(file, offset, size) || size < kAtomHeader) return false;
    if (uint64_t(offset) + size > file.Size()) return false;
    cursor = ByteCursor(file, offset, uint64_t(offset) + size);
    return true;
}

bool ReadAtomField(const CFileReader& file, uint32_t offset, uint32_t field, uint32_t& value) {
    ByteCursor atom;
    return AtomCursor(file, offset, atom) && atom.Seek(uint64_t(offset) + field) && atom.U32be(value);
}

}  // namespace zent
