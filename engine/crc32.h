#pragma once
#include <cstddef>
#include <cstdint>

namespace drovask {

// The reflected IEEE 802.3 CRC-32 register after feeding length bytes, without the
// final inversion: start at FFFFFFFFh and compare raw registers.
uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crcRegister);

}  // namespace drovask
