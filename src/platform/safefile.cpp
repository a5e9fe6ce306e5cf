#include "platform/safefile.h"

#include "platform/file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <algorithm>

namespace zent {

namespace {

// The cancel state, shared with the thread that handles zent-export's
// signals. The mutex orders a cancel against the steps that create files
// and against the rename, so a cancel either comes before the rename (and
// the save is undone) or after it (and the save stands).
std::mutex g_cancelMutex;
std::atomic<int> g_cancelSignal{0};
int g_active = 0;     // saves that hold a lock (under g_cancelMutex)
int g_committed = 0;  // saves renamed into place (under g_cancelMutex)

bool Cancelled() { return g_cancelSignal.load(std::memory_order_relaxed) != 0; }

// Names made beside the target: hidden, and saying what they are. The
// target's name is cut (at a character boundary) so that they stay within
// the file system's name length.
std::string SideName(const std::string& name, const char* suffix) {
    constexpr size_t kMaxBase = 200;
    std::string base = name;
    if (base.size() > kMaxBase) {
        size_t cut = kMaxBase;
        while (cut > 0 && (uint8_t(base[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
        base.resize(cut);
    }
    return "." + base + suffix;
}

std::string RandomTag() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned v = unsigned(::getpid()) * 2654435761u + counter++ * 40503u + unsigned(::time(nullptr));
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(v >> (i * 5));
    }
    std::string tag;
    for (uint8_t b : bytes) tag += kChars[b % (sizeof kChars - 1)];
    return tag;
}

const char* KindOf(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

}  // namespace

std::string NonRegularKind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    return KindOf(st.st_mode);
}

CSaveTarget& CSaveTarget::operator=(CSaveTarget&& o) noexcept {
    if (this == &o) return *this;
    Unlock();
    m_path = std::move(o.m_path);
    m_dir = std::move(o.m_dir);
    m_name = std::move(o.m_name);
    m_lockName = std::move(o.m_lockName);
    m_dirFd = o.m_dirFd;
    m_lockFd = o.m_lockFd;
    m_bBusy = o.m_bBusy;
    m_bExists = o.m_bExists;
    m_mode = o.m_mode;
    m_uid = o.m_uid;
    m_gid = o.m_gid;
    m_bCounted = o.m_bCounted;
    o.m_dirFd = o.m_lockFd = -1;
    o.m_bExists = o.m_bCounted = false;
    return *this;
}

Status CSaveTarget::Lock(const std::string& path) {
    Unlock();
    m_path = path;
    m_bBusy = m_bExists = false;
    {
        std::lock_guard<std::mutex> guard(g_cancelMutex);
        if (Cancelled()) return Status::Failure("the save was cancelled", ECANCELED, path);
        ++g_active;
        m_bCounted = true;
    }
    auto fail = [&](const std::string& what, int err, const std::string& where) {
        Unlock();
        return Status::Failure(what, err, where);
    };
    if (path.empty()) return fail("no file name", ENOENT, path);

    // A symbolic link is followed: the file it names is replaced, the link stays.
    std::string resolved = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return fail("the symbolic link leads nowhere", errno, path);
        resolved = real;
        std::free(real);
    }
    const size_t slash = resolved.find_last_of('/');
    m_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : resolved.substr(0, slash);
    m_name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..") return fail("is a directory", EISDIR, path);

    m_dirFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) return fail("cannot open its folder " + ShownPath(m_dir), errno, path);
    // Something other than a regular file is refused before anything is
    // made beside it (a device's folder gets no lock file).
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return fail(std::string("is ") + KindOf(st.st_mode) + ", not a regular file", 0, path);

    // The lock file may be removed by the save holding it just before we
    // lock it: then the lock is on a name that is gone, and we try again.
    m_lockName = SideName(m_name, ".zent-lock");
    for (int attempt = 0;; ++attempt) {
        const int fd = ::openat(m_dirFd, m_lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd < 0) return fail("cannot create the lock file beside it", errno, path);
        struct stat mine, there;
        if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            ::close(fd);
            return fail("the lock file beside it is not a regular file", 0, path);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) {
                Status busy = fail("another save is writing this file", 0, path);
                m_bBusy = true;
                return busy;
            }
            return fail("cannot lock it against other saves", err, path);
        }
        if (::fstatat(m_dirFd, m_lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == mine.st_dev &&
            there.st_ino == mine.st_ino) {
            m_lockFd = fd;
            break;
        }
        ::close(fd);
        if (attempt >= 16) return fail("cannot lock it against other saves", EAGAIN, path);
    }

