/*
 * Settles what the command line alone can settle: a parse error comes before --help, --help before
 * --version, and nullopt lets the front program or the loaded export go on.
 */
#include "cli/early.h"

#include <cstdio>
#include <string>

namespace zent::cli {

std::optional<int> EarlyAnswer(int argc, char** argv, Options& o) {
    std::string error;
    if (!ParseOptions(argc, argv, o, error)) {
        std::fprintf(stderr, "zent-export: %s\n", error.c_str());
        std::fputs("Try 'zent-export --help'.\n", stderr);
        return kUsageError;
    }
    if (o.help) {
        std::fputs(Usage().c_str(), stdout);
        return kDone;
    }
    if (o.version) {
        std::printf("zent-export %s\n", ZENT_VERSION);
        return kDone;
    }
    return std::nullopt;
}

}  // namespace zent::cli
