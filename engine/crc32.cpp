#include "engine/crc32.h"

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace drovask {

namespace {

// libdeflate inverts the register on the way in and out; undoing both gives the
// raw register update, computed with carry-less multiplication where available.
uint32_t NarrowUpdate(const void* buffer, std::size_t length, uint32_t crcRegister) {
    return ~libdeflate_crc32(~crcRegister, buffer, length);
}

#if defined(__x86_64__)
// A read test checks every byte of the target, so the CRC is the bulk of its own work:
// libdeflate folds 16 bytes per step, this folds 32 at once where the processor
// multiplies 256-bit registers without carry (VPCLMULQDQ), about twice as fast.
//
// Folding: the register is added into the first four bytes; each 16-byte lane is then
// carried forward by multiplying it with x^distance modulo the polynomial and adding
// it to the lane that far on, which leaves the remainder of the whole unchanged. The
// last lane and the tail go through the narrow update from a register of zero.

// x^exponent modulo the polynomial, bit-reflected as the register holds it (bit i
// stands for x^(31 - i)).
constexpr uint32_t PowerOfX(unsigned exponent) {
    uint32_t value = 0x80000000u;
    for (unsigned i = 0; i < exponent; ++i)
        value = (value >> 1) ^ ((value & 1) != 0 ? 0xEDB88320u : 0);
    return value;
}

// The multipliers that carry a lane `bits` further on: its first eight bytes by
// x^(bits + 64), its last eight by x^bits. Each exponent is one less, because the
// carry-less product of two reflected operands comes out shifted by one bit.
constexpr uint64_t FirstHalfMultiplier(unsigned bits) {
    return uint64_t{PowerOfX(bits + 63)} << 32;
}
constexpr uint64_t SecondHalfMultiplier(unsigned bits) {
    return uint64_t{PowerOfX(bits - 1)} << 32;
}

constexpr int kAccumulators = 4;
constexpr std::size_t kStride = 32 * kAccumulators;  // bytes folded per round
constexpr std::size_t kWideMinimum = 4 * kStride;

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i Carry(__m256i lanes,
                                                                         __m256i multipliers) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, multipliers, 0x00),
                            _mm256_clmulepi64_epi128(lanes, multipliers, 0x11));
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i Multipliers(unsigned bits) {
    const auto first = static_cast<long long>(FirstHalfMultiplier(bits));
    const auto second = static_cast<long long>(SecondHalfMultiplier(bits));
    return _mm256_set_epi64x(second, first, second, first);
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) uint32_t WideUpdate(const uint8_t* data,
                                                                        std::size_t length,
                                                                        uint32_t crcRegister) {
    const uint8_t* const end = data + length;
    __m256i lanes[kAccumulators];
    for (int i = 0; i < kAccumulators; ++i)
        lanes[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i));
    lanes[0] = _mm256_xor_si256(
        lanes[0], _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crcRegister)));
    const __m256i round = Multipliers(kStride * 8);
    const uint8_t* at = data + kStride;
    for (; static_cast<std::size_t>(end - at) >= kStride; at += kStride)
        for (int i = 0; i < kAccumulators; ++i)
            lanes[i] = _mm256_xor_si256(
                Carry(lanes[i], round),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * i)));
    const __m256i next = Multipliers(256);
    for (int i = 1; i < kAccumulators; ++i)
        lanes[i] = _mm256_xor_si256(lanes[i], Carry(lanes[i - 1], next));
    const __m128i half = _mm_set_epi64x(static_cast<long long>(SecondHalfMultiplier(128)),
                                        static_cast<long long>(FirstHalfMultiplier(128)));
    const __m128i first = _mm256_castsi256_si128(lanes[kAccumulators - 1]);
    const __m128i last = _mm_xor_si128(
        _mm256_extracti128_si256(lanes[kAccumulators - 1], 1),
        _mm_xor_si128(_mm_clmulepi64_si128(first, half, 0x00),
                      _mm_clmulepi64_si128(first, half, 0x11)));
    alignas(16) uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), last);
    return NarrowUpdate(at, static_cast<std::size_t>(end - at), NarrowUpdate(lane, 16, 0));
}

bool HasWideCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    return has;
}
#endif

}  // namespace

uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crcRegister) {
#if defined(__x86_64__)
    if (length >= kWideMinimum && HasWideCarrylessMultiply())
        return WideUpdate(static_cast<const uint8_t*>(buffer), length, crcRegister);
#endif
    return NarrowUpdate(buffer, length, crcRegister);
}

// zlib combines finished (inverted) CRCs.
uint32_t Crc32Combine(uint32_t firstRegister, uint32_t secondRegister, int64_t secondLength) {
    return ~static_cast<uint32_t>(
        crc32_combine(~firstRegister, ~secondRegister, static_cast<z_off_t>(secondLength)));
}

}  // namespace drovask
