#pragma once
// A loop device over a backing file, attached for one test and detached (with any
// file system mounted from it unmounted) when the fixture goes, also on failure.
#include <string>
#include <vector>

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
    void WaitForPartitions() const;
    void RemovePartitions() const;

    std::string m_device;
    std::string m_backingFile;  // as the kernel names it
    bool m_partitionScan = false;
};

// Makes udev's records of these block devices current, where udev runs: asks it to look
// at each device again (and at every partition of a disk) and waits until it has. Unlike
// a plain `udevadm settle`, this also covers the event udev makes itself a moment after a
// program (mkfs) closes a device it wrote to, and it waits for these devices only.
void RefreshUdevRecords(const std::vector<std::string>& devices);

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
