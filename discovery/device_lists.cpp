#include "discovery/device_lists.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "discovery/sysfs_scanner.h"
#include "discovery/udisks_drives.h"
#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/sys_block.h"

namespace drovask {

namespace {

// An unknown sequence number on either side leaves the node alone to decide. With both known,
// /dev/sdb with 5 and /dev/sdb with 6 are different media.
bool SameMedium(const TChoiceItem& was, const TChoiceItem& now) {
    return was.device == now.device &&
           (was.diskseq.empty() || now.diskseq.empty() || was.diskseq == now.diskseq);
}

// The entry that is the one chosen before: the same node and medium, or else the one
// entry of the same drive (found by its serial, or model and size) after a replug.
int FindAgain(const TChoiceList& list, const TChoiceItem& was) {
    for (int i = 0; i < list.Count(); ++i) {
        if (SameMedium(was, list.Items()[static_cast<std::size_t>(i)]))
            return i;
    }
    if (was.hardwareKey.empty())
        return TChoiceList::kNone;
    // Reached also when the node is still there with another sequence number: the drive is then
    // found by its key, provided no second entry has the same one.
    int found = TChoiceList::kNone;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Items()[static_cast<std::size_t>(i)].hardwareKey != was.hardwareKey)
            continue;
        if (found != TChoiceList::kNone)
            return TChoiceList::kNone;  // two of a kind: which one is not known
        found = i;
    }
    return found;
}

std::optional<TChoiceItem> SelectedCopy(const TChoiceList& list) {
    // A copy, because the fill clears the list and a pointer into it would dangle.
    if (const TChoiceItem* item = list.SelectedItem())
        return *item;
    return std::nullopt;
}

std::vector<std::string> SystemMountPointsToKeepOff() {
    std::vector<std::string> mounts{"/"};
    MountEntry home;
    // Where /home is no mount of its own, the mount found is "/", which is already in the list.
    if (FindMountOf("/home", home) && home.mountPoint != "/")
        mounts.push_back(home.mountPoint);
    return mounts;
}

std::vector<std::string> DisksUnder(const std::vector<std::string>& mountPoints,
                                    const std::string& sysRoot) {
    std::vector<std::string> disks;
    for (const std::string& mountPoint : mountPoints) {
        MountEntry mount;
        if (!FindMountOf(mountPoint, mount) || mount.mountPoint != mountPoint)
            continue;
        const std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        for (const std::string& name : ReadSysBlockBaseDisks(number, sysRoot))
            disks.push_back("/dev/" + name);
    }
    return disks;
}

}  // namespace

TDiskRecord WithKernelIdentity(TDiskRecord disk, const std::string& sysRoot) {
    // "/dev/sdb" gives "sdb". Without a slash, npos + 1 wraps to 0 and the whole text is the name.
    const std::string name = disk.device.substr(disk.device.find_last_of('/') + 1);
    for (const auto& scanned : ScanDiskHolding(BlockDeviceNumberOf(disk.device), sysRoot)) {
        if (scanned.name != name)
            continue;
        disk.diskseq = scanned.diskseq;
        // The service tells of a loop device's new file a moment after the kernel: until
        // then its record names the file detached from the node, and would find that file
        // again in whatever now sits there. The kernel's file and size hold.
        if (disk.interfaceType == "LOOP" && scanned.caption != disk.caption) {
            disk.caption = scanned.caption;
            disk.size = scanned.size;
            // The key joins file and size, as in "model:/tmp/a.img:1048576". With either unknown
            // it stays empty, and FindAgain then does not search by key.
            disk.hardwareKey =
                scanned.caption.empty() || scanned.size <= 0
                    ? std::string()
                    : "model:" + scanned.caption + ":" + std::to_string(scanned.size);
        }
    }
    return disk;
}

namespace {

// The scan of /sys/block that the volumes were found in, kept for the disks of the same
// collection (which asks for the volumes first): one scan serves both lists.
class SharedScan {
  public:
    void Keep(const std::vector<TSysBlockDisk>& disks) {
        std::lock_guard lock(m_mutex);
        m_disks = disks;
    }
    // The kept scan, once; nothing when there is none.
    std::optional<std::vector<TSysBlockDisk>> Take() {
        std::lock_guard lock(m_mutex);
        std::optional<std::vector<TSysBlockDisk>> disks = std::move(m_disks);
        m_disks.reset();
        return disks;
    }

