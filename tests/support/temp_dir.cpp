/*
 * Gives a test its own scratch directory and writes or reads back whole files, throwing when a
 * directory or file cannot be created but ignoring errors while cleaning up.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace drovask::testing {

TempDir::TempDir(const std::string& base) {
    std::string pattern = base + "/drovask-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X characters, so it needs a writable copy that
    // ends in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed in " + base);
    m_path = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void CreateFile(const std::string& path, long long size, unsigned char value, bool sparse) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + path);
    if (sparse) {
        out.close();
        // Growing the emptied file leaves a hole that reads as zeros, so value plays no part in
        // this branch.
        std::filesystem::resize_file(path, size);
        return;
    }
    std::vector<char> chunk(1 << 20, static_cast<char>(value));
    for (long long left = size; left > 0;) {
        const long long n = left < static_cast<long long>(chunk.size()) ? left : chunk.size();
        out.write(chunk.data(), n);
        left -= n;
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace drovask::testing
