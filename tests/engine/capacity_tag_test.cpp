/*
 * Checks that a sector tag built from a run nonce and a byte offset can be recognised, told apart
 * from other tags and reproduced exactly. Tagged fills a fresh buffer through FillTagged, and the
 * tests pass those bytes, intact or altered, to CheckTaggedSector for one sector or to
 * MatchesTagged for a range. Other tests pin the bytes themselves, by header layout and by CRC.
 * The tests share no state beyond the two constants and that helper.
 */
#include "engine/capacity_tag.h"

#include "engine/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace drovask {
namespace {

// The eight bytes all differ, so a swapped byte order shows in the layout test, where the stored
// nonce starts with EF and ends with 01.
constexpr uint64_t kNonce = 0x0123456789ABCDEFull;
constexpr int64_t kOffset = 0x12345600;

// The lengths passed here are whole numbers of sectors; a partial tail is made by cutting the
// returned buffer, not by asking for a shorter one.
std::vector<uint8_t> Tagged(uint64_t nonce, int64_t offset, int64_t length = kTagSectorSize) {
    std::vector<uint8_t> sector(static_cast<std::size_t>(length));
    FillTagged(sector.data(), length, nonce, offset);
    return sector;
}

TEST(CapacityTag, ASectorReadBackIsClassifiedByWhatItHolds) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        TTagFinding finding;
        // Compared only for Own and OtherOffset; the -1 in the other cases is a filler that the
        // loop does not look at.
        int64_t offset;
    };
    const Case cases[] = {
        {"its own tag", [] { return Tagged(kNonce, kOffset); }, TTagFinding::Own, kOffset},
        {"the tag of a lower offset (a wrap)", [] { return Tagged(kNonce, 0x200); },
         TTagFinding::OtherOffset, 0x200},
        {"the tag of a higher offset", [] { return Tagged(kNonce, kOffset + 0x40000000); },
         TTagFinding::OtherOffset, kOffset + 0x40000000},
        {"another run's tag at the same offset", [] { return Tagged(kNonce ^ 1, kOffset); },
         TTagFinding::OtherRun, -1},
        {"zeros", [] { return std::vector<uint8_t>(kTagSectorSize, 0); }, TTagFinding::Zeros, -1},
        {"erased flash", [] { return std::vector<uint8_t>(kTagSectorSize, 0xFF); },
         TTagFinding::Garbage, -1},
        {"a flipped bit in the generated words",
         [] {
             auto s = Tagged(kNonce, kOffset);
             s[200] ^= 0x01;
             return s;
         },
         TTagFinding::Garbage, -1},
        {"a flipped bit in the offset",
         [] {
             auto s = Tagged(kNonce, kOffset);
             // Byte 17 is the second byte of the little-endian offset, so 56h becomes 46h and the
             // header now names 12344600h. Expecting Garbage, not OtherOffset, shows that a
             // readable header is not enough to report a foreign offset.
             s[17] ^= 0x10;
             return s;
         },
         TTagFinding::Garbage, -1},
        {"a flipped bit in the checksum",
         [] {
             auto s = Tagged(kNonce, kOffset);
             s[511] ^= 0x80;
             return s;
         },
         TTagFinding::Garbage, -1},
        // Header and checksum of one sector over the body of another: no intact tag.
        {"a tag assembled from two sectors",
         [] {
             auto s = Tagged(kNonce, kOffset);
             const auto other = Tagged(kNonce, 0x200);
             // Replaces bytes 24 to 423 and keeps the 24-byte header and the checksum at the end.
             // Both parts come from intact tags of the same run, so only their mismatch can give
             // the sector away.
             std::memcpy(s.data() + 24, other.data() + 24, 400);
             return s;
         },
         TTagFinding::Garbage, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> sector = c.make();
        const TTagCheck check = CheckTaggedSector(sector.data(), kNonce, kOffset);
        EXPECT_EQ(c.finding, check.finding);
        if (c.finding == TTagFinding::OtherOffset || c.finding == TTagFinding::Own) {
            EXPECT_EQ(c.offset, check.offset);
        }
    }
}

