#pragma once
// The two target lists: volumes (temporary file and logical drive) and disks
// (physical device), refilled from the platform at every refresh.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/choice_list.h"
#include "discovery/device_records.h"
#include "run/access_type.h"

namespace drovask {

struct TDeviceSources {
    std::function<std::vector<TVolumeRecord>()> volumes;
    // Nothing when the disk service cannot be reached.
    std::function<std::optional<std::vector<TDiskRecord>>()> serviceDisks;
    std::function<std::vector<TProbedDisk>()> probedDisks;
    // The mount points of the root file system and of the volume holding /home: never
    // chosen for the user. Absent: none.
    std::function<std::vector<std::string>()> systemMounts;
    // The disks those file systems live on (through partitions, device-mapper and RAID
    // devices), by device node: never chosen for the user either. Absent: none.
    std::function<std::vector<std::string>()> systemDisks;
};

// The system's own sources: /sys/block with udev's records (libblkid where they do
// not tell, for at most probeLimitMs) and the mount table for the volumes, UDisks2 for
// the disks, /sys/block again without the service.
TDeviceSources SystemDeviceSources(const std::string& sysRoot = "/sys",
                                   const std::string& devRoot = "/dev", int probeLimitMs = 120);

// A disk the service reported, with what the kernel tells of it now: the medium's
// sequence number, and for a loop device whose file the service does not know yet the
// kernel's file, size and the key that finds that file again.
TDiskRecord WithKernelIdentity(TDiskRecord disk, const std::string& sysRoot = "/sys");

// The same for one target only: the disk holding the block device at targetPath and
// its volumes, read from sysfs without asking the disk service or looking at any
// other device. Nothing is listed when targetPath is no block device (an image file).
TDeviceSources SingleTargetSources(const std::string& targetPath,
                                   const std::string& sysRoot = "/sys",
                                   const std::string& devRoot = "/dev");

// What one refresh read from the sources; made on any thread, applied on the lists'.
struct TDeviceSnapshot {
    std::vector<TVolumeRecord> volumes;
    std::optional<std::vector<TDiskRecord>> serviceDisks;
    std::vector<TProbedDisk> probedDisks;
    std::vector<std::string> systemMounts;
    std::vector<std::string> systemDisks;
    bool showAll = false;
};

class TDeviceLists {
  public:
    explicit TDeviceLists(TDeviceSources sources);

    // Reads the sources; safe to call on another thread than the one using the lists.
    // Without showAll only volumes on removable media and removable or external disks
    // are listed; noService skips the disk service.
    TDeviceSnapshot Collect(bool showAll, bool noService) const;

    // Refills both lists. Each keeps the entry that was selected, found by its device
    // node and medium, or after a replug by the drive's serial (or model and size);
    // when that entry is gone, nothing is selected until the user chooses, or until a
    // later refresh finds it again by its identity. Where nothing had been chosen, the
    // first entry is selected that is not the root file system, the volume holding
    // /home or a disk either lives on.
    void Apply(const TDeviceSnapshot& snapshot);
    void Refresh(bool showAll, bool noService) { Apply(Collect(showAll, noService)); }

    // The drive list follows the access type: the temporary file offers only mounted
    // volumes that can be written; a logical drive every volume.
    void SetAccess(TAccessType access);

    const TChoiceList& Drives() const { return m_drives; }
    const TChoiceList& Devices() const { return m_devices; }
    TChoiceList& Drives() { return m_drives; }
    TChoiceList& Devices() { return m_devices; }

    // Every volume of the last refresh, whatever the access type.
    const std::vector<TVolumeRecord>& AllVolumes() const { return m_snapshot.volumes; }
    bool ShowAll() const { return m_snapshot.showAll; }
    // What the last refresh read, disks too.
    const TDeviceSnapshot& Snapshot() const { return m_snapshot; }

    // Adds a disk image file to the device list as its own entry; returns its index. The
    // entry stays in the list over later refreshes (no device source knows of it).
    int AddImageFile(const std::string& path, int64_t size);

  private:
    void FillDrives(bool accessChanged = false);
    void FillDevices();
    bool Preselectable(const TChoiceItem& item, bool isDisk) const;
    void Reselect(TChoiceList& list, std::optional<TChoiceItem> was,
                  std::optional<TChoiceItem>& lost, bool isDisk, bool preselectWhenGone = false);

    TDeviceSources m_sources;
    TDeviceSnapshot m_snapshot;
    TAccessType m_access = TAccessType::TempFile;
    TChoiceList m_drives;
    TChoiceList m_devices;
    struct TImageFile {
        std::string path;
        int64_t size = 0;
    };
    std::vector<TImageFile> m_imageFiles;
    // The entries whose device went away: found again by a later refresh.
    std::optional<TChoiceItem> m_lostDrive;
    std::optional<TChoiceItem> m_lostDevice;
};

// The text of an image file entry in the device list.
std::string ImageFileItemText(const std::string& path, int64_t size);

}  // namespace drovask
