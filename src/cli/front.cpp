// zent-export's program: answers --help, --version and usage errors itself
// and loads the export (FFmpeg's and the documents' code, with some 130
// shared libraries behind them) only when there is work to do. The export
// library is found where the build or the install put it, beside this
// program's own file: never at a path from the environment or the command
// line.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/early.h"

using namespace zent::cli;

namespace {

// The folder of this program's file, as the kernel knows it.
std::string ProgramFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || size_t(n) >= path.size()) return {};
    path.resize(size_t(n));
    return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    // As in the export: a closed pipe or a file-size limit makes a write
    // fail instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    Options o;
    if (auto answered = EarlyAnswer(argc, argv, o)) return *answered;

    // The export's signal thread takes these; held until it runs, a signal
    // during the load still gets its answer ("nothing was written").
    sigset_t cancel;
    sigemptyset(&cancel);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cancel, sig);
    pthread_sigmask(SIG_BLOCK, &cancel, nullptr);

    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        std::perror("zent-export: cannot find its own file (/proc/self/exe)");
        return kNotInstalled;
    }
    // The build folder keeps the library beside the program; an install puts
    // it under lib/<multiarch>/zent beside bin.
    std::string tried;
    for (const char* relative : {"/" ZENT_EXPORT_CORE, "/../" ZENT_PRIVATE_LIBDIR "/" ZENT_EXPORT_CORE}) {
        const std::string path = folder + relative;
        if (::access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        void* core = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        auto* entry = core ? reinterpret_cast<decltype(&zent_export_main)>(::dlsym(core, "zent_export_main")) : nullptr;
        if (!entry) {
            std::fprintf(stderr, "zent-export: cannot load the export library: %s\n", ::dlerror());
            return kNotInstalled;
        }
        return entry(argc, argv);
    }
    std::fprintf(stderr, "zent-export: the export library %s is missing (looked for %s); reinstall zent\n",
                 ZENT_EXPORT_CORE, tried.c_str());
    return kNotInstalled;
}
