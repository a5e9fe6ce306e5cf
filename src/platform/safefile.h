// Saving without risk to what a file held before. A save is a transaction:
//
//   CSaveTarget::Lock   the target is checked (only a regular file with one
//                       name, or nothing, may be there) and locked against
//                       every other save, in this process and in others;
//   CSafeWriter::Begin  the new contents go into a hidden temporary file
//                       beside the target, readable by its owner only (for an
//                       append, a copy of the old file first); it is given
//                       the target's owner and group, or the save is refused;
//   CSafeWriter::Commit the temporary reaches the disk, gets the target's
//                       permission bits, extended attributes and ACL, and is
//                       renamed over the target.
//
// Until the rename the target is untouched; a failure, a cancel or a kill
// leaves it byte for byte as it was (a kill may leave the temporary, named
// ".<name>.zent-unfinished-XXXXXX", and the lock file ".<name>.zent-lock";
// a name too long for that is cut and followed by a hash of the whole name).
// The next save of the same name removes such temporaries: under its lock no
// other save of the name runs. Nothing else is ever removed that the save did
// not create.
//
// The lock is advisory: an flock() on the lock file, held from before the
// existence check to after the rename, and one on the existing file itself,
// so saves through two names of a file exclude each other too. A second save
// onto a locked target is refused at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace zent {

// The kind of a file that exists and is not a regular file ("a directory",
// "a FIFO", "a character device", "a block device", "a socket"), or empty for
// a regular file or a path where nothing is. Never opens the file.
std::string NonRegularKind(const std::string& path);

class CSaveTarget {
public:
    CSaveTarget() = default;
    ~CSaveTarget() { Unlock(); }
    CSaveTarget(CSaveTarget&& other) noexcept { *this = std::move(other); }
    CSaveTarget& operator=(CSaveTarget&& other) noexcept;
    CSaveTarget(const CSaveTarget&) = delete;
    CSaveTarget& operator=(const CSaveTarget&) = delete;

    // Resolves path (a symbolic link is followed to the file it names),
    // locks it and looks at what is there. Fails, saying why and with
    // nothing created, when another save holds the lock (Busy()), when
    // something other than a regular file is there, or when the folder
    // cannot be used.
    Status Lock(const std::string& path);
    bool IsLocked() const { return m_lockFd >= 0; }
    // The lock was refused because another save is writing the file.
    bool Busy() const { return m_bBusy; }
    // A regular file is there (seen after the lock was taken).
    bool Exists() const { return m_bExists; }
    const std::string& Path() const { return m_path; }    // as given
    std::string ResolvedPath() const { return m_dir + "/" + m_name; }
    // Releases the lock and removes the lock file.
    void Unlock();

private:
    friend class CSafeWriter;
    std::string m_path;
    std::string m_dir, m_name;  // the resolved folder and file name
    std::string m_lockName;
    int m_dirFd = -1;
    int m_lockFd = -1;
    int m_fileFd = -1;  // the existing file, locked too (-1: not open)
    bool m_bBusy = false;
    bool m_bExists = false;
    bool m_bCounted = false;  // counted among the saves a cancel undoes
    mode_t m_mode = 0;  // the existing file's mode, owner and group
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// The temporary file of a save, with the positioned writes of a writer.
// Every failed write is remembered in Failed(); nothing more is written then.
class CSafeWriter {
public:
    CSafeWriter() = default;
    ~CSafeWriter() { Abandon(); }
    CSafeWriter(const CSafeWriter&) = delete;
    CSafeWriter& operator=(const CSafeWriter&) = delete;

    // Takes over the locked target and creates the temporary beside it:
    // empty, or holding a copy of the existing file when copyExisting
    // (cloned where the file system can, otherwise copied in the kernel).
    Status Begin(CSaveTarget target, bool copyExisting);
    bool IsOpen() const { return m_fd >= 0; }
    [[nodiscard]] bool Write(const void* data, size_t n);
    [[nodiscard]] bool WriteByte(uint8_t b) { return Write(&b, 1); }
    size_t ReadAt(uint64_t offset, void* buf, size_t n) const;
    void Seek(uint64_t offset) { m_pos = offset; }
    uint64_t Tell() const { return m_pos; }
    uint64_t Size() const;
    [[nodiscard]] bool Truncate(uint64_t size);
    bool Failed() const { return m_bFailed; }
    // Why the first failed step failed (success while none has).
    const Status& Error() const { return m_status; }
    const std::string& TargetPath() const { return m_target.Path(); }
    const std::string& TempPath() const { return m_tempPath; }
    bool TargetExisted() const { return m_target.Exists(); }

    // Flushes the temporary to the disk, gives it the replaced file's
    // permission bits and renames it over the target; then unlocks. False,
    // with everything abandoned, when a write failed, the save was cancelled
    // or a step of the commit failed.
    Status Commit();
    // Removes the temporary and unlocks: the target is as it was.
    void Abandon();

private:
    bool Fail(const std::string& what, int err);
    bool CopyExisting();
    void RemoveLeftovers();

    CSaveTarget m_target;
    std::string m_tempName, m_tempPath;
    int m_fd = -1;
    uint64_t m_pos = 0;
    bool m_bFailed = false;
    Status m_status;
};

// Cancelling the saves of the process (zent-export's SIGINT, SIGTERM and
// SIGHUP, taken by a thread of its own with sigwait). Not async-signal-safe:
// it takes the lock that orders the cancel against the saves' steps, so it
// must not be called from a signal handler. What the caller should do
// depends on the state:
enum class SaveCancel {
    NoSave,     // no save has begun: nothing to undo, the process may end
    Cancelled,  // a save is running: its next step fails and undoes it
    Committed,  // a save has completed: the work is done
};
SaveCancel CancelSaves(int signal);
// The signal that cancelled the saves, 0 when none did.
int SaveCancelSignal();
// A cancel has been asked for: long steps of a save (an append's scan of the
// old file, its copy) stop at their next check. Async-signal-safe.
bool SaveCancelRequested();

}  // namespace zent
