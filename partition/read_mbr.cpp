#include <algorithm>
#include <cerrno>

#include "partition/mbr.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

bool ReadMBR(Target& target, TMasterBootRecord& sector, int& error) {
    // Aligned, so that the read comes from the medium and not from a cache.
    AlignedBuffer buffer(kSectorBytes);
    const TTransfer read = target.ReadAt(0, buffer.data(), kSectorBytes);
    if (ClassifyTransfer(target, read, kSectorBytes) != TTransferOutcome::Done) {
        error = read.error != 0 ? read.error : EIO;
        return false;
    }
    std::copy_n(buffer.data(), kSectorBytes, sector.Bytes.begin());
    return true;
}

}  // namespace drovask
