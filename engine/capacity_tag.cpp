#include "engine/capacity_tag.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr int kWords = kTagSectorSize / 8;
constexpr uint64_t kMagic = 0x5041434B53565244ull;  // "DRVSKCAP" in memory order

uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A sum and an exclusive or of the words: any single changed bit changes it, and it
// costs two operations a word. (A sector of garbage is told apart by the magic and by
// comparing it with the tag regenerated from its own header.)
uint64_t Checksum(const uint64_t* words) {
    uint64_t sum = 0;
    uint64_t bits = 0;
    for (int i = 0; i < kWords - 1; ++i) {
        sum += words[i];
        bits ^= words[i];
    }
    return Mix(sum ^ ((bits << 32) | (bits >> 32)));
}

// The layout is little-endian; on a big-endian host each word is swapped.
uint64_t ToLittle(uint64_t value) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(value);
    return value;
}

using FourWords = uint64_t __attribute__((vector_size(32)));

// One mixed seed per sector, then a xorshift of seed + i * golden ratio per word: the
// words do not depend on each other, so they are made four at a time, and the
// checksum's sum and exclusive or run along in the same registers.
[[gnu::always_inline]] inline void MakeSector(uint64_t* words, uint64_t nonce, int64_t offset) {
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    const uint64_t seed = Mix(nonce ^ (static_cast<uint64_t>(offset) * 0xD6E8FEB86659FD93ull));
    FourWords x = {seed + 3 * kGolden, seed + 4 * kGolden, seed + 5 * kGolden, seed + 6 * kGolden};
    const FourWords step = {4 * kGolden, 4 * kGolden, 4 * kGolden, 4 * kGolden};
    FourWords sum = {kMagic, nonce, static_cast<uint64_t>(offset), 0};
    FourWords bits = sum;
    static_assert((kWords - 4) % 4 == 0, "words 3 to 62 come in fours");
    for (int i = 3; i < kWords - 1; i += 4) {
        FourWords word = x;
        word ^= word << 13;
        word ^= word >> 7;
        word ^= word << 17;
        std::memcpy(words + i, &word, sizeof word);
        sum += word;
        bits ^= word;
        x += step;
    }
    words[0] = kMagic;
    words[1] = nonce;
    words[2] = static_cast<uint64_t>(offset);
    const uint64_t total = sum[0] + sum[1] + sum[2] + sum[3];
    const uint64_t all = bits[0] ^ bits[1] ^ bits[2] ^ bits[3];
    words[kWords - 1] = Mix(total ^ ((all << 32) | (all >> 32)));
}

void MakeSectorPortable(uint64_t* words, uint64_t nonce, int64_t offset) {
    MakeSector(words, nonce, offset);
}

#if defined(__x86_64__)
// With 256-bit registers a full test makes its tags at a fraction of the time a fast
// device takes to move them.
__attribute__((target("avx2"))) void MakeSectorWide(uint64_t* words, uint64_t nonce,
                                                    int64_t offset) {
    MakeSector(words, nonce, offset);
}
#endif

void FillSector(uint64_t* words, uint64_t nonce, int64_t offset) {
#if defined(__x86_64__)
    static const auto make = __builtin_cpu_supports("avx2") ? MakeSectorWide : MakeSectorPortable;
#else
    constexpr auto make = MakeSectorPortable;
#endif
    make(words, nonce, offset);
    if constexpr (std::endian::native == std::endian::big)
        for (int i = 0; i < kWords; ++i)
            words[i] = ToLittle(words[i]);
}

}  // namespace

uint64_t NewRunNonce() {
    std::random_device source;
    return (static_cast<uint64_t>(source()) << 32) ^ source();
}

void FillTagged(uint8_t* buffer, int64_t length, uint64_t nonce, int64_t offset) {
    uint64_t words[kWords];
    for (int64_t at = 0; at + kTagSectorSize <= length; at += kTagSectorSize) {
        FillSector(words, nonce, offset + at);
        std::memcpy(buffer + at, words, sizeof words);
    }
}

bool MatchesTagged(const uint8_t* data, int64_t length, uint64_t nonce, int64_t offset) {
    uint64_t words[kWords];
    for (int64_t at = 0; at < length; at += kTagSectorSize) {
        FillSector(words, nonce, offset + at);
        const auto compared = static_cast<std::size_t>(std::min(kTagSectorSize, length - at));
        if (std::memcmp(data + at, words, compared) != 0)
            return false;
    }
    return true;
}

TTagCheck CheckTaggedSector(const uint8_t* sector, uint64_t nonce, int64_t offset) {
    uint64_t words[kWords];
    std::memcpy(words, sector, sizeof words);
    for (uint64_t& word : words)
        word = ToLittle(word);
    if (std::all_of(words, words + kWords, [](uint64_t w) { return w == 0; }))
        return {TTagFinding::Zeros, -1};
    if (words[0] != kMagic || words[kWords - 1] != Checksum(words))
        return {TTagFinding::Garbage, -1};
    // An intact header: the generated words must also be the ones of its own offset
    // and nonce, or a sector assembled from pieces would pass as a tag.
    uint64_t expected[kWords];
    FillSector(expected, words[1], static_cast<int64_t>(words[2]));
    if (std::memcmp(expected, sector, sizeof expected) != 0)
        return {TTagFinding::Garbage, -1};
    if (words[1] != nonce)
        return {TTagFinding::OtherRun, -1};
    if (static_cast<int64_t>(words[2]) != offset)
        return {TTagFinding::OtherOffset, static_cast<int64_t>(words[2])};
    return {TTagFinding::Own, offset};
}

std::string TagFindingText(const TTagCheck& check) {
    switch (check.finding) {
        case TTagFinding::Own:
            return Translate("tstCapFoundOwn", "its own tag");
        case TTagFinding::Zeros:
            return Translate("tstCapFoundZeros", "zeros");
        case TTagFinding::OtherOffset:
            return SafeFormat(Translate("tstCapFoundOffset", "the tag of offset %.8xh"),
                              {check.offset});
        case TTagFinding::OtherRun:
            return Translate("tstCapFoundOtherRun", "the tag of another run");
        case TTagFinding::Garbage:
            break;
    }
    return Translate("tstCapFoundGarbage", "garbage");
}

}  // namespace drovask
