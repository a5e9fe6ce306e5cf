#include "platform/safefile.h"

#include "platform/file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
#include <cctype>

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

// Names made beside the target: hidden, and saying what they are. A name
// longer than kMaxPlain is cut (at a character boundary) and followed by "~"
// and a hash of the whole name, so side names stay within the file system's
// name length and still differ for any two names: a plain base is at most
// kMaxPlain bytes, a hashed one at least kMaxPlain - 3 + 17.
constexpr size_t kMaxPlain = 180;
constexpr size_t kTagLength = 6;  // the random tag of a temporary's name

std::string SideName(const std::string& name, const char* suffix) {
    if (name.size() <= kMaxPlain) return "." + name + suffix;
    size_t cut = kMaxPlain;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
    uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    for (char c : name) h = (h ^ uint8_t(c)) * 0x100000001b3u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap
    // for "." + std::string&& (GCC bug 105329).
    std::string side = ".";
    side.append(name, 0, cut).append("~").append(hex).append(suffix);
    return side;
}

// The permission bits a file created now gets: 0666 less the umask (read
// from /proc, since umask() cannot be read without setting it).
mode_t CreationMode() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = mode_t(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Copies the extended attributes of the file at fd (or, when fd < 0, at
// path) to the file at to: its ACL and user attributes must come over;
// the others (security labels, trusted attributes) where the system allows.
Status CopyAttributes(int fd, const std::string& path, int to, const std::string& target) {
    std::vector<char> names(4096), value;
    ssize_t n;
    for (;;) {
        n = fd >= 0 ? ::flistxattr(fd, names.data(), names.size()) : ::llistxattr(path.c_str(), names.data(), names.size());
        if (n >= 0) break;
        if (errno == ENOTSUP || errno == ENOSYS) return {};
        if (errno != ERANGE || names.size() > (size_t(1) << 20))
            return Status::Failure("cannot read its extended attributes", errno, target);
        names.resize(names.size() * 4);
    }
    for (size_t at = 0; at < size_t(n);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        const bool needed = name.rfind("user.", 0) == 0 || name == "system.posix_acl_access";
        ssize_t len = -1;
        for (size_t room = 256; room <= (size_t(1) << 20); room *= 4) {
            value.resize(room);
            len = fd >= 0 ? ::fgetxattr(fd, name.c_str(), value.data(), room)
                          : ::lgetxattr(path.c_str(), name.c_str(), value.data(), room);
            if (len >= 0 || errno != ERANGE) break;
        }
        if (len < 0 || ::fsetxattr(to, name.c_str(), value.data(), size_t(len), 0) != 0) {
            if (needed) return Status::Failure("cannot copy its extended attribute " + name, errno, target);
        }
    }
    return {};
}

// A save writes beside the file: where the folder cannot be written, it
// cannot save at all.
bool FolderNotWritable(int err) { return err == EACCES || err == EROFS || err == EPERM; }
std::string CannotWriteFolder(const std::string& dir) {
    return "cannot be saved: a save writes a new file in its folder " + ShownPath(dir) +
           " and puts it in the file's place, and the folder cannot be written";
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
    m_fileFd = o.m_fileFd;
    m_bBusy = o.m_bBusy;
    m_bExists = o.m_bExists;
    m_mode = o.m_mode;
    m_uid = o.m_uid;
    m_gid = o.m_gid;
    m_bCounted = o.m_bCounted;
    o.m_dirFd = o.m_lockFd = o.m_fileFd = -1;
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
        if (fd < 0) {
            const int err = errno;
            return fail(FolderNotWritable(err) ? CannotWriteFolder(m_dir) : "cannot create the lock file beside it", err,
                        path);
        }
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
        // A save puts a new file in the name's place: the other names of a
        // hard-linked file would keep the old one.
        if (st.st_nlink > 1)
            return fail("has " + std::to_string(st.st_nlink) +
                            " names (hard links); a save would give this name a new file and split it from the "
                            "others, so it is not saved",
                        EMLINK, path);
        m_bExists = true;
        m_mode = st.st_mode;
        m_uid = st.st_uid;
        m_gid = st.st_gid;
        // The file itself is locked too, so that saves through two names of
        // one file exclude each other. Where it can be opened neither way,
        // or the file system has no such locks, the name's lock stands alone.
        int fd = ::openat(m_dirFd, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(m_dirFd, m_name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
            ::close(fd);
            return fail("was replaced while it was being locked", EAGAIN, path);
        }
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            fd = -1;
            if (err == EWOULDBLOCK) {
                Status busy = fail("another save is writing this file", 0, path);
                m_bBusy = true;
                return busy;
            }
        }
        m_fileFd = fd;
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
    if (m_fileFd >= 0) ::close(m_fileFd);
    m_fileFd = -1;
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
    RemoveLeftovers();
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_tempName = SideName(m_target.m_name, ".zent-unfinished-") + RandomTag();
        bool cancelled;
        {
            std::lock_guard<std::mutex> guard(g_cancelMutex);
            cancelled = Cancelled();
            if (!cancelled)
                // Readable by its owner only until the commit gives it its
                // final bits: an append copies the old file into it.
                m_fd = ::openat(m_target.m_dirFd, m_tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                0600);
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
            Fail(FolderNotWritable(err) ? CannotWriteFolder(m_target.m_dir)
                                        : "cannot create a temporary file in its folder " + ShownPath(m_target.m_dir),
                 err);
            Abandon();
            return m_status;
        }
    }
    m_tempPath = m_target.m_dir + "/" + m_tempName;
    // The new file keeps the owner and group, or the save is refused: it
    // never silently takes another user's file over.
    if (m_target.Exists() && ::fchown(m_fd, m_target.m_uid, m_target.m_gid) != 0) {
        const int err = errno;
        Fail(m_target.m_uid != ::geteuid()
                 ? "belongs to another user (uid " + std::to_string(m_target.m_uid) +
                       "); a save would make the new file yours, so it is not saved"
                 : "its group (gid " + std::to_string(m_target.m_gid) +
                       ") cannot be given to a new file, so it is not saved",
             err);
        Abandon();
        return m_status;
    }
    if (copyExisting && m_target.Exists() && !CopyExisting()) {
        Abandon();
        return m_status;
    }
    return {};
}

void CSafeWriter::RemoveLeftovers() {
    // Under the lock no other save of this name is running: a temporary of
    // this name is what a save that was killed left behind.
    const std::string prefix = SideName(m_target.m_name, ".zent-unfinished-");
    const int fd = ::openat(m_target.m_dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kTagLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + long(prefix.size()), name.end(), [](char c) { return std::isalnum(uint8_t(c)); }))
            continue;
        struct stat st;
        if (::fstatat(m_target.m_dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(m_target.m_dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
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
        constexpr size_t kChunk = size_t(2) << 20;  // a cancel waits for one chunk at most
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
    if (ok) {
        // The replaced file's permission bits, extended attributes and ACL
        // (the owner was given at the start); a new file's are the usual
        // ones of a file created now.
        const mode_t mode = m_target.Exists() ? m_target.m_mode & 07777 : CreationMode();
        if (::fchmod(m_fd, mode) != 0) ok = Fail("cannot set the permission bits", errno);
        if (ok && m_target.Exists()) {
            if (Status copied = CopyAttributes(m_target.m_fileFd, m_target.ResolvedPath(), m_fd, m_target.Path());
                !copied) {
                m_status = copied;
                m_bFailed = true;
                ok = false;
            }
        }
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

bool SaveCancelRequested() { return Cancelled(); }

}  // namespace zent
