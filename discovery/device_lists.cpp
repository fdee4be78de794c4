#include "discovery/device_lists.h"

#include "discovery/sysfs_scanner.h"
#include "discovery/udisks_drives.h"

namespace drovask {

namespace {

void SelectAfterRefill(TChoiceList& list, int remembered) {
    list.Select(remembered);
    if (list.Selected() == TChoiceList::kNone && !list.Empty())
        list.Select(0);
}

}  // namespace

TDeviceSources SystemDeviceSources(const std::string& sysRoot, const std::string& devRoot) {
    TDeviceSources sources;
    sources.volumes = [sysRoot, devRoot] {
        return VolumesFromSysfs(
            ScanSysBlock(sysRoot, devRoot),
            [](const std::string& device, const std::string& mountPoint) {
                return ExamineVolume(device, mountPoint);
            },
            SystemMountPoints());
    };
    sources.serviceDisks = [] { return DisksFromUDisks(); };
    sources.probedDisks = [sysRoot, devRoot] {
        return ProbedDisksFromSysfs(ScanSysBlock(sysRoot, devRoot));
    };
    return sources;
}

TDeviceLists::TDeviceLists(TDeviceSources sources) : m_sources(std::move(sources)) {}

void TDeviceLists::Refresh(bool showAll, bool noService) {
    FillDrives(showAll);
    FillDevices(showAll, noService);
}

void TDeviceLists::FillDrives(bool showAll) {
    const int remembered = m_drives.Selected();
    m_drives.Clear();
    if (m_sources.volumes) {
        for (const auto& volume : m_sources.volumes()) {
            if (!volume.removable && !showAll)
                continue;
            m_drives.Add({VolumeItemText(volume), volume.device, volume.mountPoint});
        }
    }
    SelectAfterRefill(m_drives, remembered);
}

void TDeviceLists::FillDevices(bool showAll, bool noService) {
    const int remembered = m_devices.Selected();
    m_devices.Clear();
    std::optional<std::vector<TDiskRecord>> disks;
    if (!noService && m_sources.serviceDisks)
        disks = m_sources.serviceDisks();
    if (disks) {
        for (const auto& disk : *disks) {
            if (disk.kind == TDiskKind::Fixed && !showAll)
                continue;
            m_devices.Add({DiskItemText(disk), disk.device, {}});
        }
    } else if (m_sources.probedDisks) {
        for (const auto& disk : m_sources.probedDisks()) {
            // Media types 1 to 10 are floppy formats, 11 removable media.
            if (!showAll && (disk.mediaType < 1 || disk.mediaType > 11))
                continue;
            m_devices.Add({ProbedDiskItemText(disk), disk.device, {}});
        }
    }
    SelectAfterRefill(m_devices, remembered);
}

std::string ImageFileItemText(const std::string& path, int64_t size) {
    TDiskRecord image;
    image.device = path;
    image.interfaceType = "FILE";
    image.size = size;
    return DiskItemText(image);
}

int TDeviceLists::AddImageFile(const std::string& path, int64_t size) {
    return m_devices.Add({ImageFileItemText(path, size), path, {}});
}

}  // namespace drovask
