/*
 * Finds the running program's path through /proc/self/exe, or gives an empty string if unreadable.
 */
#include "platform/program_file.h"

#include <filesystem>

namespace drovask {

std::string ProgramFilePath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace drovask
