// zent-export never loses what the output held: killed or interrupted at any
// moment, out of room at any byte, racing another save, or pointed at
// something that is not a regular file. Run as a program on real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "export/gifwriter.h"
#include "platform/file.h"
#include "platform/safefile.h"
#include "support/savefiles.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

using ll = long long;

const std::string kMovie = DataPath("avi/keyint15.avi");  // 40 Cinepak frames

struct Outcome {
    int status = -1;  // exit status, or 128 + the signal that killed it
    std::string err;
};

// A running zent-export whose stderr comes through a pipe (a file would
// fall under the file-size limit too).
struct Child {
    pid_t pid = -1;
    int err = -1;
};

// Starts zent-export with args; limit >= 0 sets RLIMIT_FSIZE in the child;
// as >= 0 runs it as that user (and group), without other groups.
Child Start(const std::vector<std::string>& args, long long limit = -1, int as = -1) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(fds[1]);
        return {pid, fds[0]};
    }
    if (limit >= 0) {
        struct rlimit lim = {rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (as >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(as)) != 0 || ::setuid(uid_t(as)) != 0)) ::_exit(126);
    const int in = ::open("/dev/null", O_RDWR);
    ::dup2(in, 0);
    ::dup2(in, 1);  // nothing is read from stdout here
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    std::vector<char*> argv = {const_cast<char*>(ZENT_EXPORT_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv("ZENT_EXPORT_THREADS", "1", 1);
    ::execv(ZENT_EXPORT_BIN, argv.data());
    ::_exit(127);
}

// Waits for the child; a child still running after 20 s has hung: it is
// killed and the test fails.
Outcome Finish(Child child) {
    Outcome r;
    int status = 0;
    for (int i = 0; i < 2000 && ::waitpid(child.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(child.pid, &status, WNOHANG) == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        ADD_FAILURE() << "zent-export hung";
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char buf[4096];
    for (ssize_t n; (n = ::read(child.err, buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    ::close(child.err);
    return r;
}

Outcome Export(const std::vector<std::string>& args, long long limit = -1) { return Finish(Start(args, limit)); }

void RemoveLeftovers(const std::string& dir) {
    for (const std::string& name : SaveLeftovers(dir)) ::unlink((dir + "/" + name).c_str());
}

// Where each image of a GIF this program wrote ends (after its terminator).
std::vector<size_t> FrameEnds(const std::string& g) {
    std::vector<size_t> ends;
    size_t p = 13 + ((uint8_t(g[10]) & 0x80) ? 3 * (size_t(2) << (g[10] & 7)) : 0);
    auto subBlocks = [&](size_t& at) {
        while (at < g.size() && g[at] != 0) at += 1 + uint8_t(g[at]);
        ++at;
    };
    while (p < g.size() && g[p] != 0x3B) {
        if (g[p] == 0x21) {
            p += 2;
            subBlocks(p);
        } else {
            const uint8_t packed = uint8_t(g[p + 9]);
            p += 10 + ((packed & 0x80) ? 3 * (size_t(2) << (packed & 7)) : 0) + 1;
            subBlocks(p);
            ends.push_back(p);
        }
    }
    return ends;
}

// One kind of save onto out, with what out holds before and what the whole
// save makes of it.
struct Mode {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // empty: out does not exist
    std::string after;
    double seconds = 0;  // how long the save held the output locked
};

// Waits until a save holds a lock in dir (its lock file is there); false
// if none came within about 20 s.
bool WaitForLock(const std::string& dir) {
    for (int i = 0; i < 40000; ++i) {
        if (!SaveLeftovers(dir).empty()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// A long export (40 frames at 2000 x 1500 on one worker) as a new file, an
// overwrite and an append; after and seconds come from a run that was left
// to finish.
std::vector<Mode> LongModes(const std::string& out) {
    const std::string dir = out.substr(0, out.find_last_of('/'));
    const std::string base = TempPath("base.gif");
    EXPECT_EQ(Export({"-q", "--size", "2000x1500", "--frames", "1-2", kMovie, base}).status, 0);
    const std::string baseBytes = ReadFileBytes(base);
    std::vector<Mode> modes = {
        {"new", {"-q", "--size", "2000x1500", kMovie, out}, "", ""},
        {"overwrite", {"-q", "-f", "--size", "2000x1500", kMovie, out}, "keep these bytes", ""},
        {"append", {"-q", "--append", "--size", "2000x1500", kMovie, out}, baseBytes, ""},
    };
    for (Mode& m : modes) {
        ::unlink(out.c_str());
        if (!m.before.empty()) {
            EXPECT_TRUE(WriteFileBytes(out, m.before));
        }
        const Child child = Start(m.args);
        WaitForLock(dir);
        const auto locked = std::chrono::steady_clock::now();
        EXPECT_EQ(Finish(child).status, 0) << m.name;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - locked).count();
        m.after = ReadFileBytes(out);
        EXPECT_GT(m.after.size(), 100000u) << m.name;
    }
    return modes;
}

}  // namespace

// SIGKILL and SIGINT at many moments of a long export: the output is exactly
// what it was, or (a run that got to its end) the complete new file. SIGINT
// during the save gives status 130 with a message and leaves nothing beside
// the output; SIGKILL may leave the hidden temporary and lock files, and
// nothing else.
TEST(CliSafeSave, KilledOrInterruptedAtAnyMomentKeepsTheOutput) {
    const std::string dir = TempPath("kill");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";
    const std::vector<Mode> modes = LongModes(out);
    for (const Mode& m : modes) {
        for (int sig : {SIGKILL, SIGINT}) {
            int cancelled = 0;
            // -1: at once, while the program is still starting; otherwise
            // that part of the save's time after it has locked the output.
            for (double part : {-1.0, 0.0, 0.05, 0.15, 0.3, 0.45, 0.6, 0.75}) {
                const int ms = part < 0 ? -1 : int(part * m.seconds * 1000);
                SCOPED_TRACE(std::string(m.name) + " signal " + std::to_string(sig) + " at " + std::to_string(ms) + " ms");
                RemoveLeftovers(dir);
                ::unlink(out.c_str());
                if (!m.before.empty()) {
            ASSERT_TRUE(WriteFileBytes(out, m.before));
        }
                const Child child = Start(m.args);
                if (ms >= 0) {
                    WaitForLock(dir);
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                }
                ::kill(child.pid, sig);
                const Outcome r = Finish(child);
                const bool exists = PathExists(out);
                const std::string now = ReadFileBytes(out);
                // It had finished (a kill may also come after the rename, before the exit).
                if (r.status == 0 || (sig == SIGKILL && now == m.after && now != m.before)) {
                    EXPECT_TRUE(now == m.after);
                    continue;
                }
                ++cancelled;
                EXPECT_EQ(r.status, 128 + sig) << r.err;
                EXPECT_EQ(exists, !m.before.empty());
                EXPECT_TRUE(now == m.before) << "the output changed: " << now.size() << " bytes";
                if (sig == SIGINT && ms >= 0) {
                    EXPECT_TRUE(SaveLeftovers(dir).empty());
                    EXPECT_NE(r.err.find("interrupted by SIGINT"), std::string::npos) << "[" << r.err << "] " << r.status;
                }
                for (const std::string& n : SaveLeftovers(dir))
                    EXPECT_EQ(n.rfind(".out.gif.zent-", 0), 0u) << n;
            }
            // Timing on a busy machine varies; some signals must land inside the save.
            EXPECT_GE(cancelled, 3) << m.name << ": the export ended before the signals";
        }
    }
}

// A file-size limit (a disk that fills) at a frame boundary, one byte after
// it, inside a frame and one byte short of the trailer: status 3 with the
// reason, and the output as it was, with nothing beside it. At the full size
// the save succeeds.
TEST(CliSafeSave, OutOfRoomAtAnyByteKeepsTheOutput) {
    const std::string dir = TempPath("full");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif", base = TempPath("base.gif");
    ASSERT_EQ(Export({"-q", "--zoom", "200", "--frames", "1-3", kMovie, base}).status, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string before;
    } cases[] = {
        {"new", {"-q", "--zoom", "200", kMovie, out}, ""},
        {"overwrite", {"-q", "-f", "--zoom", "200", kMovie, out}, std::string(300, 'k')},
        {"append", {"-q", "--append", "--zoom", "200", kMovie, out}, ReadFileBytes(base)},
    };
    for (const Case& c : cases) {
        ::unlink(out.c_str());
        if (!c.before.empty()) {
            ASSERT_TRUE(WriteFileBytes(out, c.before));
        }
        ASSERT_EQ(Export(c.args).status, 0) << c.name;
        const std::string whole = ReadFileBytes(out);
        std::vector<size_t> ends = FrameEnds(whole);
        // Frames of this run only (an append keeps the old ones before them).
        const size_t first = c.name == std::string("append") ? 3 : 0;
        ASSERT_EQ(ends.size(), first + 40) << c.name;
        const size_t e1 = ends[first], e2 = ends[first + 1];
        std::vector<long long> limits = {ll(e1), ll(e1) + 1, ll(e1 + e2) / 2,
                                         ll(whole.size()) - 1};
        if (!c.before.empty() && c.before.size() > 2) limits.push_back(ll(c.before.size()) / 2);
        for (long long limit : limits) {
            SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(limit));
            ::unlink(out.c_str());
            if (!c.before.empty()) {
            ASSERT_TRUE(WriteFileBytes(out, c.before));
        }
            const Outcome r = Export(c.args, limit);
            EXPECT_EQ(r.status, 3);
            EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
            EXPECT_EQ(PathExists(out), !c.before.empty());
            EXPECT_TRUE(ReadFileBytes(out) == c.before);
            EXPECT_TRUE(SaveLeftovers(dir).empty());
        }
        ::unlink(out.c_str());
        if (!c.before.empty()) {
            ASSERT_TRUE(WriteFileBytes(out, c.before));
        }
        EXPECT_EQ(Export(c.args, ll(whole.size())).status, 0) << c.name;
        EXPECT_TRUE(ReadFileBytes(out) == whole) << c.name;
    }
}

// While one save writes the file, a second one (an append onto an append,
// an append onto an overwrite) is refused at once with the program's "cannot
// open" message and touches nothing; the first ends as if alone.
TEST(CliSafeSave, ASecondSaveOntoAFileBeingSavedIsRefused) {
    const std::string dir = TempPath("race");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";
    const std::vector<Mode> modes = LongModes(out);
    for (const Mode* first : {&modes[2], &modes[1]}) {
        SCOPED_TRACE(first->name);
        ASSERT_TRUE(WriteFileBytes(out, first->before));
        const Child child = Start(first->args);
        ASSERT_TRUE(WaitForLock(dir));  // the first save holds the file
        // Stopped while it holds the lock, so the second save meets it
        // however fast the first one runs on this machine.
        ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
        const Outcome second = Export({"-q", "--append", "--frames", "1-2", kMovie, out});
        ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
        const Outcome r = Finish(child);
        EXPECT_EQ(second.status, 3);
        EXPECT_NE(second.err.find("書き込みファイルがオープンできません"), std::string::npos) << second.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadFileBytes(out) == first->after);
        EXPECT_TRUE(SaveLeftovers(dir).empty());
    }

    // A save of this process holding the file: every kind of save is refused
    // (and a second lock here too), until it lets go.
    const std::string before = ReadFileBytes(out);
    {
        CSaveTarget held;
        ASSERT_TRUE(held.Lock(out));
        CSaveTarget again;
        EXPECT_FALSE(again.Lock(dir + "/./out.gif"));
        EXPECT_TRUE(again.Busy());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-q", "--append", kMovie, out}, {"-q", "-f", kMovie, out},
              {"-q", "-f", "-t", "bmp", kMovie, out}}) {
            const Outcome r = Export(args);
            EXPECT_EQ(r.status, 3) << args[1];
            EXPECT_NE(r.err.find("書き込みファイルがオープンできません"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(ReadFileBytes(out) == before);
    }
    EXPECT_TRUE(SaveLeftovers(dir).empty());

    // Two appends started together: neither waits; either both
    // succeed one after the other or one is refused, and the file is always a
    // whole GIF holding the old frames and each successful run's two.
    const int oldFrames = GifImageCount(out);
    ASSERT_GT(oldFrames, 0);
    int expected = oldFrames;
    for (int round = 0; round < 5; ++round) {
        const std::vector<std::string> args = {"-q", "--append", "--frames", "1-2", kMovie, out};
        const Child a = Start(args), b = Start(args);
        const Outcome ra = Finish(a), rb = Finish(b);
        for (const Outcome* r : {&ra, &rb}) {
            EXPECT_TRUE(r->status == 0 || r->status == 3) << r->err;
            if (r->status == 0) expected += 2;
        }
        EXPECT_TRUE(ra.status == 0 || rb.status == 0);
        EXPECT_EQ(GifImageCount(out), expected) << "round " << round;
    }
    EXPECT_TRUE(SaveLeftovers(dir).empty());
}

// FIFOs, directories and devices as input or output: refused at once with
// what they are, and left in place.
TEST(CliSafeSave, OnlyRegularFilesAreReadOrWritten) {
    const std::string dir = TempPath("special");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string fifo = dir + "/fifo.gif", folder = dir + "/folder.gif", null = dir + "/null.gif",
                      node = dir + "/node.gif";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
    struct Case {
        std::string path;
        const char* kind;
        mode_t type;
    };
    std::vector<Case> cases = {{fifo, "a FIFO", S_IFIFO}, {folder, "a directory", S_IFDIR},
                               {null, "a character device", S_IFCHR}};
    // A node like /dev/zero of our own, where the system lets us make one.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) cases.push_back({node, "a character device", S_IFCHR});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome asOutput = Export({"-q", "-f", kMovie, c.path});
        EXPECT_EQ(asOutput.status, 3);
        EXPECT_NE(asOutput.err.find(std::string("is ") + c.kind + ", not a regular file"), std::string::npos) << asOutput.err;
        Outcome asAppend = Export({"-q", "--append", kMovie, c.path});
        EXPECT_EQ(asAppend.status, 3);
        Outcome asBmp = Export({"-q", "-f", "-t", "bmp", kMovie, c.path});
        EXPECT_EQ(asBmp.status, 3);
        Outcome asInput = Export({"-q", c.path, dir + "/o.gif"});
        EXPECT_EQ(asInput.status, 2);
        EXPECT_NE(asInput.err.find(std::string("is ") + c.kind), std::string::npos) << asInput.err;
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
    struct stat st;
    EXPECT_TRUE(::lstat(null.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_FALSE(PathExists(dir + "/o.gif"));
    EXPECT_TRUE(SaveLeftovers(dir).empty());
    EXPECT_TRUE(SaveLeftovers("/dev").empty());
}

// An overwrite keeps the replaced file's permission bits, and a symbolic
// link to the output stays a link to the new file.
TEST(CliSafeSave, ReplacedFileKeepsItsModeAndLinks) {
    const std::string dir = TempPath("mode");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif", link = dir + "/link.gif";
    ASSERT_TRUE(WriteFileBytes(out, "old"));
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("out.gif", link.c_str()), 0);
    ASSERT_EQ(Export({"-q", "-f", "--frames", "1-2", kMovie, link}).status, 0);
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(out).substr(0, 6), "GIF89a");
    ASSERT_EQ(Export({"-q", "-f", "-t", "bmp", kMovie, out}).status, 0);
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(out).substr(0, 2), "BM");
    EXPECT_TRUE(SaveLeftovers(dir).empty());
}

// An input cut short or removed during the export: the export stops with
// status 2 at the first frame that cannot be loaded, naming it, and the
// output holds exactly the whole frames written before it (or nothing was
// made), never copies of the last good frame.
TEST(CliSafeSave, InputCutShortDuringTheExportStopsIt) {
    const std::string dir = TempPath("cut");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";
    struct Case {
        const char* movie;
        const char* name;
        bool remove;
    } cases[] = {{"mov/cvid.mov", "in.mov", false}, {"mov/cvid.mov", "in.mov", true}, {"avi/keyint15.avi", "in.avi", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.movie) + (c.remove ? " removed" : " cut short"));
        const std::string in = dir + "/" + c.name, movie = ReadFileBytes(DataPath(c.movie));
        ASSERT_TRUE(WriteFileBytes(in, movie));
        ::unlink(out.c_str());
        const Child child = Start({"-q", "--size", "2000x1500", in, out});
        ASSERT_TRUE(WaitForLock(dir));
        // Stopped while it holds the output, so the input changes under a
        // running export however fast it reads.
        ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
        if (c.remove)
            ASSERT_EQ(::unlink(in.c_str()), 0);
        else
            ASSERT_EQ(::truncate(in.c_str(), off_t(movie.size() / 3)), 0);
        ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
        const Outcome r = Finish(child);
        ASSERT_EQ(r.status, 2) << r.err;
        int failed = 0;
        ASSERT_EQ(std::sscanf(r.err.c_str(), "zent-export: frame %d of", &failed), 1) << r.err;
        EXPECT_GT(failed, 0);
        if (PathExists(out)) {
            EXPECT_EQ(GifImageCount(out), failed - 1) << r.err;
            EXPECT_NE(r.err.find("now holds " + std::to_string(failed - 1) + " frames"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("no file was made"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(SaveLeftovers(dir).empty());
    }
}

// Every failure is one line on stderr naming the output; a question that an
// option answers is not printed with --quiet.
TEST(CliSafeSave, EveryFailureIsOneLineNamingTheOutput) {
    const std::string dir = TempPath("said");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string junk = dir + "/junk.gif", missing = dir + "/no/such/out.gif";
    ASSERT_TRUE(WriteFileBytes(junk, "not a GIF"));
    struct Case {
        std::vector<std::string> args;
        std::string names;
        const char* says;
    } cases[] = {
        {{"-q", kMovie, missing}, missing, "No such file or directory"},
        {{"-q", "-t", "bmp", kMovie, missing}, missing, "No such file or directory"},
        {{"-q", "--size", "20000x20000", kMovie, dir + "/big.gif"}, dir + "/big.gif", "would take 382 MiB, more than an output picture may have"},
        {{"-q", "--append", kMovie, junk}, junk, "not a GIF"},
        {{"-q", kMovie, junk}, junk, "--force"},
    };
    for (const Case& c : cases) {
        const Outcome r = Export(c.args);
        EXPECT_EQ(r.status, 3) << c.names;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("zent-export: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFileBytes(junk), "not a GIF");
    EXPECT_FALSE(PathExists(dir + "/big.gif"));
    const Outcome quiet = Export({"-q", "-f", "-t", "bmp", kMovie, junk});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(ReadFileBytes(junk).substr(0, 2), "BM");
    EXPECT_TRUE(SaveLeftovers(dir).empty());
}

// SIGINT during the clip palette's pass (the frames are read before the file
// is made): status 130, the reason, no file and nothing beside it. How soon
// it stops is measured by bench/program_save, not here.
TEST(CliSafeSave, InterruptedInTheClipPalettePassWritesNothing) {
    const std::string dir = TempPath("pass_sigint");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";
    // 40 frames at 2000 x 1500: the pass takes a good part of a second.
    const Child child = Start({"-q", "--palette", "clip", "--size", "2000x1500", kMovie, out});
    WaitForLock(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(child.pid, SIGINT);
    const Outcome r = Finish(child);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_NE(r.err.find("interrupted by SIGINT; no file was made"), std::string::npos) << r.err;
    EXPECT_FALSE(PathExists(out));
    EXPECT_TRUE(SaveLeftovers(dir).empty());
}

// An input that cannot be opened: status 2 and one line with the program's
// text, the path (control characters escaped) and the system's reason.
TEST(CliSafeSave, InputFailuresSayThePathAndTheSystemsReason) {
    const std::string dir = TempPath("input said");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";
    const std::string odd = dir + "/two\nlines.gif";
    // A GIF whose logical screen (65535 x 65535) is more than can be held.
    const std::string huge = dir + "/huge screen.gif";
    std::string gif = std::string("GIF89a\xFF\xFF\xFF\xFF\x80\0\0", 13) + std::string(6, '\0');
    gif += std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
    ASSERT_TRUE(WriteFileBytes(huge, gif));
    struct Case {
        std::string input, names, says;
    } cases[] = {
        {dir + "/missing.gif", dir + "/missing.gif", "No such file or directory"},
        {odd, dir + "/two\\nlines.gif", "No such file or directory"},
        {dir, dir, "not a regular file"},
        {huge, huge, "its logical screen of 65535 x 65535 pixels is too large to hold (at most 256 MiB"},
    };
    for (const Case& c : cases) {
        const Outcome r = Export({"-q", c.input, out});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(PathExists(out));
}

namespace {

constexpr int kNobody = 65534;  // the unprivileged users of the checks below
constexpr int kDaemon = 1;

// A scratch folder every user may enter and write, removed at the end.
struct SharedDir {
    std::string path;
    SharedDir() {
        char tmpl[] = "/tmp/zent-shared-XXXXXX";
        if (::mkdtemp(tmpl)) path = tmpl;
        ::chmod(path.c_str(), 0777);
    }
    ~SharedDir() {
        if (!path.empty()) (void)std::system(("rm -rf '" + path + "'").c_str());
    }
};

bool Exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

// An append copies a private file into the temporary: the temporary is
// readable by its owner only at every moment, a reader running as another
// user opens none, and the result keeps the file's owner and bits.
TEST(CliSafeSave, TheTemporaryIsNeverReadableByOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the save and a reader as two other users";
    SharedDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string in = dir.path + "/in.avi", out = dir.path + "/private.gif", stop = dir.path + "/stop";
    ASSERT_TRUE(WriteFileBytes(in, ReadFileBytes(kMovie)));
    ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
    ASSERT_EQ(Export({"-q", "--size", "2000x1500", "--frames", "1-2", in, out}).status, 0);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    const size_t before = ReadFileBytes(out).size();

    const pid_t reader = ::fork();
    if (reader == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kDaemon) != 0 || ::setuid(kDaemon) != 0) ::_exit(3);
        int opened = 0;
        for (int i = 0; i < 200000 && ::access(stop.c_str(), F_OK) != 0; ++i) {
            for (const std::string& name : SaveLeftovers(dir.path)) {
                const int fd = ::open((dir.path + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && name.find("unfinished") != std::string::npos) ++opened;
                if (fd >= 0) ::close(fd);
            }
        }
        ::_exit(opened ? 1 : 0);
    }
    const Child save = Start({"-q", "--append", "--size", "2000x1500", in, out}, -1, kNobody);
    int seen = 0;
    while (!Exited(save.pid)) {
        for (const std::string& name : SaveLeftovers(dir.path)) {
            struct stat st;
            if (name.find("unfinished") == std::string::npos || ::lstat((dir.path + "/" + name).c_str(), &st) != 0)
                continue;
            ++seen;
            EXPECT_EQ(st.st_mode & 077, 0u) << name;
            EXPECT_EQ(st.st_uid, uid_t(kNobody));
        }
    }
    const Outcome r = Finish(save);
    ASSERT_TRUE(WriteFileBytes(stop, ""));
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user opened the temporary";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(seen, 0) << "the save ended before its temporary was seen";
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, uid_t(kNobody));
    EXPECT_GT(size_t(st.st_size), before);
}

// A new file gets 0666 less the umask, as any file created then.
TEST(CliSafeSave, ANewFileGetsTheUsualPermissionBits) {
    const std::string out = TempPath("umask.gif");
    const mode_t old = ::umask(027);
    const Outcome r = Export({"-q", "--frames", "1-2", kMovie, out});
    ::umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Files a save cannot replace without changing what they are are refused
// with the reason, and stay exactly as they were: a file with two names
// (the save would split them), another user's file the saving user can
// write (the new file would be the saver's), a file in a folder the user
// cannot write.
TEST(CliSafeSave, FilesASaveCannotReplaceFaithfullyAreRefused) {
    SharedDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string linked = dir.path + "/linked.gif", other = dir.path + "/theirs.gif";
    const std::string closed = dir.path + "/closed", inClosed = closed + "/mine.gif";
    const std::string in = dir.path + "/in.avi", gif = dir.path + "/made.gif";
    ASSERT_TRUE(WriteFileBytes(in, ReadFileBytes(kMovie)));
    ASSERT_EQ(::chmod(in.c_str(), 0644), 0);
    ASSERT_EQ(Export({"-q", "--frames", "1-2", in, gif}).status, 0);
    const std::string old = ReadFileBytes(gif);  // what each file holds: a GIF frames could be added to
    ASSERT_TRUE(WriteFileBytes(linked, old));
    ASSERT_EQ(::link(linked.c_str(), (dir.path + "/second.gif").c_str()), 0);
    struct Case {
        std::string out;
        bool needsRoot;
        const char* says;
    } cases[] = {
        {linked, false, "hard links"},
        {other, true, "belongs to another user"},
        {inClosed, true, "cannot be written"},
    };
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_TRUE(WriteFileBytes(other, old));
        ASSERT_EQ(::chown(other.c_str(), kDaemon, kNobody), 0);
        ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
        ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFileBytes(inClosed, old));
        ASSERT_EQ(::chown(inClosed.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    }
    for (const Case& c : cases) {
        if (c.needsRoot && !root) continue;  // the other users exist only for root to become
        SCOPED_TRACE(c.out);
        struct stat before, after;
        ASSERT_EQ(::stat(c.out.c_str(), &before), 0);
        const std::string bytes = ReadFileBytes(c.out);
        for (const char* mode : {"-f", "--append"}) {
            const Outcome r = Finish(Start({"-q", mode, "--frames", "1-2", in, c.out}, -1, root ? kNobody : -1));
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
        }
        ASSERT_EQ(::stat(c.out.c_str(), &after), 0);
        EXPECT_EQ(ReadFileBytes(c.out), bytes);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
    }
    EXPECT_TRUE(SaveLeftovers(dir.path).empty());
    EXPECT_TRUE(SaveLeftovers(closed).empty());
}

// The lock is on the file as well as on its name: a file renamed while a
// save holds it cannot be saved under its new name. Names that share a long
// beginning get lock names of their own.
TEST(CliSafeSave, TheLockHoldsTheFileAndEveryNameHasItsOwn) {
    const std::string dir = TempPath("identity");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string a = dir + "/a.gif", b = dir + "/b.gif";
    ASSERT_TRUE(WriteFileBytes(a, "x"));
    CSaveTarget held;
    ASSERT_TRUE(held.Lock(a));
    ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
    CSaveTarget again;
    const Status refused = again.Lock(b);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(again.Busy()) << refused.Text();
    held.Unlock();
    EXPECT_TRUE(again.Lock(b));
    again.Unlock();

    const std::string common(200, 'n');
    const std::string one = dir + "/" + common + "-one.gif", two = dir + "/" + common + "-two.gif";
    CSaveTarget first, second;
    ASSERT_TRUE(first.Lock(one));
    EXPECT_TRUE(second.Lock(two)) << "two names that begin alike share a lock";
    EXPECT_EQ(SaveLeftovers(dir).size(), 2u);
    for (const std::string& name : SaveLeftovers(dir)) EXPECT_LE(name.size() + 17, 255u) << name;
}

// A save removes what killed saves of the same name left (its hidden
// temporaries) and nothing else: not another name's, not a file that only
// looks alike.
TEST(CliSafeSave, ASaveRemovesTheTemporariesKilledSavesOfItsNameLeft) {
    const std::string dir = TempPath("leftovers");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string out = dir + "/out.gif";
    const std::string ours[] = {".out.gif.zent-unfinished-Ab12Cd", ".out.gif.zent-unfinished-000000"};
    const std::string kept[] = {".out.gif.zent-unfinished-Ab12Cde", ".out2.gif.zent-unfinished-Ab12Cd",
                                "out.gif.zent-unfinished-Ab12Cd", ".out.gif.zent-unfinished-Ab-2Cd"};
    for (const std::string& n : ours) ASSERT_TRUE(WriteFileBytes(dir + "/" + n, "left by a kill"));
    for (const std::string& n : kept) ASSERT_TRUE(WriteFileBytes(dir + "/" + n, "someone else's"));
    ASSERT_EQ(::mkdir((dir + "/.out.gif.zent-unfinished-dirdir").c_str(), 0777), 0);
    const Outcome r = Export({"-q", "--frames", "1-2", kMovie, out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& n : ours) EXPECT_FALSE(PathExists(dir + "/" + n)) << n;
    for (const std::string& n : kept) EXPECT_EQ(ReadFileBytes(dir + "/" + n), "someone else's") << n;
    EXPECT_TRUE(PathExists(dir + "/.out.gif.zent-unfinished-dirdir"));
}

// zent-export ends as soon as its output is committed: nothing of the save
// is left behind (no temporary, no lock file), and the next save of the same
// name finds it free. A seek in a stream decoded on frame threads (still
// running when the program ends) and a GIF save.
TEST(CliSafeSave, AFinishedExportLeavesOnlyItsOutput) {
    const std::string dir = TempPath("finished");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::vector<std::vector<std::string>> jobs = {
        {"-q", "--frame", "4", DataPath("avi/codecs/libx264.avi"), dir + "/seek.bmp"},
        {"-q", "--frames", "1-5", kMovie, dir + "/clip.gif"},
    };
    for (const auto& job : jobs) {
        const Outcome first = Export(job);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string written = ReadFileBytes(job.back());
        EXPECT_GT(written.size(), 100u) << job.back();
        EXPECT_TRUE(SaveLeftovers(dir).empty()) << job.back();
        std::vector<std::string> again = job;
        again.insert(again.begin(), "--force");
        const Outcome second = Export(again);
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(ReadFileBytes(job.back()), written) << job.back();
        EXPECT_TRUE(SaveLeftovers(dir).empty()) << job.back();
    }
}

// The replaced file's extended attributes and its ACL come over to the new
// file.
TEST(CliSafeSave, ExtendedAttributesAndTheAclAreKept) {
    const std::string out = TempPath("attrs.gif");
    ASSERT_TRUE(WriteFileBytes(out, "old"));
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    if (::setxattr(out.c_str(), "user.zent.test", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the test folder's file system takes no user attributes: " << std::strerror(errno);
    // An access ACL (version 2): owner rw-, user 65534 r--, group r--, mask r--, other ---.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry acl[] = {{0x01, 6, uint32_t(-1)}, {0x02, 4, 65534}, {0x04, 4, uint32_t(-1)},
                         {0x10, 4, uint32_t(-1)}, {0x20, 0, uint32_t(-1)}};
    std::string value(4, '\0');
    value[0] = 2;
    value.append(reinterpret_cast<const char*>(acl), sizeof acl);
    const bool haveAcl = ::setxattr(out.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
    ASSERT_EQ(Export({"-q", "-f", "--frames", "1-2", kMovie, out}).status, 0);
    char got[256];
    const ssize_t n = ::getxattr(out.c_str(), "user.zent.test", got, sizeof got);
    EXPECT_EQ(std::string(got, size_t(std::max<ssize_t>(n, 0))), "kept");
    if (haveAcl) {
        const ssize_t m = ::getxattr(out.c_str(), "system.posix_acl_access", got, sizeof got);
        EXPECT_EQ(std::string(got, size_t(std::max<ssize_t>(m, 0))), value);
    }
    EXPECT_EQ(ReadFileBytes(out).substr(0, 6), "GIF89a");
}

// Writing to a closed pipe does not end the command: the save's own result
// decides the status, and nothing is left beside the output.
TEST(CliSafeSave, AClosedPipeOnStderrDoesNotDecideTheStatus) {
    const std::string dir = TempPath("pipe");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    auto run = [](const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        ::close(fds[0]);  // nobody will ever read: every write raises SIGPIPE
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            std::vector<char*> argv = {const_cast<char*>(ZENT_EXPORT_BIN)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ZENT_EXPORT_BIN, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    const std::string out = dir + "/out.gif";
    EXPECT_EQ(run({"--frames", "1-3", kMovie, out}), 0);  // the progress line goes nowhere
    EXPECT_EQ(GifImageCount(out), 3);
    EXPECT_EQ(run({dir + "/missing.avi", dir + "/other.gif"}), 2);
    EXPECT_EQ(run({"--frames", "1-2", kMovie, out}), 3);  // exists, no --force: the refusal is lost, its status is not
    EXPECT_EQ(run({"--info", kMovie}), 0);
    EXPECT_TRUE(SaveLeftovers(dir).empty());
}
