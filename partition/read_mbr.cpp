#include <algorithm>
#include <cerrno>

#include "partition/mbr.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

bool ReadMBR(Target& target, TMasterBootRecord& sector, int& error, uint32_t sectorBytes) {
    sectorBytes = std::max<uint32_t>(sectorBytes, kSectorBytes);
    // Aligned, so that the read comes from the medium and not from a cache.
    AlignedBuffer buffer(sectorBytes);
    const TTransfer read = target.ReadAt(0, buffer.data(), sectorBytes);
    if (ClassifyTransfer(target, read, sectorBytes) != TTransferOutcome::Done) {
        error = read.error != 0 ? read.error : EIO;
        return false;
    }
    std::copy_n(buffer.data(), kSectorBytes, sector.Bytes.begin());
    return true;
}

}  // namespace drovask