TEST(CapacityTag, TheLayoutIsFixedByteForByte) {
    const std::vector<uint8_t> sector = Tagged(kNonce, kOffset);
    const uint8_t magic[8] = {'D', 'R', 'V', 'S', 'K', 'C', 'A', 'P'};
    EXPECT_EQ(0, std::memcmp(sector.data(), magic, 8));
    // Numbers are stored with the low byte first, whatever the host does: the nonce at byte 8, the
    // offset at byte 16. The generated words follow from byte 24.
    const uint8_t nonce[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(0, std::memcmp(sector.data() + 8, nonce, 8));
    const uint8_t offset[8] = {0x00, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(sector.data() + 16, offset, 8));
}

// The generated words and the checksum too: the CRC-32 of four tagged sectors from each
// offset, as the word-by-word generator made them.
TEST(CapacityTag, TheGeneratedWordsAreThoseOfTheFormat) {
    // The last offset needs more than 32 bits (its fifth byte is 7Fh), so a generator that cut the
    // offset to 32 bits would fail there while still passing the other two.
    const struct {
        int64_t offset;
        uint32_t crc;
    } cases[] = {{kOffset, 0x3BA2B9FB}, {0, 0xB95D39A9}, {0x7FFFFFFE00, 0x9EA64111}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> range = Tagged(kNonce, c.offset, 4 * kTagSectorSize);
        EXPECT_EQ(Crc32Update(range.data(), range.size(), 0xFFFFFFFF) ^ 0xFFFFFFFF, c.crc)
            << c.offset;
    }
}

// A chunk read back is compared with its tags without a reference buffer: every byte
// counts, a tail shorter than a sector as far as it goes.
TEST(CapacityTag, ARangeMatchesOnlyTheTagsOfItsOwnOffsetAndRun) {
    constexpr int64_t kLength = 8 * kTagSectorSize;
    struct Case {
        const char* what;
        int64_t length;
        std::function<void(std::vector<uint8_t>&)> change;
        // The nonce and offset to ask for, not those written: the data is tagged with kNonce and
        // kOffset in each case, so a wrong question is tested on intact bytes.
        uint64_t nonce;
        int64_t offset;
        bool matches;
    };
    const auto flip = [](std::size_t at) {
        // The index is captured by value because the returned function runs long after flip has
        // ended and its parameter is gone.
        return [at](std::vector<uint8_t>& data) { data[at] ^= 0x01; };
    };
    const auto none = [](std::vector<uint8_t>&) {};
    const Case cases[] = {
        {"as written", kLength, none, kNonce, kOffset, true},
        {"a tail of 100 bytes", 3 * kTagSectorSize + 100, none, kNonce, kOffset, true},
        {"first byte changed", kLength, flip(0), kNonce, kOffset, false},
        {"a byte inside the sixth sector", kLength, flip(5 * kTagSectorSize + 77), kNonce, kOffset,
         false},
        {"the checksum of the last sector", kLength, flip(kLength - 1), kNonce, kOffset, false},
        {"the last byte of a tail", 3 * kTagSectorSize + 100, flip(3 * kTagSectorSize + 99), kNonce,
         kOffset, false},
        {"asked for another offset", kLength, none, kNonce, kOffset + kTagSectorSize, false},
        {"asked for another run", kLength, none, kNonce + 1, kOffset, false},
        {"zeros", kLength,
         [](std::vector<uint8_t>& data) { std::fill(data.begin(), data.end(), 0); }, kNonce,
         kOffset, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = Tagged(kNonce, kOffset, kLength);
        // Cutting 8 sectors to 3 and 100 bytes leaves a last piece with its header and 76 bytes of
        // generated words but no checksum, so it can be judged only by comparing bytes.
        data.resize(static_cast<std::size_t>(c.length));
        c.change(data);
        EXPECT_EQ(MatchesTagged(data.data(), c.length, c.nonce, c.offset), c.matches) << c.what;
    }
}

TEST(CapacityTag, ARangeIsTaggedSectorBySectorWithDataThatIsNoConstant) {
    const std::vector<uint8_t> range = Tagged(kNonce, 4096, 4 * kTagSectorSize);
    for (int i = 0; i < 4; ++i) {
        const uint8_t* sector = range.data() + i * kTagSectorSize;
        EXPECT_EQ(TTagFinding::Own,
                  CheckTaggedSector(sector, kNonce, 4096 + i * kTagSectorSize).finding);
        // A sector filled as part of a range equals one filled alone at the same offset, so the
        // tags do not depend on how a range is split into calls.
        EXPECT_EQ(0, std::memcmp(sector, Tagged(kNonce, 4096 + i * kTagSectorSize).data(),
                                 kTagSectorSize));
    }
    // The words after the header differ between neighbouring sectors and within one.
    EXPECT_NE(0, std::memcmp(range.data() + 24, range.data() + kTagSectorSize + 24, 480));
    // Compares the first two 8-byte words after the header; one word repeated through the sector
    // would make them equal.
    EXPECT_NE(0, std::memcmp(range.data() + 24, range.data() + 32, 8));
    EXPECT_NE(NewRunNonce(), NewRunNonce());
}

TEST(CapacityTag, FindingsReadAsTheLogNamesThem) {
    EXPECT_EQ("zeros", TagFindingText({TTagFinding::Zeros, -1}));
    // The offset is padded to eight hex digits but not cut to them: 1000h gains four zeros, while
    // 123456789h keeps its nine digits.
    EXPECT_EQ("the tag of offset 00001000h", TagFindingText({TTagFinding::OtherOffset, 0x1000}));
    EXPECT_EQ("the tag of offset 123456789h",
              TagFindingText({TTagFinding::OtherOffset, 0x123456789}));
    EXPECT_EQ("the tag of another run", TagFindingText({TTagFinding::OtherRun, -1}));
    EXPECT_EQ("garbage", TagFindingText({TTagFinding::Garbage, -1}));
}

}  // namespace
}  // namespace drovask
