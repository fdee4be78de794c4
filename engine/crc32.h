#pragma once
#include <cstddef>
#include <cstdint>

namespace drovask {

// The reflected IEEE 802.3 CRC-32 register after feeding length bytes, without the
// final inversion: start at FFFFFFFFh and compare raw registers.
uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crcRegister);

// The register after feeding first and then second bytes, from the registers of each
// (both started at FFFFFFFFh) and second's length: one pass over the data gives a
// chunk's CRC and the whole's.
uint32_t Crc32Combine(uint32_t firstRegister, uint32_t secondRegister, int64_t secondLength);

}  // namespace drovask
