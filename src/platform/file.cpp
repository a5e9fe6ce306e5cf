/*
 * Gives the format readers bounds-checked access to a file and writes scratch files through
 * positioned system calls. A ByteCursor keeps its own position and window and fetches its bytes
 * through the CFileReader it points to, which has to outlive it. CFileReader::ReadAt clips a
 * request to the size taken at Open, then tries the caller's copy, the read-ahead window and the
 * descriptor, in that order. That window changes inside const reads. CFileWriter tracks its
 * position itself and keeps a failure flag until the next Create.
 */
#include "platform/file.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zent {

Status CFileReader::Open(const std::string& path) {
    // Closing first means a failed Open leaves the reader closed, not still on the earlier file.
    Close();
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // opening a device can act on it. O_NONBLOCK covers a file swapped in
    // between; it changes nothing for a regular file.
    struct stat st;
    if (path.empty()) return Status::Failure("cannot be opened", ENOENT, path);
    if (::stat(path.c_str(), &st) != 0) return Status::Failure("cannot be opened", errno, path);
    if (!S_ISREG(st.st_mode)) return Status::Failure("is not a regular file", 0, path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Status::Failure("cannot be opened", errno, path);
    // Checked again on the descriptor, as the path may name another file by now; m_size then
    // belongs to the file really opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::Failure("is not a regular file", 0, path);
    }
    m_fd = fd;
    m_size = uint64_t(st.st_size);
    return {};
}

void CFileReader::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_copy = nullptr;
    m_copySize = 0;
    // The window keeps its room but counts as empty, so bytes of this file are not served for the
    // next one opened.
    m_aheadSize = 0;
}

size_t PreadAll(int fd, uint64_t offset, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, so a short count alone does not tell
        // them apart.
        if (r <= 0) break;
        got += size_t(r);
    }
    return got;
}

size_t PwriteAll(int fd, uint64_t offset, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, p + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            break;
        }
        done += size_t(r);
    }
    return done;
}

size_t CFileReader::ReadAt(uint64_t offset, void* buf, size_t n) const {
    if (m_fd < 0 || offset >= m_size || n == 0) return 0;
    // Subtracting cannot wrap because offset < m_size, whereas offset + n could. With size 100, a
    // read of 20 at 90 becomes 10.
    if (n > m_size - offset) n = size_t(m_size - offset);
    if (n == 0) return 0;
    // The whole read must fit the copy: with 50 bytes copied from 1000, 10 bytes at 1040 are
    // served here, 11 go on to the file.
    if (m_copy && offset >= m_copyAt && offset - m_copyAt <= m_copySize && n <= m_copySize - (offset - m_copyAt)) {
        std::memcpy(buf, m_copy + (offset - m_copyAt), n);
        return n;
    }
    // Only reads up to a quarter of the window use it (1024 bytes for 4096); a larger one goes
    // straight to the file and leaves the window as it is.
    if (!m_ahead.empty() && n <= m_ahead.size() / 4) {
        if (offset < m_aheadAt || offset - m_aheadAt > m_aheadSize || n > m_aheadSize - (offset - m_aheadAt)) {
            m_aheadAt = offset;
            m_aheadSize = PreadAll(m_fd, offset, m_ahead.data(), m_ahead.size());
        }
        const size_t at = size_t(offset - m_aheadAt);
        // Less than n only when the refill itself came up short.
        const size_t got = std::min(n, m_aheadSize - std::min(at, m_aheadSize));
        if (got) std::memcpy(buf, m_ahead.data() + at, got);
        return got;
    }
    return PreadAll(m_fd, offset, buf, n);
}

void CFileReader::ReadAhead(size_t bytes) {
    m_ahead.assign(bytes, 0);
    m_ahead.shrink_to_fit();
    m_aheadAt = 0;
    m_aheadSize = 0;
}

bool ByteCursor::Seek(uint64_t absolute) {
    if (absolute < m_begin || absolute > m_end) return false;
    m_pos = absolute;
    return true;
}

bool ByteCursor::Skip(uint64_t n) {
    // Compared with what remains, since m_pos + n could wrap for a huge size read from a file.
    if (n > Remaining()) return false;
    m_pos += n;
    return true;
}

bool ByteCursor::Bytes(void* out, size_t n) {
    if (!m_file || n > Remaining()) return false;
    if (!m_file->ReadExact(m_pos, out, n)) return false;
    m_pos += n;
    return true;
}

size_t ByteCursor::BytesSome(void* out, size_t n) {
    if (!m_file) return 0;
    if (n > Remaining()) n = size_t(Remaining());
    size_t got = m_file->ReadAt(m_pos, out, n);
    m_pos += got;
    return got;
}

bool ByteCursor::U8(uint8_t& v) { return Bytes(&v, 1); }

bool ByteCursor::U16le(uint16_t& v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = uint16_t(b[0] | b[1] << 8);
    return true;
}

bool ByteCursor::U32le(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    // Widened before shifting: a byte of 0x80 or more shifted by 24 would not fit an int. Bytes 01
    // 02 03 04 give 0x04030201 here and 0x01020304 in U32be.
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool ByteCursor::U32be(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    return true;
}

bool ByteCursor::Child(uint64_t size, ByteCursor& child) {
    if (size > Remaining()) return false;
    child = ByteCursor(*m_file, m_pos, m_pos + size);
    m_pos += size;
    return true;
}

bool CFileWriter::Create(const std::string& path) {
    Close();
    m_failed = false;
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m_pos = 0;
    return m_fd >= 0;
}

bool CFileWriter::Write(const void* data, size_t n) {
    if (m_fd < 0) return m_failed = true, false;
    const size_t done = PwriteAll(m_fd, m_pos, data, n);
    // After a short write the position stands behind the bytes that did get out.
    m_pos += done;
    if (done < n) m_failed = true;
    return done == n;
}

size_t CFileWriter::ReadAt(uint64_t offset, void* buf, size_t n) const {
    if (m_fd < 0) return 0;
    return PreadAll(m_fd, offset, buf, n);
}

bool CFileWriter::Seek(uint64_t offset) {
    if (m_fd < 0) return false;
    m_pos = offset;
    return true;
}

uint64_t CFileWriter::Size() const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

bool CFileWriter::Truncate(uint64_t size) {
    // The write position stays put, so a write after shrinking below it leaves a gap that reads as
    // zeros.
    if (m_fd < 0 || ::ftruncate(m_fd, off_t(size)) != 0) return m_failed = true, false;
    return true;
}

bool CFileWriter::Close() {
    if (m_fd < 0) return !m_failed;
    if (::close(m_fd) != 0) m_failed = true;
    // Dropped even when close failed: Linux has released the number by then, and closing it again
    // could hit a descriptor opened since.
    m_fd = -1;
    return !m_failed;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace zent
