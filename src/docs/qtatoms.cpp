/*
 * Finds atoms by hopping from header to header: eight bytes are read at each stop, and the size
 * found there leads to the next sibling. The free functions keep no state and give offsets from
 * the file start, so one search's result can be the parent of the next. CMovieAtoms does the
 * top-level search once in Load, then answers child lookups from its own list without a file.
 */
#include "docs/qtatoms.h"

#include <algorithm>
#include <new>

#include "platform/bitmap.h"

namespace zent {

namespace {
constexpr uint32_t kAtomHeader = 8;
const uint32_t kMoov = QtTag("moov");

bool ReadHeader(const CFileReader& file, uint64_t offset, uint32_t& size, uint32_t& type) {
    uint8_t b[8];
    if (!file.ReadExact(offset, b, sizeof b)) return false;
    size = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    // Lowest byte first, unlike the size, so the bytes of "moov" give 0x766F6F6D.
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
        // A size of 0 would keep pos in place forever. The loop condition keeps pos below end, so
        // the subtraction cannot wrap.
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
        // Going on with 0 would search the atom at the file start instead. An empty list gives
        // back parent itself.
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
        // Tested before the size, so a movie atom cut short by the end of the file is still found.
        if (type == kMoov) {
            moov = uint32_t(pos);
            return true;
        }
        if (size < kAtomHeader || size > end - pos) return false;
        pos += size;
    }
    return false;
}

// Refuses an atom that runs past the file, where FindAtom clamps its parent; on failure cursor is
// left as it was.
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

void CMovieAtoms::Reset() {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    m_loaded = false;
    m_moov = 0;
    std::vector<uint8_t>().swap(m_bytes);
    std::vector<Child>().swap(m_children);
}

bool CMovieAtoms::Load(const std::string& path) {
    Reset();
    CFileReader file;
    if (!file.Open(path) || !FindMovieAtom(file, m_moov)) return false;
    uint32_t size = 0, type = 0;
    if (!ReadHeader(file, m_moov, size, type)) return false;
    // Set before the copy is tried: without the copy, the children are still listed and Load
    // succeeds.
    m_loaded = true;
    const uint64_t end = std::min<uint64_t>(uint64_t(m_moov) + size, file.Size());
    if (size >= kAtomHeader && end - m_moov <= kMaxBytes) {
        try {
            m_bytes.resize(size_t(end - m_moov));
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(m_bytes);
        }
        if (!m_bytes.empty() && !file.ReadExact(m_moov, m_bytes.data(), m_bytes.size()))
            std::vector<uint8_t>().swap(m_bytes);
        // Done before the walk below, so that its header reads can use the copy.
        Serve(file);
    }
    // The children, walked as FindAtom walks them.
    if (size < kAtomHeader) return true;
    for (uint64_t pos = uint64_t(m_moov) + kAtomHeader; pos + kAtomHeader <= end;) {
        uint32_t childSize = 0, childType = 0;
        if (!ReadHeader(file, pos, childSize, childType)) break;
        if (childSize < kAtomHeader || childSize > end - pos) break;
        try {
            m_children.push_back({childType, uint32_t(pos)});
        } catch (const std::bad_alloc&) {
            // A partial list would make FindChild deny children that exist, so nothing is kept.
            Reset();
            return false;
        }
        pos += childSize;
    }
    return true;
}

void CMovieAtoms::Serve(CFileReader& file) const { file.UseCopy(m_moov, m_bytes.data(), m_bytes.size()); }

uint32_t CMovieAtoms::FindChild(uint32_t type, uint32_t ordinal) const {
    if (!m_loaded) return 0;
    // ordinal drops only on a type match: with 1, the first match lowers it to 0 and the second is
    // returned.
    for (const Child& c : m_children)
        if (c.type == type && ordinal-- == 0) return c.offset;
    return 0;
}

}  // namespace zent
