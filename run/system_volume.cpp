/*
 * Compares the volume of a folder with those of the root and of $HOME, through one helper for
 * both.
 */
#include "run/system_volume.h"

#include <cstdlib>

#include "platform/file.h"

namespace drovask {

namespace {

bool OnVolume(const TFileStatus& folder, const std::string& path) {
    TFileStatus status;
    return !path.empty() && ExamineFile(path, true, status) == 0 && status.volume == folder.volume;
}

}  // namespace

std::string SystemVolumeOf(const std::string& folder) {
    TFileStatus status;
    if (folder.empty() || ExamineFile(folder, true, status) != 0)
        return {};
    // Asked first, so a home folder on the root's volume yields "/".
    if (OnVolume(status, "/"))
        return "/";
    const char* home = std::getenv("HOME");
    return home && OnVolume(status, home) ? std::string(home) : std::string();
}

}  // namespace drovask
