#include <errno.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/kernel_partitions_fd.h"
#include "platform/linux/sysfs.h"

namespace drovask {

namespace {

using namespace std::chrono_literals;

// Right after the writes udev may still be probing the disk or its old partitions, and the
// kernel refuses with EBUSY meanwhile. What stays busy longer is in use.
constexpr auto kSettleTime = 2000ms, kStep = 20ms;

template <typename Call>
int RetriedWhileBusy(Call call) {
    for (auto waited = 0ms;; waited += kStep) {
        if (call() == 0)
            return 0;
        if (errno != EBUSY || waited >= kSettleTime)
            return errno;
        std::this_thread::sleep_for(kStep);
    }
}

// The numbers of the partitions the kernel knows on the disk, from its sysfs folder.
std::vector<int> KnownPartitions(int fd) {
    std::vector<int> numbers;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return numbers;
    const std::string folder = SysBlockFolder(info.st_rdev);
    std::error_code error;
    for (const auto& child : std::filesystem::directory_iterator(folder, error)) {
        const int number =
            std::atoi(ReadSysfsAttribute((child.path() / "partition").string()).c_str());
        if (number > 0)
            numbers.push_back(number);
    }
    return numbers;
}

int PartitionCall(int fd, int op, const TKernelPartition& partition) {
    blkpg_partition data{};
    data.pno = partition.number;
    data.start = partition.start;
    data.length = partition.length;
    blkpg_ioctl_arg request{};
    request.op = op;
    request.datalen = sizeof data;
    request.data = &data;
    return ::ioctl(fd, BLKPG, &request);
}

}  // namespace

TKernelPartitionsUpdate UpdateKernelPartitionsOf(int fd,
                                                 const std::vector<TKernelPartition>& written) {
    TKernelPartitionsUpdate update;
    update.rereadError = RetriedWhileBusy([&] { return ::ioctl(fd, BLKRRPART); });
    if (update.rereadError == 0) {
        update.way = TKernelPartitionsWay::Reread;
        return update;
    }
    // Removed and added again also where an old partition matches a new one: its cached
    // pages may hold what was on the disk before the new volume.
    for (const int number : KnownPartitions(fd)) {
        TKernelPartition old;
        old.number = number;
        const int error =
            RetriedWhileBusy([&] { return PartitionCall(fd, BLKPG_DEL_PARTITION, old); });
        if (error != 0 && error != ENXIO) {  // ENXIO: gone meanwhile
            update.failedPartition = number;
            update.removing = true;
            update.error = error;
            return update;
        }
    }
    for (const TKernelPartition& partition : written) {
        if (PartitionCall(fd, BLKPG_ADD_PARTITION, partition) != 0) {
            update.failedPartition = partition.number;
            update.error = errno;
            return update;
        }
    }
    update.way = TKernelPartitionsWay::Told;
    return update;
}

}  // namespace drovask
