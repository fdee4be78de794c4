#pragma once
// Whether a folder lies on the volume that holds the running system or the user's home: a
// temporary file that fills such a volume makes every program that writes there fail for
// as long as the test runs.
#include <string>

namespace drovask {

// "/" or the home folder whose volume holds folder; empty when it holds neither (or the
// folder cannot be examined). The home folder is $HOME.
std::string SystemVolumeOf(const std::string& folder);

}  // namespace drovask
