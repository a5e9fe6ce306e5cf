// What a save may leave beside its target: the hidden temporary and lock
// files (".<name>.zent-unfinished-XXXXXX", ".<name>.zent-lock").
#pragma once

#include <string>
#include <vector>

namespace zent::test {

// Names in dir that a save made beside its target, sorted.
std::vector<std::string> SaveLeftovers(const std::string& dir);

}  // namespace zent::test
