#pragma once
// A loop device over a backing file, attached for one test and detached (with any
// file system mounted from it unmounted) when the fixture goes, also on failure.
#include <string>

namespace drovask::testing {

class LoopDevice {
  public:
    // Attaches backingFile; with directIo, asks for --direct-io=on (falls back when refused);
    // with partitionScan, the kernel reads the partition table (/dev/loopNpM appear).
    explicit LoopDevice(const std::string& backingFile, bool directIo = true,
                        bool partitionScan = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& Device() const { return m_device; }  // e.g. /dev/loop3
    bool Attached() const { return !m_device.empty(); }

  private:
    std::string m_device;
};

// A file system made on a loop device and mounted on a fresh directory.
class MountedFileSystem {
  public:
    // mkfsCommand gets the device appended, e.g. "mkfs.ext4 -q -F".
    MountedFileSystem(const std::string& device, const std::string& mkfsCommand);
    ~MountedFileSystem();
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    const std::string& MountPoint() const { return m_mountPoint; }
    bool Mounted() const { return m_mounted; }

  private:
    std::string m_mountPoint;
    bool m_mounted = false;
};

}  // namespace drovask::testing
