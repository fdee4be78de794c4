#include "engine/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drovask {
namespace {

// The check values of the reflected IEEE 802.3 CRC-32 (the one of zip, PNG and
// Ethernet): the register inverted at the end, whole and combined from two parts.
TEST(Crc32, GivesTheKnownValuesWholeAndCombined) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
        {std::string(32, '\xFF'), 0xFF6CAB0B},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc32Update(c.text.data(), c.text.size(), 0xFFFFFFFF) ^ 0xFFFFFFFF, c.crc)
            << '"' << c.text << '"';
        const std::size_t half = c.text.size() / 2;
        const uint32_t first = Crc32Update(c.text.data(), half, 0xFFFFFFFF);
        const uint32_t second = Crc32Update(c.text.data() + half, c.text.size() - half, 0xFFFFFFFF);
        EXPECT_EQ(
            Crc32Combine(first, second, static_cast<int64_t>(c.text.size() - half)) ^ 0xFFFFFFFF,
            c.crc)
            << '"' << c.text << '"';
    }
}

TEST(Crc32, CombiningTheRegistersOfTwoPartsGivesTheRegisterOfTheWhole) {
    std::vector<uint8_t> data(3 * 1048576 + 77);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + i / 1000);
    const uint32_t whole = Crc32Update(data.data(), data.size(), 0xFFFFFFFF);
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{1048576}, data.size() - 1, data.size()}) {
        const uint32_t first = Crc32Update(data.data(), split, 0xFFFFFFFF);
        const uint32_t second = Crc32Update(data.data() + split, data.size() - split, 0xFFFFFFFF);
        EXPECT_EQ(Crc32Combine(first, second, static_cast<int64_t>(data.size() - split)), whole)
            << split;
    }
    // Chunk by chunk, as a read pass goes on.
    uint32_t running = 0xFFFFFFFF;
    // The 3145805 bytes make four chunks, the last of 77 bytes. The first combine joins the bare
    // start value, the register of zero bytes, with the first chunk.
    for (std::size_t at = 0; at < data.size(); at += 1048576) {
        const std::size_t length = std::min<std::size_t>(1048576, data.size() - at);
        running = Crc32Combine(running, Crc32Update(data.data() + at, length, 0xFFFFFFFF),
                               static_cast<int64_t>(length));
    }
    EXPECT_EQ(running, whole);
    EXPECT_NE(Crc32Combine(whole, whole, 5), whole);
}

// The register as the definition computes it, one byte at a time through the
// 256-entry table of the reflected polynomial EDB88320h.
uint32_t BytewiseUpdate(const uint8_t* data, std::size_t length, uint32_t crcRegister) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t value = n;
            for (int bit = 0; bit < 8; ++bit)
                value = (value >> 1) ^ ((value & 1) != 0 ? 0xEDB88320u : 0);
            entries[n] = value;
        }
        return entries;
    }();
    for (std::size_t i = 0; i < length; ++i)
        crcRegister = table[(crcRegister ^ data[i]) & 0xFF] ^ (crcRegister >> 8);
    return crcRegister;
}

// Long buffers are folded many bytes at a time (more than one way, by the processor):
// every length around the steps of that folding, from any start register and at any
// alignment, gives the register of the byte-by-byte definition.
TEST(Crc32, EveryLengthAndAlignmentGivesTheRegisterOfTheDefinition) {
    std::vector<uint8_t> data(1048576 + 4096);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint8_t& byte : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state);
    }
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 1300; ++length)
        lengths.push_back(length);
    for (const std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{65536 + 17},
                                     std::size_t{1048576}, std::size_t{1048576 + 4093}})
        lengths.push_back(length);
    for (const uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        for (const std::size_t length : lengths) {
            const std::size_t misalign = length % 3;
            const uint8_t* at = data.data() + misalign;
            ASSERT_EQ(Crc32Update(at, length, start), BytewiseUpdate(at, length, start))
                << "length " << length << ", start " << start << ", misaligned by " << misalign;
        }
    }
    // A single changed bit anywhere in a long buffer changes the register.
    const uint32_t before = Crc32Update(data.data(), 1048576, 0xFFFFFFFF);
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{100}, std::size_t{524288 + 3}, std::size_t{1048575}}) {
        data[at] ^= 0x10;
        EXPECT_NE(Crc32Update(data.data(), 1048576, 0xFFFFFFFF), before) << at;
        data[at] ^= 0x10;
    }
}

}  // namespace
}  // namespace drovask
