// Runs the fuzz target once over every file named, or every file in every
// folder named, so that builds without libFuzzer still replay the corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Turns each argument into a list of files, reads each file whole and hands its bytes to the
// linked target, all in one process, so statics in a target live on between inputs. A target that
// aborts ends the run at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Returns 1 only when the file cannot be opened, for main to add up; the target's own result is
// ignored.
int RunFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return 1;
    }
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                // Subfolders are not entered.
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            // Directory iteration has no specified order; sorting keeps the replay order
            // repeatable.
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const auto& file : files) {
            failures += RunFile(file);
            ++inputs;
        }
    }
    std::printf("replayed %zu input(s)\n", inputs);
    // An empty folder gives 0 failures and 0 inputs, and still exits with 1.
    return failures == 0 && inputs > 0 ? 0 : 1;
}
