#include "engine/crc32.h"

#include <libdeflate.h>
#include <zlib.h>

namespace drovask {

// libdeflate inverts the register on the way in and out; undoing both gives the
// raw register update, computed with carry-less multiplication where available.
uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crcRegister) {
    return ~libdeflate_crc32(~crcRegister, buffer, length);
}

// zlib combines finished (inverted) CRCs.
uint32_t Crc32Combine(uint32_t firstRegister, uint32_t secondRegister, int64_t secondLength) {
    return ~static_cast<uint32_t>(
        crc32_combine(~firstRegister, ~secondRegister, static_cast<z_off_t>(secondLength)));
}

}  // namespace drovask
