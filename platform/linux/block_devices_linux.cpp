// Parallel volume probes, device numbers of paths and the uevent monitor.
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/linux/unique_fd.h"

namespace drovask {

namespace {

// What the probes share with the caller; it outlives a caller that stopped waiting.
struct ProbeBatch {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<TVolumeProbe> results;
    std::size_t pending = 0;
};

TVolumeProbe ProbeOne(const std::string& device) {
    TVolumeProbe probe;
    // Opened once to tell a refusal (no rights, no medium) from a device without a
    // file system; libblkid opens it again.
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        probe.error = errno;
        return probe;
    }
    fd.Reset();
    ProbeVolume(device, probe.fsName, probe.label);
    return probe;
}

// Kernel announcements come in group 1, udev's (after its database is written) in group 2.
constexpr unsigned kKernelGroup = 1;
constexpr unsigned kUdevGroup = 2;

}  // namespace

std::vector<TVolumeProbe> ProbeVolumesInParallel(const std::vector<std::string>& devices,
                                                 int timeLimitMs) {
    auto batch = std::make_shared<ProbeBatch>();
    batch->results.resize(devices.size());
    batch->pending = devices.size();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::thread([batch, i, device = devices[i]] {
            TVolumeProbe probe = ProbeOne(device);
            probe.answered = true;
            std::lock_guard lock(batch->mutex);
            batch->results[i] = std::move(probe);
            if (--batch->pending == 0)
                batch->done.notify_all();
        }).detach();
    }
    std::unique_lock lock(batch->mutex);
    batch->done.wait_for(lock, std::chrono::milliseconds(timeLimitMs),
                         [&] { return batch->pending == 0; });
    std::vector<TVolumeProbe> results = batch->results;
    return results;
}

std::string BlockDeviceNumberOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

TBlockDeviceMonitor::TBlockDeviceMonitor() {
    m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (m_fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup | kUdevGroup;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Some systems refuse the udev group to ordinary users; the kernel's will do.
        address.nl_groups = kKernelGroup;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
}

TBlockDeviceMonitor::~TBlockDeviceMonitor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TBlockDeviceMonitor::TakeBlockDeviceEvents() {
    bool block = false;
    char buffer[8192];
    for (;;) {
        const ssize_t length = ::recv(m_fd, buffer, sizeof(buffer) - 1, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // ENOBUFS: announcements were lost; something changed all the same.
            if (errno == ENOBUFS)
                block = true;
            break;
        }
        // Both kinds hold NUL-separated KEY=value lines (udev's after a binary header).
        static constexpr char kSubsystem[] = "SUBSYSTEM=block";
        buffer[length] = '\0';
        const char* end = buffer + length;
        for (const char* p = buffer; p < end; p += std::strlen(p) + 1) {
            if (std::strcmp(p, kSubsystem) == 0)
                block = true;
        }
    }
    return block;
}

}  // namespace drovask
