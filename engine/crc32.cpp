#include "engine/crc32.h"

#include <libdeflate.h>

namespace drovask {

// libdeflate inverts the register on the way in and out; undoing both gives the
// raw register update, computed with carry-less multiplication where available.
uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crcRegister) {
    return ~libdeflate_crc32(~crcRegister, buffer, length);
}

}  // namespace drovask
