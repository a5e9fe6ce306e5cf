/*
 * Locates fixtures, reads and writes whole files, and gives each test a folder named after it
 * under one scratch root per process.
 */
#include "support/testdata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zent::test {

namespace fs = std::filesystem;

std::string DataPath(const std::string& name) { return std::string(ZENT_TEST_DATA) + "/" + name; }

namespace {
struct Scratch {
    fs::path root;
    // Under $TMPDIR when it is set (a RAM disk makes the file-heavy tests
    // quicker), otherwise the system's temporary folder.
    Scratch() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string tmpl = (base / "zent-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer; on failure root stays
        // empty and the destructor removes nothing.
        if (char* d = mkdtemp(tmpl.data())) root = d;
    }
    ~Scratch() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};
}  // namespace

std::string TempDir() {
    // Created on the first call and removed when statics are destroyed at exit.
    static Scratch scratch;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    // Parameterised tests have slashes in their names, which would otherwise nest folders.
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = scratch.root / name;
    // An existing folder is no error, so repeated calls within a test return the same path with
    // its files kept.
    fs::create_directories(dir);
    return dir.string();
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace zent::test
