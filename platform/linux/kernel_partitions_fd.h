#pragma once
// The partitions of the disk open as fd made known to the kernel (platform/kernel_partitions.h).
#include <vector>

#include "platform/kernel_partitions.h"

namespace drovask {

TKernelPartitionsUpdate UpdateKernelPartitionsOf(int fd,
                                                 const std::vector<TKernelPartition>& written);

}  // namespace drovask
