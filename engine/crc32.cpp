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

constexpr std::size_t kStride = 128;  // bytes folded per round, in four registers
constexpr std::size_t kWideMinimum = 4 * kStride;

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i Carry(__m256i lanes,
                                                                       __m256i multipliers) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, multipliers, 0x00),
                            _mm256_clmulepi64_epi128(lanes, multipliers, 0x11));
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i Load(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) uint32_t WideUpdate(const uint8_t* data,
                                                                      std::size_t length,
                                                                      uint32_t crcRegister) {
    constexpr long long kRoundFirst = FirstHalfMultiplier(kStride * 8);
    constexpr long long kRoundSecond = SecondHalfMultiplier(kStride * 8);
    constexpr long long kNextFirst = FirstHalfMultiplier(256);
    constexpr long long kNextSecond = SecondHalfMultiplier(256);
    constexpr long long kHalfFirst = FirstHalfMultiplier(128);
    constexpr long long kHalfSecond = SecondHalfMultiplier(128);
    const __m256i round = _mm256_set_epi64x(kRoundSecond, kRoundFirst, kRoundSecond, kRoundFirst);
    const uint8_t* const end = data + length;
    __m256i a = _mm256_xor_si256(
        Load(data), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crcRegister)));
    __m256i b = Load(data + 32);
    __m256i c = Load(data + 64);
    __m256i d = Load(data + 96);
    const uint8_t* at = data + kStride;
    for (; static_cast<std::size_t>(end - at) >= kStride; at += kStride) {
        a = _mm256_xor_si256(Carry(a, round), Load(at));
        b = _mm256_xor_si256(Carry(b, round), Load(at + 32));
        c = _mm256_xor_si256(Carry(c, round), Load(at + 64));
        d = _mm256_xor_si256(Carry(d, round), Load(at + 96));
    }
    const __m256i next = _mm256_set_epi64x(kNextSecond, kNextFirst, kNextSecond, kNextFirst);
    b = _mm256_xor_si256(b, Carry(a, next));
    c = _mm256_xor_si256(c, Carry(b, next));
    d = _mm256_xor_si256(d, Carry(c, next));
    const __m128i half = _mm_set_epi64x(kHalfSecond, kHalfFirst);
    const __m128i first = _mm256_castsi256_si128(d);
    const __m128i last = _mm_xor_si128(_mm256_extracti128_si256(d, 1),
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
