#pragma once
// Block devices as the system already knows them, and the few calls that touch a
// device itself: probing a volume for its file system where nothing else tells it
// (several at once, under a time limit), finding the device number behind a path,
// and hearing of devices that come and go.
#include <cstdint>
#include <string>
#include <vector>

namespace drovask {

struct TVolumeProbe {
    bool answered = false;  // the probe ended within the time limit
    int error = 0;          // errno when the device could not be opened
    std::string fsName;     // empty when no single file system was found
    std::string label;
};

// Probes every device at the same time, each in a child process of its own, and
// waits at most timeLimitMs for all of them. A probe still running then is killed
// (answered stays false); nothing of it holds up the caller, not even its exit.
std::vector<TVolumeProbe> ProbeVolumesInParallel(const std::vector<std::string>& devices,
                                                 int timeLimitMs);

// "8:17" for a path that is a block device node (a symbolic link to one counts);
// empty for anything else.
std::string BlockDeviceNumberOf(const std::string& path);

// The kernel's and udev's announcements of block devices added, removed or changed.
class TBlockDeviceMonitor {
  public:
    TBlockDeviceMonitor();  // Valid() tells whether the system lets it listen
    ~TBlockDeviceMonitor();
    TBlockDeviceMonitor(const TBlockDeviceMonitor&) = delete;
    TBlockDeviceMonitor& operator=(const TBlockDeviceMonitor&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // A descriptor that becomes readable when announcements wait.
    int Descriptor() const { return m_fd; }
    // Reads every waiting announcement without blocking; true when one of them was
    // about a block device.
    bool TakeBlockDeviceEvents();

  private:
    int m_fd = -1;
};

}  // namespace drovask
