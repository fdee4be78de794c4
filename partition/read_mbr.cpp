#include <algorithm>
#include <cerrno>

#include "partition/mbr.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

bool ReadMBR(Target& target, TMasterBootRecord& sector, int& error) {
    // Aligned, so that the read comes from the medium and not from a cache.
    AlignedBuffer buffer(kSectorBytes);
    if (!target.Seek(0)) {
        error = target.LastError();
        return false;
    }
    const int64_t read = target.Read(buffer.data(), kSectorBytes);
    if (read != kSectorBytes) {
        error = read < 0 ? target.LastError() : EIO;
        if (error == 0)
            error = EIO;
        return false;
    }
    std::copy_n(buffer.data(), kSectorBytes, sector.Bytes.begin());
    return true;
}

}  // namespace drovask
