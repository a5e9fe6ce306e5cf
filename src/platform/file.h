// Files: a reader with positioned, bounds-checked reads; a byte cursor over
// it for the format readers; a writer. Files are opened for one operation and
// closed when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace zent {

// A file opened for reading (others may read it too).
class CFileReader {
public:
    CFileReader() = default;
    explicit CFileReader(const std::string& path) { static_cast<void>(Open(path)); }  // IsOpen() tells
    ~CFileReader() { Close(); }
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Existing regular files only; anything else (a FIFO, a device, a
    // directory) is refused without being opened in a way that blocks.
    // The reason when it cannot be opened.
    Status Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const { return m_size; }
    // Reads up to n bytes at offset; returns how many arrived (0 past the end).
    size_t ReadAt(uint64_t offset, void* buf, size_t n) const;
    // True only when all n bytes arrived.
    bool ReadExact(uint64_t offset, void* buf, size_t n) const { return ReadAt(offset, buf, n) == n; }
    // Reads that lie wholly inside [offset, offset + size) are served from
    // `bytes`, a copy of that part of the file the caller keeps alive (null
    // ends it), instead of a system call each.
    void UseCopy(uint64_t offset, const uint8_t* bytes, size_t size) {
        m_copyAt = offset;
        m_copy = bytes;
        m_copySize = bytes ? size : 0;
    }
    // Small reads are served from a window of `bytes` bytes read ahead in one
    // call and refilled on a miss (for walks over many tiny blocks). Not for a
    // reader shared between threads. 0 turns it off.
    void ReadAhead(size_t bytes);

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_copyAt = 0;
    const uint8_t* m_copy = nullptr;
    size_t m_copySize = 0;
    mutable std::vector<uint8_t> m_ahead;  // the read-ahead window's room
    mutable uint64_t m_aheadAt = 0;
    mutable size_t m_aheadSize = 0;        // bytes of the file in it
};

// A window [begin, end) of a file with a read position. Every read is checked
// against the window: a read past the end fails and moves nothing.
class ByteCursor {
public:
    ByteCursor() = default;
    explicit ByteCursor(const CFileReader& file) : m_file(&file), m_begin(0), m_end(file.Size()), m_pos(0) {}
    ByteCursor(const CFileReader& file, uint64_t begin, uint64_t end)
        : m_file(&file), m_begin(begin), m_end(end), m_pos(begin) {}

    uint64_t Begin() const { return m_begin; }
    uint64_t End() const { return m_end; }
    uint64_t Pos() const { return m_pos; }
    uint64_t Remaining() const { return m_end - m_pos; }

    bool Seek(uint64_t absolute);  // within [begin, end]
    bool Skip(uint64_t n);
    bool Bytes(void* out, size_t n);
    // Reads as much as is there (up to n); returns the count; moves past it.
    size_t BytesSome(void* out, size_t n);
    bool U8(uint8_t& v);
    bool U16le(uint16_t& v);
    bool U32le(uint32_t& v);
    bool U32be(uint32_t& v);
    // Four-character code as the bytes in file order, packed little-endian
    // (same value as FourCC('a','b','c','d')).
    bool Tag(uint32_t& v) { return U32le(v); }
    // A child window of size bytes starting at the current position, after
    // checking that it fits in what remains. The cursor moves past it.
    bool Child(uint64_t size, ByteCursor& child);

private:
    const CFileReader* m_file = nullptr;
    uint64_t m_begin = 0, m_end = 0, m_pos = 0;
};

// A file written in place (the test builders' and fuzzers' scratch files).
// Create replaces an existing file. Every failed write is remembered in
// Failed(). Saves the user asked for go through platform/safefile.h instead.
class CFileWriter {
public:
    CFileWriter() = default;
    ~CFileWriter() { Close(); }
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    [[nodiscard]] bool Create(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    [[nodiscard]] bool Write(const void* data, size_t n);
    [[nodiscard]] bool WriteByte(uint8_t b) { return Write(&b, 1); }
    size_t ReadAt(uint64_t offset, void* buf, size_t n) const;
    [[nodiscard]] bool Seek(uint64_t offset);
    uint64_t Tell() const { return m_pos; }
    uint64_t Size() const;
    [[nodiscard]] bool Truncate(uint64_t size);
    // Closes the file; false when a write or the close itself failed.
    bool Close();
    bool Failed() const { return m_failed; }

private:
    int m_fd = -1;
    uint64_t m_pos = 0;
    bool m_failed = false;
};

// Positioned reads and writes of a descriptor that go on after a short
// transfer or a signal; they return how many bytes moved (errno says why a
// write stopped short; ENOSPC when the system wrote nothing without saying).
size_t PreadAll(int fd, uint64_t offset, void* buf, size_t n);
size_t PwriteAll(int fd, uint64_t offset, const void* data, size_t n);

// True when both paths name the same existing file (same device and inode),
// however they are spelled (relative, through links, ...).
bool SameFile(const std::string& a, const std::string& b);
// A regular file is there.
bool FileExists(const std::string& path);
// Anything is there (a dangling symbolic link too).
bool PathExists(const std::string& path);

}  // namespace zent
