// Walking the QuickTime atom tree: an atom is a 32-bit big-endian size (the
// whole atom, header included) followed by a four-character type. Only this
// 32-bit form is understood. Every read is bounded by the file and by the
// parent atom; a damaged size ends a search with no match.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/file.h"

namespace zent {

// Atom types and format codes as the bytes in file order (see FourCC).
constexpr uint32_t QtTag(const char (&s)[5]) { return FourCC(s[0], s[1], s[2], s[3]); }

// Byte offsets of the fields read, from the start of their atom (its 8-byte
// size and type included). Every full atom below starts with a version byte
// and three flag bytes at 8.
namespace qt {
// "stsd": entry count at 12, then the first description: its size at 16,
// its format code at 20.
constexpr uint32_t kStsdFirstFormat = 20;
// A video description's 16-bit depth and colour table id at 98 (the word
// there holds both), its colour table (when the id is 0) from 102.
constexpr uint32_t kStsdFirstDepth = 98;
constexpr uint32_t kStsdFirstColorTable = 102;
// "tkhd" (version 0): the 32-bit word at 82 holds the matrix's last two
// bytes and then the integer half of the 16.16 width (which starts at 84);
// likewise the word at 86 ends with the integer half of the height.
constexpr uint32_t kTkhdWidthWord = 82;
constexpr uint32_t kTkhdHeightWord = 86;
// "mvhd" (version 0): creation and modification times at 12 and 16, the
// time scale at 20.
constexpr uint32_t kMvhdTimeScale = 20;
// "mdhd": the version at 8; the time scale at 20 in version 0, at 28 in
// version 1 (64-bit creation and modification times).
constexpr uint32_t kMdhdVersion = 8;
constexpr uint32_t kMdhdTimeScaleV0 = 20;
constexpr uint32_t kMdhdTimeScaleV1 = 28;
// "stts": entry count at 12, then (count, duration) pairs: the first
// duration at 20.
constexpr uint32_t kSttsFirstDuration = 20;
// "stsz": the common sample size at 12, the entry count at 16, the table
// after it.
constexpr uint32_t kStszCount = 16;
// "stsc" and "stco": the entry count at 12, the table after it.
constexpr uint32_t kStscCount = 12;
constexpr uint32_t kStcoCount = 12;
// "hdlr": component type at 12, component subtype (the media's kind:
// "vide", "soun", "tmcd", "text" ...) at 16.
constexpr uint32_t kHdlrSubtype = 16;
}  // namespace qt

// The 32-bit big-endian value at offset; false when the four bytes are not there.
bool ReadU32BE(const CFileReader& file, uint64_t offset, uint32_t& value);

// The child number `ordinal` (0 = first) of type `type` of the atom at
// `parent`; its file offset, or 0 when there is none. The parent's end is its
// size clamped to the file; a child whose size is below 8 or that does not
// fit inside the parent ends the search.
uint32_t FindAtom(const CFileReader& file, uint32_t parent, uint32_t type, uint32_t ordinal);

// Follows first children of the given types from `parent` (which may be 0,
// a movie atom at the file start); 0 when a step fails.
uint32_t FindAtomPath(const CFileReader& file, uint32_t parent, std::initializer_list<uint32_t> types);

// The top-level "moov" atom, found by walking the top-level atoms from offset
// 0 (so "moov" first, after "mdat", or after "ftyp"/"wide"/"mdat" all work).
// The walk fails at an atom whose size is below 8 or runs past the file.
// (The movie atom may sit at offset 0, so the result is not a 0-means-none
// offset.)
bool FindMovieAtom(const CFileReader& file, uint32_t& moov);

// A cursor over the atom at offset (the atom checked to lie inside the file),
// positioned at its first byte.
bool AtomCursor(const CFileReader& file, uint32_t offset, ByteCursor& cursor);

// The 32-bit field at `field` bytes into the atom at offset, read only when
// it lies inside the atom.
bool ReadAtomField(const CFileReader& file, uint32_t offset, uint32_t field, uint32_t& value);

// The movie atom of one open, read into memory once: every later step walks
// it there instead of reading the file atom by atom. Its direct children are
// listed in the same pass, so finding the n-th track or the movie header does
// not walk them again.
class CMovieAtoms {
public:
    // Largest movie atom held in memory; a larger one is walked in the file.
    static constexpr uint64_t kMaxBytes = uint64_t(64) << 20;

    // Finds "moov" (FindMovieAtom), copies it (as much of it as the file
    // holds) and lists its children. False when the file has no movie atom.
    bool Load(const std::string& path);
    void Reset();
    uint32_t Offset() const { return m_moov; }
    // Lets file's reads inside the movie atom come from the copy.
    void Serve(CFileReader& file) const;
    // What FindAtom(file, moov, type, ordinal) gives.
    uint32_t FindChild(uint32_t type, uint32_t ordinal) const;

private:
    bool m_loaded = false;
    uint32_t m_moov = 0;
    std::vector<uint8_t> m_bytes;  // the movie atom from its first byte
    struct Child {
        uint32_t type, offset;
    };
    std::vector<Child> m_children;  // up to the first damaged one
};

}  // namespace zent