  private:
    std::mutex m_mutex;
    std::optional<std::vector<TSysBlockDisk>> m_disks;
};

}  // namespace

TDeviceSources SystemDeviceSources(const std::string& sysRoot, const std::string& devRoot,
                                   int probeLimitMs) {
    TDeviceSources sources;
    const auto scan = std::make_shared<SharedScan>();
    sources.volumes = [sysRoot, devRoot, probeLimitMs, scan] {
        std::vector<TSysBlockDisk> disks = ScanSysBlock(sysRoot, devRoot);
        scan->Keep(disks);
        return VolumesFromSysfs(disks, SystemVolumeExaminer(probeLimitMs), SystemMountPoints());
    };
    sources.serviceDisks = [sysRoot]() -> std::optional<std::vector<TDiskRecord>> {
        std::optional<std::vector<TDiskRecord>> disks = DisksFromUDisks();
        if (disks) {
            for (auto& disk : *disks)
                disk = WithKernelIdentity(std::move(disk), sysRoot);
        }
        return disks;
    };
    sources.probedDisks = [sysRoot, devRoot, scan] {
        if (std::optional<std::vector<TSysBlockDisk>> kept = scan->Take())
            return ProbedDisksFromSysfs(*kept);
        return ProbedDisksFromSysfs(ScanSysBlock(sysRoot, devRoot));
    };
    sources.systemMounts = [] { return SystemMountPointsToKeepOff(); };
    sources.systemDisks = [sysRoot] { return DisksUnder(SystemMountPointsToKeepOff(), sysRoot); };
    return sources;
}

TDeviceSources SingleTargetSources(const std::string& targetPath, const std::string& sysRoot,
                                   const std::string& devRoot) {
    // Resolved once, here: later reads ask for the disk holding this number and do not look at the
    // path again.
    const std::string number = BlockDeviceNumberOf(targetPath);
    TDeviceSources sources;
    sources.volumes = [number, sysRoot, devRoot] {
        return VolumesFromSysfs(ScanDiskHolding(number, sysRoot, devRoot), SystemVolumeExaminer(),
                                SystemMountPoints());
    };
    // Reporting the service as out of reach makes Collect turn to probedDisks, even when noService
    // is false.
    sources.serviceDisks = [] { return std::nullopt; };
    sources.probedDisks = [number, sysRoot, devRoot] {
        return ProbedDisksFromSysfs(ScanDiskHolding(number, sysRoot, devRoot));
    };
    sources.systemMounts = [] { return SystemMountPointsToKeepOff(); };
    return sources;
}

TDeviceLists::TDeviceLists(TDeviceSources sources) : m_sources(std::move(sources)) {}

TDeviceSnapshot TDeviceLists::Collect(bool showAll, bool noService) const {
    TDeviceSnapshot snapshot;
    snapshot.showAll = showAll;
    if (m_sources.volumes)
        snapshot.volumes = m_sources.volumes();
    if (!noService && m_sources.serviceDisks)
        snapshot.serviceDisks = m_sources.serviceDisks();
    if (!snapshot.serviceDisks && m_sources.probedDisks)
        snapshot.probedDisks = m_sources.probedDisks();
    if (m_sources.systemMounts)
        snapshot.systemMounts = m_sources.systemMounts();
    if (m_sources.systemDisks)
        snapshot.systemDisks = m_sources.systemDisks();
    return snapshot;
}

void TDeviceLists::Apply(const TDeviceSnapshot& snapshot) {
    // Stored before the fills, which read the volumes, disks, system mounts and showAll from the
    // member.
    m_snapshot = snapshot;
    FillDrives();
    FillDevices();
}

void TDeviceLists::SetAccess(TAccessType access) {
    const bool tempFileBefore = m_access == TAccessType::TempFile;
    m_access = access;
    // Only a change to or from the temporary file alters which volumes qualify. Between two other
    // access types the list and its selection stay untouched.
    if (tempFileBefore != (access == TAccessType::TempFile))
        FillDrives(true);
}