    // Only now, under the lock, is it decided what is there.
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(std::string("is ") + KindOf(st.st_mode) + ", not a regular file", 0, path);
        m_bExists = true;
        m_mode = st.st_mode;
        m_uid = st.st_uid;
        m_gid = st.st_gid;
    } else if (errno != ENOENT) {
        return fail("cannot look at the file", errno, path);
    }
    return {};
}

void CSaveTarget::Unlock() {
    if (m_lockFd >= 0) {
        // Removed while still locked, so no other save can be holding it.
        struct stat mine, there;
        if (::fstat(m_lockFd, &mine) == 0 &&
            ::fstatat(m_dirFd, m_lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == mine.st_dev &&
            there.st_ino == mine.st_ino)
            ::unlinkat(m_dirFd, m_lockName.c_str(), 0);
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    if (m_dirFd >= 0) ::close(m_dirFd);
    m_dirFd = -1;
    m_bExists = false;
    if (m_bCounted) {
        std::lock_guard<std::mutex> guard(g_cancelMutex);
        --g_active;
        m_bCounted = false;
    }
}

bool CSafeWriter::Fail(const std::string& what, int err) {
    if (!m_bFailed) m_status = Status::Failure(what, err, m_target.Path());
    m_bFailed = true;
    return false;
}

Status CSafeWriter::Begin(CSaveTarget target, bool copyExisting) {
    Abandon();
    m_target = std::move(target);
    m_bFailed = false;
    m_status = {};
    m_pos = 0;
    if (!m_target.IsLocked()) {
        Fail("the file is not locked for the save", 0);
        return m_status;
    }
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_tempName = SideName(m_target.m_name, ".zent-unfinished-") + RandomTag();
        bool cancelled;
        {
            std::lock_guard<std::mutex> guard(g_cancelMutex);
            cancelled = Cancelled();
            if (!cancelled)
                m_fd = ::openat(m_target.m_dirFd, m_tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                0666);
        }
        if (cancelled) {
            m_tempName.clear();
            Fail("the save was cancelled", ECANCELED);
            Abandon();
            return m_status;
        }
        if (m_fd < 0 && (errno != EEXIST || attempt >= 100)) {
            const int err = errno;
            m_tempName.clear();
            Fail("cannot create a temporary file in its folder " + ShownPath(m_target.m_dir), err);
            Abandon();
            return m_status;
        }
    }
    m_tempPath = m_target.m_dir + "/" + m_tempName;
    if (copyExisting && m_target.Exists() && !CopyExisting()) {
        Abandon();
        return m_status;
    }
    return {};
}

bool CSafeWriter::CopyExisting() {
    const int src = ::openat(m_target.m_dirFd, m_target.m_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (src < 0) return Fail("cannot open the existing file", errno);
    struct stat st;
    if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(src);
        return Fail("the existing file is not a regular file", 0);
    }
    // A clone shares the blocks (btrfs, XFS); otherwise the kernel copies.
    bool ok = ::ioctl(m_fd, FICLONE, src) == 0;
    if (!ok) {
        constexpr size_t kChunk = size_t(8) << 20;
        off_t in = 0, out = 0;
        bool fallback = false;
        std::vector<char> buf;
        ok = true;
        while (ok && uint64_t(in) < uint64_t(st.st_size)) {
            if (Cancelled()) {
                ok = Fail("the save was cancelled", ECANCELED);
                break;
            }
            const size_t want = size_t(std::min<uint64_t>(kChunk, uint64_t(st.st_size) - uint64_t(in)));
            ssize_t n;
            if (!fallback) {
                n = ::copy_file_range(src, &in, m_fd, &out, want, 0);
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && in == 0) {
                    fallback = true;
                    continue;
                }
            } else {
                if (buf.empty()) buf.resize(size_t(1) << 20);
                n = ssize_t(PreadAll(src, uint64_t(in), buf.data(), std::min(want, buf.size())));
                if (n > 0 && PwriteAll(m_fd, uint64_t(out), buf.data(), size_t(n)) != size_t(n)) n = -1;
                if (n > 0) {
                    in += n;
                    out += n;
                }
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = Fail("cannot copy the existing file", errno);
            else if (n == 0) ok = Fail("the existing file became shorter while it was copied", 0);
        }
    }
    ::close(src);
    return ok;
}

bool CSafeWriter::Write(const void* data, size_t n) {
    if (m_fd < 0 || m_bFailed) return m_bFailed = true, false;
    if (Cancelled()) return Fail("the save was cancelled", ECANCELED);
    if (PwriteAll(m_fd, m_pos, data, n) != n) return Fail("cannot write", errno);
    m_pos += n;
    return true;
}

size_t CSafeWriter::ReadAt(uint64_t offset, void* buf, size_t n) const {
    return m_fd < 0 ? 0 : PreadAll(m_fd, offset, buf, n);
}

uint64_t CSafeWriter::Size() const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

bool CSafeWriter::Truncate(uint64_t size) {
    if (m_fd < 0 || m_bFailed) return m_bFailed = true, false;
    if (::ftruncate(m_fd, off_t(size)) != 0) return Fail("cannot set the file's size", errno);
    return true;
}

Status CSafeWriter::Commit() {
    if (m_fd < 0 || m_bFailed) {
        if (!m_bFailed) Fail("the file was not opened for the save", 0);
        Abandon();
        return m_status;
    }
    bool ok = true;
    if (::fsync(m_fd) != 0) ok = Fail("cannot flush the file to the disk", errno);
    if (ok && m_target.Exists()) {
        // The replaced file's owner (where allowed) and permission bits.
        if (::fchown(m_fd, m_target.m_uid, m_target.m_gid) != 0) (void)::fchown(m_fd, uid_t(-1), m_target.m_gid);
        if (::fchmod(m_fd, m_target.m_mode & 07777) != 0) ok = Fail("cannot set the permission bits", errno);
    }
    if (ok && ::close(m_fd) != 0) ok = Fail("cannot write", errno);
    else if (!ok) ::close(m_fd);
    m_fd = -1;
    if (!ok) {
        Abandon();
        return m_status;
    }
    {
        std::lock_guard<std::mutex> guard(g_cancelMutex);
        if (Cancelled()) {
            ok = Fail("the save was cancelled", ECANCELED);
        } else {
            const int dir = m_target.m_dirFd;
            int r;
            if (m_target.Exists()) {
                r = ::renameat(dir, m_tempName.c_str(), dir, m_target.m_name.c_str());
            } else {
                // A file that appeared meanwhile (not through a save) is not replaced.
                r = ::renameat2(dir, m_tempName.c_str(), dir, m_target.m_name.c_str(), RENAME_NOREPLACE);
                if (r != 0 && (errno == EINVAL || errno == ENOSYS))
                    r = ::renameat(dir, m_tempName.c_str(), dir, m_target.m_name.c_str());
            }
            if (r != 0) {
                ok = Fail(errno == EEXIST ? "another program created the file meanwhile" : "cannot rename the finished file",
                          errno);
            } else {
                ++g_committed;
                m_tempName.clear();
            }
        }
    }
    if (!ok) {
        Abandon();
        return m_status;
    }
    ::fsync(m_target.m_dirFd);  // the rename itself reaches the disk
    m_tempPath.clear();
    m_target.Unlock();
    return {};
}

void CSafeWriter::Abandon() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tempName.empty() && m_target.m_dirFd >= 0) ::unlinkat(m_target.m_dirFd, m_tempName.c_str(), 0);
    m_tempName.clear();
    m_tempPath.clear();
    m_target.Unlock();
}

SaveCancel CancelSaves(int signal) {
    std::lock_guard<std::mutex> guard(g_cancelMutex);
    g_cancelSignal.store(signal);
    if (g_active > 0) return SaveCancel::Cancelled;
    return g_committed > 0 ? SaveCancel::Committed : SaveCancel::NoSave;
}

int SaveCancelSignal() { return g_cancelSignal.load(); }

}  // namespace zent
