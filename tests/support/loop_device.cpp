#include "tests/support/loop_device.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/root_check.h"

namespace drovask::testing {

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

void RefreshUdevRecords(const std::vector<std::string>& devices) {
    if (RunCommand("udevadm control --ping >/dev/null 2>&1") != 0)
        return;  // no udev: nothing keeps records
    std::string nodes;
    for (const std::string& device : devices) {
        nodes += " '" + device + "'";
        const std::string name = std::filesystem::path(device).filename().string();
        std::error_code error;
        for (const auto& child :
             std::filesystem::directory_iterator("/sys/class/block/" + name, error))
            if (std::filesystem::exists(child.path() / "partition", error))
                nodes += " '/dev/" + child.path().filename().string() + "'";
    }
    RunCommand("timeout 120 udevadm trigger --settle --action=change" + nodes + " >/dev/null 2>&1");
}

LoopDevice::LoopDevice(const std::string& backingFile, bool directIo, bool partitionScan) {
    const std::string quoted = (partitionScan ? "-P '" : "'") + backingFile + "'";
    if (directIo)
        m_device =
            Trimmed(CommandOutput("losetup --direct-io=on --show -f " + quoted + " 2>/dev/null"));
    if (m_device.empty())
        m_device = Trimmed(CommandOutput("losetup --show -f " + quoted + " 2>/dev/null"));
    if (m_device.empty())
        throw std::runtime_error("losetup could not attach " + backingFile);
    std::error_code error;
    m_backingFile = std::filesystem::weakly_canonical(backingFile, error).string();
    m_partitionScan = partitionScan;
    if (partitionScan)
        WaitForPartitions();
    RefreshUdevRecords({m_device});
}

// The kernel reads the partition table while attaching, but skips it when someone (udev
// still probing the previous user of this node) has the device open just then, and
// nobody reads it again later. Ask again a few times until the kernel has every partition
// the table names. A kernel built without the table's format never finds them: callers
// add them with partx then, which only lasts once udev has had its own look at the disk
// (its reading of the table after losetup's write-close drops partitions partx added).
void LoopDevice::WaitForPartitions() const {
    const int expected =
        std::atoi(CommandOutput("partx -g -o NR '" + m_device + "' 2>/dev/null | wc -l").c_str());
    const std::string sysDir =
        "/sys/class/block/" + std::filesystem::path(m_device).filename().string();
    const auto known = [&] {
        int count = 0;
        std::error_code error;
        for (const auto& child : std::filesystem::directory_iterator(sysDir, error))
            count += std::filesystem::exists(child.path() / "partition", error) ? 1 : 0;
        return count;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        RunCommand("udevadm settle >/dev/null 2>&1");
        if (known() >= expected)
            return;
        RunCommand("blockdev --rereadpt '" + m_device + "' >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Partitions given to the kernel from user space (partx, BLKPG) on a device without
// partition scanning outlive its detach: the next user of the node would find them. udev
// may still be probing one of them (EBUSY meanwhile), so this tries for a while.
void LoopDevice::RemovePartitions() const {
    const std::string sysDir =
        "/sys/class/block/" + std::filesystem::path(m_device).filename().string();
    const auto any = [&] {
        std::error_code error;
        for (const auto& child : std::filesystem::directory_iterator(sysDir, error))
            if (std::filesystem::exists(child.path() / "partition", error))
                return true;
        return false;
    };
    for (int attempt = 0; attempt < 50 && any(); ++attempt) {
        RunCommand("udevadm settle >/dev/null 2>&1; partx -d '" + m_device + "' >/dev/null 2>&1");
        if (any())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

LoopDevice::~LoopDevice() {
    if (m_device.empty())
        return;
    // Anything still mounted from the device (or its partitions) would keep it busy.
    RunCommand("for m in $(findmnt -rn -o TARGET -S " + m_device +
               " 2>/dev/null); do umount -l \"$m\"; done");
    if (!m_partitionScan)
        RemovePartitions();
    RunCommand("losetup -d " + m_device + " >/dev/null 2>&1");
    // While anyone (udev's probe, a list being read) still has the device open, the
    // kernel only marks it to be detached at the last close. Wait for that, so that the
    // node is free and gone from the lists when the fixture has gone.
    const std::string backing = "/sys/class/block/" +
                                std::filesystem::path(m_device).filename().string() +
                                "/loop/backing_file";
    const auto stillOurs = [&] {
        std::ifstream in(backing);
        std::string named;
        std::getline(in, named);
        return in && named == m_backingFile;
    };
    for (int waited = 0; stillOurs() && waited < 10000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

MountedFileSystem::MountedFileSystem(const std::string& device, const std::string& mkfsCommand) {
    if (RunCommand(mkfsCommand + " " + device + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("'" + mkfsCommand + "' failed on " + device);
    RefreshUdevRecords({device});  // the lists and the questions tell the new file system
    std::string pattern = "/tmp/drovask-mnt-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    m_mountPoint = name.data();
    if (RunCommand("mount " + device + " " + m_mountPoint) != 0)
        throw std::runtime_error("mount of " + device + " failed");
    m_mounted = true;
}

MountedFileSystem::~MountedFileSystem() {
    if (m_mounted)
        RunCommand("umount " + m_mountPoint + " >/dev/null 2>&1 || umount -l " + m_mountPoint +
                   " >/dev/null 2>&1");
    std::error_code ignored;
    std::filesystem::remove(m_mountPoint, ignored);
}

}  // namespace drovask::testing
