#include "tools/faults/fault_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace drovask::faults {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// Where a counterfeit disk keeps each byte: the real cells up to the capacity, beyond it
// lost, or wrapped onto the start (modulo the capacity, or a longer period whose upper
// cells are lost).
TEST(CapacityModel, PlacesEachByteOfEachKindOfFake) {
    const CapacityModel genuine{};
    const CapacityModel limbo{4 * kMiB, PastCapacity::Lose, std::nullopt};
    const CapacityModel wrap{4 * kMiB, PastCapacity::Wrap, std::nullopt};
    const CapacityModel chain{4 * kMiB, PastCapacity::Wrap, 6 * kMiB};
    const struct {
        const char* name;
        const CapacityModel& model;
        std::uint64_t offset;
        std::optional<std::uint64_t> cell;
        std::uint64_t stretchOf8MiB;
    } cases[] = {
        {"genuine", genuine, 7 * kMiB, 7 * kMiB, 8 * kMiB},
        {"limbo below", limbo, 100, 100, 4 * kMiB - 100},
        {"limbo at the capacity", limbo, 4 * kMiB, std::nullopt, 8 * kMiB},
        {"wrap past", wrap, 5 * kMiB + 3, kMiB + 3, 3 * kMiB - 3},
        {"chain in the lost part of the period", chain, 5 * kMiB, std::nullopt, kMiB},
        {"chain in the next period", chain, 6 * kMiB + 9, 9, 4 * kMiB - 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.model.Cell(c.offset), c.cell) << c.name;
        EXPECT_EQ(c.model.Stretch(c.offset, 8 * kMiB), c.stretchOf8MiB) << c.name;
    }
    EXPECT_EQ(limbo.Cells(16 * kMiB), 4 * kMiB);
    EXPECT_EQ(genuine.Cells(16 * kMiB), 16 * kMiB);
}

TEST(FaultModel, ARangeFailsEveryTransferThatTouchesIt) {
    FaultModel model;
    model.readFail = {{4096, 8192}};
    model.writeFail = {{0, 512}};
    EXPECT_TRUE(model.ReadFails(0, 4097));
    EXPECT_TRUE(model.ReadFails(8191, 1));
    EXPECT_FALSE(model.ReadFails(0, 4096));
    EXPECT_FALSE(model.ReadFails(8192, 100));
    EXPECT_TRUE(model.WriteFails(511, 1));
    EXPECT_FALSE(model.WriteFails(512, 512));
    EXPECT_FALSE(model.ReadFails(0, 512)) << "a write fault is no read fault";
}

// Each byte alternates by its own reads, however the reads are cut.
TEST(UnstableBytes, EachByteAlternatesByItsOwnReads) {
    UnstableBytes unstable({{10, 20}});
    std::vector<unsigned char> first(30, 0xAA), second(30, 0xAA);
    unstable.Read(0, first.data(), 30);
    unstable.Read(0, second.data(), 15);        // bytes 10..14 read a second time
    unstable.Read(15, second.data() + 15, 15);  // bytes 15..19 too
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(first[i], 0xAA) << i;
        EXPECT_EQ(second[i], i >= 10 && i < 20 ? 0xAB : 0xAA) << i;
    }
    std::vector<unsigned char> third(5, 0xAA);
    unstable.Read(12, third.data(), 5);  // a third read of 12..16: as stored again
    EXPECT_EQ(third, std::vector<unsigned char>(5, 0xAA));
}

}  // namespace
}  // namespace drovask::faults
