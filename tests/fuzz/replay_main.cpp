// Runs a fuzz target once on each file named on the command line, without libFuzzer:
// the seed corpus in the test suite, or a crash input found by a fuzzing run.
//   zim_replay crash-1234 ...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s input...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
            return 2;
        }
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()};
        std::printf("%s: %zu bytes\n", argv[i], input.size());
        std::fflush(stdout);  // a crash on this input names it first
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
