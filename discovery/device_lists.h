#pragma once
// The two target lists: volumes (temporary file and logical drive) and disks
// (physical device), refilled from the platform at every refresh.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/choice_list.h"
#include "discovery/device_records.h"

namespace drovask {

struct TDeviceSources {
    std::function<std::vector<TVolumeRecord>()> volumes;
    // Nothing when the disk service cannot be reached.
    std::function<std::optional<std::vector<TDiskRecord>>()> serviceDisks;
    std::function<std::vector<TProbedDisk>()> probedDisks;
};

// The system's own sources: /sys/block with libblkid and the mount table for the
// volumes, UDisks2 for the disks, /sys/block again without the service.
TDeviceSources SystemDeviceSources(const std::string& sysRoot = "/sys",
                                   const std::string& devRoot = "/dev");

class TDeviceLists {
  public:
    explicit TDeviceLists(TDeviceSources sources);

    // Refills both lists. Without showAll only volumes on removable media and
    // removable or external disks are listed; noService skips the disk service.
    // Each list keeps its selected index (not its item); where that index is gone or
    // nothing was selected, the first item is selected.
    void Refresh(bool showAll, bool noService);

    const TChoiceList& Drives() const { return m_drives; }
    const TChoiceList& Devices() const { return m_devices; }
    TChoiceList& Drives() { return m_drives; }
    TChoiceList& Devices() { return m_devices; }

    // Adds a disk image file to the device list as its own entry; returns its index.
    int AddImageFile(const std::string& path, int64_t size);

  private:
    void FillDrives(bool showAll);
    void FillDevices(bool showAll, bool noService);

    TDeviceSources m_sources;
    TChoiceList m_drives;
    TChoiceList m_devices;
};

// The text of an image file entry in the device list.
std::string ImageFileItemText(const std::string& path, int64_t size);

}  // namespace drovask
