// Walking the QuickTime atom tree: an atom is a 32-bit big-endian size (the
// whole atom, header included) followed by a four-character type. Only this
// 32-bit form is understood. Every read is bounded by the file and by the
// parent atom; a damaged size ends a search with no match.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/bitmap.h"
#include "platform/file.h"

namespace zent {

// Atom types and format codes as the bytes in file order (see FourCC).
constexpr uint32_t QtTag(const char (&s)[5]) { return FourCC(s[0], s[1], s[2], s[3]); }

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

}  // namespace zent
