// What zent-export answers from its command line alone, before any of the
// export is loaded.
#pragma once

#include <optional>

#include "cli/options.h"

namespace zent::cli {

enum Exit { kDone = 0, kUsageError = 1, kInput = 2, kOutput = 3, kNotInstalled = 4 };

// Parses the command line into o. A usage error is reported on stderr
// (status kUsageError); --help and --version are answered on stdout (kDone).
// nullopt when the command has work to do.
std::optional<int> EarlyAnswer(int argc, char** argv, Options& o);

}  // namespace zent::cli

// The export itself, in the library zent-export loads for work (cli/main.cpp).
extern "C" __attribute__((visibility("default"))) int zent_export_main(int argc, char** argv);
