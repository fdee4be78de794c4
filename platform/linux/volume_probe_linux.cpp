// File-system names and labels read from the volume itself by libblkid.
#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/disks.h"
#include "platform/filesystem_name.h"
#include "platform/linux/device_node.h"

namespace drovask {

namespace {

// Owns a libblkid probe opened on a path. Get() is null when it could not be opened, and Value
// must not be called then.
class Probe {
  public:
    explicit Probe(const std::string& path)
        : m_probe(blkid_new_probe_from_filename(path.c_str())) {}
    ~Probe() {
        if (m_probe)
            blkid_free_probe(m_probe);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    blkid_probe Get() const { return m_probe; }

    // Finds values after a probing run has succeeded; one the volume lacks, such as a label, comes
    // back empty. The text is copied because the probe owns it.
    std::string Value(const char* name) const {
        const char* data = nullptr;
        if (blkid_probe_lookup_value(m_probe, name, &data, nullptr) != 0 || !data)
            return {};
        return data;
    }

  private:
    blkid_probe m_probe;
};

// The block device node holding a mount's file system, or empty when there is none
// to probe (tmpfs, proc, a network file system).
std::string DeviceOfMount(const MountEntry& mount) {
    const dev_t number = makedev(mount.major, mount.minor);
    // The mount's source is a mere text and may name no node, or another device by now. It is used
    // if it is a block device with the mount's own number, say 8:17; otherwise the node is looked
    // up by that number.
    struct stat info {};
    if (::stat(mount.source.c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == number)
        return mount.source;
    return BlockDeviceNode(number);
}

}  // namespace

// Leaves fsName and label untouched when it returns false.
bool ProbeVolume(const std::string& device, std::string& fsName, std::string& label) {
    Probe probe(device);
    if (!probe.Get())
        return false;
    // The flags choose which values are collected, and the Value calls below ask for just these
    // three.
    blkid_probe_enable_superblocks(probe.Get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.Get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_LABEL);
    // 0: one file system found; 1: none; -2: ambiguous signatures; -1: error.
    if (blkid_do_safeprobe(probe.Get()) != 0)
        return false;
    const std::string type = probe.Value("TYPE");
    if (type.empty())
        return false;
    fsName = FileSystemNameFromProbe(type, probe.Value("VERSION"));
    label = probe.Value("LABEL");
    return true;
}

std::string FileSystemNameOfDevice(const std::string& devicePath) {
    std::string name, label;
    return ProbeVolume(devicePath, name, label) ? name : std::string();
}

std::string FileSystemNameOfMount(const std::string& mountPoint) {
    MountEntry mount;
    if (!FindMountOf(mountPoint, mount))
        return {};
    const std::string device = DeviceOfMount(mount);
    std::string name, label;
    if (!device.empty() && ProbeVolume(device, name, label))
        return name;
    // The kernel's type name serves where there is no device or it cannot be probed, for example
    // when the user may not read the node.
    return FileSystemNameFromKernelType(mount.fsType);
}

}  // namespace drovask
