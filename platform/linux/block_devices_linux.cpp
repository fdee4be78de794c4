// Parallel volume probes, device numbers of paths and the uevent monitor.
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/linux/unique_fd.h"

namespace drovask {

namespace {

// Kernel announcements come in group 1, udev's (after its database is written) in group 2.
constexpr unsigned kKernelGroup = 1;
constexpr unsigned kUdevGroup = 2;

// One probe in a child process: a device that hangs keeps only the child waiting,
// never the program (a thread stuck in a read would hold up even its exit).
struct ProbeChild {
    pid_t pid = -1;
    UniqueFd pipe;
    std::string answer;
    bool ended = false;
};

// The child's answer: errno, file system and label, each ended by a NUL.
[[noreturn]] void RunProbeChild(const std::string& device, int out) {
    std::string answer;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Three NULs even on failure, because ProbeFromAnswer accepts exactly three fields: errno
        // 2 becomes "2" and two empty ones.
        answer = std::to_string(errno) + '\0' + '\0' + '\0';
    } else {
        ::close(fd);
        std::string fsName, label;
        ProbeVolume(device, fsName, label);
        // The explicit length 2 keeps the NUL behind the 0; built from the literal alone, the
        // string would end before it.
        answer = std::string("0\0", 2).append(fsName).append(1, '\0').append(label).append(1, '\0');
    }
    const char* data = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
        const ssize_t written = ::write(out, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
}

// Cuts the answer at its NULs: 0, ext4 and data, each ended by one, give error 0, that file system
// and that label. Text behind the last NUL is ignored, so an answer broken off early has fewer
// than three fields and stays unanswered.
TVolumeProbe ProbeFromAnswer(const std::string& answer) {
    TVolumeProbe probe;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\0') {
            fields.push_back(answer.substr(start, i - start));
            start = i + 1;
        }
    }
    if (fields.size() != 3)
        return probe;  // the child died before it answered
    probe.answered = true;
    probe.error = std::atoi(fields[0].c_str());
    probe.fsName = fields[1];
    probe.label = fields[2];
    return probe;
}

// Children that were told to go but could not yet (a read in progress): collected later.
std::mutex g_lateChildrenMutex;
std::vector<pid_t> g_lateChildren;

void ReapLateChildren() {
    std::lock_guard lock(g_lateChildrenMutex);
    // waitpid gives 0 while the child still runs, and only then does its pid stay listed; a
    // collected child or an error removes it.
    std::erase_if(g_lateChildren, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

// Starts one child per device, gathers the answers from their pipes until all have ended or the
// time is up, then collects or kills each child. results[i] belongs to devices[i]; where the pipe
// or the fork failed, pid stays -1 and the result keeps its unanswered default.
std::vector<TVolumeProbe> ProbeVolumesInParallel(const std::vector<std::string>& devices,
                                                 int timeLimitMs) {
    ReapLateChildren();
    std::vector<ProbeChild> children(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            continue;
        UniqueFd readEnd(fds[0]);
        // An answer is complete at end of file, which comes only when no process holds the write
        // end any more. The parent's copy is therefore scoped to this iteration and not kept in
        // children.
        UniqueFd writeEnd(fds[1]);
        const pid_t pid = ::fork();
        if (pid == 0)
            RunProbeChild(devices[i], writeEnd.Get());
        if (pid < 0)
            continue;
        children[i].pid = pid;
        children[i].pipe = std::move(readEnd);
    }
    // One deadline for all children: with a limit of 3000 ms and 1200 ms used up, the next poll
    // waits at most 1800 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i].pid > 0 && !children[i].ended) {
                waiting.push_back({children[i].pipe.Get(), POLLIN, 0});
                which.push_back(i);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (waiting.empty() || left <= 0)
            break;
        // After EINTR every revents is still 0, so the pass below reads nothing and the loop polls
        // again with the time left.
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (!(waiting[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ProbeChild& child = children[which[k]];
            char buffer[1024];
            // One read per wake-up, since a second could block. A hang-up alone does not end the
            // child, as bytes may still be in the pipe; a read of 0 or an error other than EINTR
            // does.
            const ssize_t got = ::read(child.pipe.Get(), buffer, sizeof(buffer));
            if (got > 0)
                child.answer.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                child.ended = true;
        }
    }
    std::vector<TVolumeProbe> results(devices.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        ProbeChild& child = children[i];
        if (child.pid <= 0)
            continue;
        if (child.ended) {
            results[i] = ProbeFromAnswer(child.answer);
            ::waitpid(child.pid, nullptr, 0);
            continue;
        }
        ::kill(child.pid, SIGKILL);
        // A child stuck in a device read may not die at once. WNOHANG then returns 0, and the pid
        // is left for ReapLateChildren on the next call instead of being waited for here.
        if (::waitpid(child.pid, nullptr, WNOHANG) == 0) {
            std::lock_guard lock(g_lateChildrenMutex);
            g_lateChildren.push_back(child.pid);
        }
    }
    return results;
}

std::string BlockDeviceNumberOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    // st_rdev is the device the node stands for; st_dev would name the file system that holds the
    // node.
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

TBlockDeviceMonitor::TBlockDeviceMonitor() {
    m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (m_fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // nl_groups is a bit mask, here 1 | 2 = 3, so one socket hears both senders.
    address.nl_groups = kKernelGroup | kUdevGroup;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Some systems refuse the udev group to ordinary users; the kernel's will do.
        address.nl_groups = kKernelGroup;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            // Makes Valid() false and keeps the destructor from closing the descriptor again.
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
        // One byte is held back for the terminator: at most 8191 bytes arrive, so buffer[length]
        // stays inside the array.
        const ssize_t length = ::recv(m_fd, buffer, sizeof(buffer) - 1, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // ENOBUFS: announcements were lost; something changed all the same.
            if (errno == ENOBUFS)
                block = true;
            // EAGAIN, when nothing more is waiting, is the usual way out of the loop.
            break;
        }
        // Both kinds hold NUL-separated KEY=value lines (udev's after a binary header).
        static constexpr char kSubsystem[] = "SUBSYSTEM=block";
        // Stops strlen and strcmp at the end of the message even when it has no NUL of its own
        // there.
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
