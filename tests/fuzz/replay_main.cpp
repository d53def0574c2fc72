// Replays a fuzz target's corpus without libFuzzer: every file under the folders (or the files)
// given on the command line goes once through LLVMFuzzerTestOneInput, in name order. A fault
// aborts the run as it would under the fuzzer; a clean run reports how many inputs it took.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        fs::path const given(argv[i]);
        std::error_code error;
        if (fs::is_directory(given, error)) {
            for (auto const& entry : fs::recursive_directory_iterator(given)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(given, error)) {
            files.push_back(given);
        } else {
            std::fprintf(stderr, "no corpus at %s\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s <corpus folder or file>... (found no input)\n", argv[0]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (auto const& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "couldn't read %s\n", path.c_str());
            return 2;
        }
        // A copy of exactly the input's size, so that AddressSanitizer sees a read past its end.
        std::vector<std::uint8_t> const input(bytes.begin(), bytes.end());
        std::uint8_t const* data = input.empty() ? nullptr : input.data();
        (void)LLVMFuzzerTestOneInput(data, input.size());
    }
    std::printf("%zu inputs ran clean\n", files.size());
    return 0;
}