bool TDeviceLists::Preselectable(const TChoiceItem& item, bool isDisk) const {
    const auto& disks = m_snapshot.systemDisks;
    if (isDisk && std::find(disks.begin(), disks.end(), item.device) != disks.end())
        return false;
    const auto& kept = m_snapshot.systemMounts;
    for (const auto& volume : m_snapshot.volumes) {
        if (std::find(kept.begin(), kept.end(), volume.mountPoint) == kept.end())
            continue;
        if (isDisk ? volume.disk == item.device : volume.device == item.device)
            return false;
    }
    return std::find(kept.begin(), kept.end(), item.mountPoint) == kept.end();
}

void TDeviceLists::Reselect(TChoiceList& list, std::optional<TChoiceItem> was,
                            std::optional<TChoiceItem>& lost, bool isDisk, bool preselectWhenGone) {
    // An entry that went away (the device unplugged for a replug) is chosen again when
    // it comes back, until the user chooses another.
    if (!list.AwaitingChoice())
        lost.reset();
    else if (!was)
        was = lost;
    if (was) {
        const int found = FindAgain(list, *was);
        if (found != TChoiceList::kNone) {
            list.Select(found);
            lost.reset();
            return;
        }
        if (!preselectWhenGone) {
            list.LoseSelection();
            lost = was;
            return;
        }
        list.Select(TChoiceList::kNone);
        lost.reset();
    }
    if (list.AwaitingChoice())
        return;
    for (int i = 0; i < list.Count(); ++i) {
        if (Preselectable(list.Items()[static_cast<std::size_t>(i)], isDisk)) {
            list.Select(i);
            return;
        }
    }
}

void TDeviceLists::FillDrives(bool accessChanged) {
    const std::optional<TChoiceItem> was = SelectedCopy(m_drives);
    m_drives.Clear();
    for (const auto& volume : m_snapshot.volumes) {
        if (!volume.removable && !m_snapshot.showAll)
            continue;
        // A temporary file needs a mounted volume it can write to.
        if (m_access == TAccessType::TempFile && (volume.mountPoint.empty() || volume.readOnly))
            continue;
        m_drives.Add({VolumeItemText(volume), volume.device, volume.mountPoint, volume.diskseq,
                      volume.hardwareKey});
    }
    // Another access type offers other volumes: not finding the chosen one there is no loss.
    Reselect(m_drives, was, m_lostDrive, false, accessChanged);
}

void TDeviceLists::FillDevices() {
    const std::optional<TChoiceItem> was = SelectedCopy(m_devices);
    m_devices.Clear();
    if (m_snapshot.serviceDisks) {
        for (const auto& disk : *m_snapshot.serviceDisks) {
            if (disk.kind == TDiskKind::Fixed && !m_snapshot.showAll)
                continue;
            m_devices.Add({DiskItemText(disk), disk.device, {}, disk.diskseq, disk.hardwareKey});
        }
    } else {
        for (const auto& disk : m_snapshot.probedDisks) {
            const bool removable = disk.mediaType == TMediaType::RemovableMedia;
            if (!m_snapshot.showAll && !removable && !disk.external)
                continue;
            m_devices.Add(
                {ProbedDiskItemText(disk), disk.device, {}, disk.diskseq, disk.hardwareKey});
        }
    }
    for (const TImageFile& image : m_imageFiles)
        m_devices.Add({ImageFileItemText(image.path, image.size), image.path, {}, {}, {}});
    Reselect(m_devices, was, m_lostDevice, true);
}

std::string ImageFileItemText(const std::string& path, int64_t size) {
    // Borrows the disk text: 67108864 bytes at /tmp/a.img read, untranslated, "/tmp/a.img - [FILE;
    // 64.00 MB]".
    TDiskRecord image;
    image.device = path;
    image.interfaceType = "FILE";
    image.size = size;
    return DiskItemText(image);
}

int TDeviceLists::AddImageFile(const std::string& path, int64_t size) {
    for (std::size_t i = 0; i < m_imageFiles.size(); ++i) {
        if (m_imageFiles[i].path == path) {
            // The size is part of the entry's text, so a known file needs a refill. That may move
            // entries, hence the new search for its index.
            m_imageFiles[i].size = size;
            FillDevices();
            for (int item = 0; item < m_devices.Count(); ++item)
                if (m_devices.Items()[static_cast<std::size_t>(item)].device == path)
                    return item;
        }
    }
    m_imageFiles.push_back({path, size});
    // A new file is inserted directly; Add shifts the selected index if the entry lands at or
    // before it.
    return m_devices.Add({ImageFileItemText(path, size), path, {}, {}, {}});
}

}  // namespace drovask
