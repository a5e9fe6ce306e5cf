// Paths of the test fixtures and a scratch folder per test.
#pragma once

#include <string>

namespace zent::test {

// tests/data/<name>
std::string DataPath(const std::string& name);
// A fresh empty folder for the running test, removed when the process ends.
std::string TempDir();
// TempDir()/<name>
std::string TempPath(const std::string& name);
// Whole file as bytes (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace zent::test
