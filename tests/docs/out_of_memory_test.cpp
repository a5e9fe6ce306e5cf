// Memory that cannot be had makes the step that wanted it fail: no
// std::bad_alloc leaves a reader or a picture. Each case runs in a child
// process whose address space is limited to a little more than it uses.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "docs/bmpdoc.h"
#include "docs/gifdoc.h"
#include "platform/bitmap.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENT_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZENT_NO_ADDRESS_LIMIT 1
#endif
#endif

using namespace zent;
using namespace zent::test;

namespace {

// Bytes of address space the process has mapped now.
uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Runs body in a child limited to what it has mapped plus `room` bytes; the
// child's exit status is body's result (0 when it held), 99 for an abort.
[[maybe_unused]] int InLimitedChild(uint64_t room, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlim_t limit = rlim_t(MappedBytes() + room);
        struct rlimit lim = {limit, limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(98);
        try {
            _exit(body());
        } catch (...) {
            _exit(99);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(OutOfMemory, ReadersAndPicturesFailTheStepInstead) {
#ifdef ZENT_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "sanitizers reserve more address space than any limit leaves";
#else
    const uint64_t room = 48ull << 20;
    // A run-length bitmap of 8192 x 8192 whose runs fill it: 64 MB of pixels.
    const std::string bmp = TempPath("huge.bmp");
    std::string runs;
    for (int row = 0; row < 8192; ++row) {
        for (int k = 0; k < 32; ++k) runs += std::string("\xff\x01", 2);
        runs += std::string("\x20\x01\x00\x00", 4);  // 32 more pixels, end of line
    }
    ASSERT_TRUE(WriteFileBytes(bmp, BmpBuilder(8192, 8192, 8).Compression(BI_RLE8).Pixels(runs).Bytes()));
    EXPECT_EQ(InLimitedChild(room, [&] {
                  CBmpDoc doc;
                  return doc.OnOpenDocument(bmp) ? 1 : 0;
              }),
              0);
    // A GIF with a 64 MB screen.
    const std::string gif = TempPath("huge.gif");
    ASSERT_TRUE(GifBuilder::Standard(8192, 8192).Image(1, 1, {0}).Trailer().Write(gif));
    EXPECT_EQ(InLimitedChild(room, [&] {
                  CGifDoc doc;
                  return doc.OnOpenDocument(gif) ? 1 : 0;
              }),
              0);
    // Pictures: a bitmap is not made, a surface keeps its size.
    EXPECT_EQ(InLimitedChild(room, [] {
                  FormatBlock f;
                  f.hdr.biWidth = f.hdr.biHeight = 8192;
                  f.hdr.biBitCount = 24;
                  Dib d;
                  if (d.Create(f) || !d.IsNull()) return 1;
                  Canvas c(16, 16);
                  c.Resize(8192, 8192);
                  return c.Width() == 16 && c.Height() == 16 ? 0 : 2;
              }),
              0);
    // The same steps succeed when the memory is there.
    CBmpDoc doc;
    EXPECT_TRUE(doc.OnOpenDocument(bmp));
#endif
}
