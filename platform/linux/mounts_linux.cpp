// The mount table, the volume holding a path, and unmounting a device's volumes.
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/disks.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/sysfs.h"

namespace drovask {

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The device numbers of a disk and of every partition the kernel knows on it.
std::set<dev_t> DeviceAndPartitions(dev_t device) {
    std::set<dev_t> numbers{device};
    const std::string sysDir = SysBlockFolder(device);
    std::error_code error;
    for (const auto& child : std::filesystem::directory_iterator(sysDir, error)) {
        if (!std::filesystem::exists(child.path() / "partition", error))
            continue;
        unsigned int maj = 0, min = 0;
        if (std::sscanf(ReadSysfsAttribute(child.path() / "dev").c_str(), "%u:%u", &maj, &min) == 2)
            numbers.insert(makedev(maj, min));
    }
    return numbers;
}

std::string Canonical(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

}  // namespace

std::vector<MountEntry> ReadMounts() {
    return ParseMountInfo(ReadText("/proc/self/mountinfo"));
}

bool FindMountOf(const std::string& path, MountEntry& mount) {
    const std::vector<MountEntry> mounts = ReadMounts();
    const MountEntry* found = LongestMountPrefix(mounts, Canonical(path));
    if (!found)
        return false;
    mount = *found;
    return true;
}

namespace {

// Tells the mounts that come from a device or from any of its partitions.
class MountsFromDevice {
  public:
    explicit MountsFromDevice(const std::string& devicePath) : m_device(devicePath) {
        struct stat info {};
        if (::stat(devicePath.c_str(), &info) != 0) {
            m_error = errno;
            return;
        }
        // Device numbers only mean something for a block device: a regular file's
        // st_rdev is 0, the number of every virtual file system.
        if (S_ISBLK(info.st_mode))
            m_numbers = DeviceAndPartitions(info.st_rdev);
        m_canonical = Canonical(devicePath);
    }

    int Error() const { return m_error; }

    bool operator()(const MountEntry& mount) const {
        return m_numbers.count(makedev(mount.major, mount.minor)) > 0 || mount.source == m_device ||
               (mount.source.starts_with('/') && Canonical(mount.source) == m_canonical);
    }

  private:
    std::string m_device;
    std::string m_canonical;
    std::set<dev_t> m_numbers;
    int m_error = 0;
};

}  // namespace

std::vector<MountEntry> MountsOf(const std::string& devicePath) {
    const MountsFromDevice belongs(devicePath);
    std::vector<MountEntry> found;
    if (belongs.Error() != 0)
        return found;
    for (const MountEntry& mount : ReadMounts())
        if (belongs(mount))
            found.push_back(mount);
    return found;
}

bool UnmountAllOf(const std::string& devicePath, int& error, std::vector<MountEntry>* unmounted) {
    const MountsFromDevice belongs(devicePath);
    if (belongs.Error() != 0) {
        error = belongs.Error();
        return false;
    }
    const auto busyDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The table changes with every unmount, so read it again each time; the last
    // matching entry goes first, as it may sit on top of an earlier one.
    for (int done = 0; done < 256;) {
        const std::vector<MountEntry> mounts = ReadMounts();
        const MountEntry* target = nullptr;
        for (const MountEntry& mount : mounts)
            if (belongs(mount))
                target = &mount;
        if (!target)
            return true;
        if (::umount2(target->mountPoint.c_str(), 0) != 0) {
            error = errno;
            // A holder may be brief (udev's or a desktop's probe of a volume just
            // mounted): give it a moment before the volume counts as busy.
            if (error == EBUSY && std::chrono::steady_clock::now() < busyDeadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return false;
        }
        ++done;
        if (unmounted)
            unmounted->push_back(*target);
    }
    error = EBUSY;
    return false;
}

}  // namespace drovask
