// Runs a fuzz target over files and folders of inputs (without libFuzzer),
// so the corpora replay with any compiler.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds each file named on the command line, or found below a named folder, to the linked target
// in one process. A target that aborts ends the replay there, so the final count appears only
// after a full pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    size_t count = 0;
    auto run = [&](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++count;
    };
    for (int i = 1; i < argc; ++i) {
        fs::path p = argv[i];
        // With an error code, a path that does not exist tests false and is skipped instead of
        // throwing.
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
            // Directory iteration order is unspecified; sorting makes replays repeatable.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) run(f);
        } else if (fs::is_regular_file(p, ec)) {
            run(p);
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
