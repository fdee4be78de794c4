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
    for (std::size_t at = 0; at < data.size(); at += 1048576) {
        const std::size_t length = std::min<std::size_t>(1048576, data.size() - at);
        running = Crc32Combine(running, Crc32Update(data.data() + at, length, 0xFFFFFFFF),
                               static_cast<int64_t>(length));
    }
    EXPECT_EQ(running, whole);
    EXPECT_NE(Crc32Combine(whole, whole, 5), whole);
}

}  // namespace
}  // namespace drovask
