#include "images/parallel_deflate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "tests/images/zlib_check.h"

namespace drovask {
namespace {

using testing::InflateWhole;

// Feeds data in pieces of the given sizes (cycled), then finishes.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, unsigned workers,
                              std::size_t blockSize, std::vector<std::size_t> pieces,
                              std::vector<std::size_t>* sinkCalls = nullptr) {
    // Declared before the deflater and so destroyed after it, since the sink holds a reference to
    // it.
    std::vector<uint8_t> out;
    ParallelDeflater deflater(
        [&](const uint8_t* bytes, std::size_t count) {
            out.insert(out.end(), bytes, bytes + count);
            if (sinkCalls)
                sinkCalls->push_back(count);
        },
        workers, blockSize);
    std::size_t done = 0;
    // With pieces {3, 5} and 10 bytes the writes are 3, 5 and 2. Empty data makes no Write at all,
    // only Finish. For other data the list needs at least one size above zero.
    for (std::size_t i = 0; done < data.size(); ++i) {
        const std::size_t take = std::min(pieces[i % pieces.size()], data.size() - done);
        deflater.Write(data.data() + done, take);
        done += take;
    }
    // Only this call tells the deflater that the input has ended, so out is complete only
    // afterwards.
    deflater.Finish();
    return out;
}

struct StreamCase {
    const char* name;
    std::size_t size;
    std::size_t blockSize;
};

// The sizes sit on and around block boundaries: 3 * 65536 + 777 gives three full blocks and a tail
// of 777 bytes. With blocks of 1000 bytes, a 32 KiB window spans more than 32 of them.
const StreamCase kCases[] = {
    {"empty input", 0, 65536},
    {"one byte", 1, 65536},
    {"single block, not full", 65535, 65536},
    {"single full block, empty tail", 65536, 65536},
    {"three full blocks, empty tail", 3 * 65536, 65536},
    {"blocks and a short tail", 3 * 65536 + 777, 65536},
    {"blocks smaller than the window", 300000, 1000},
    {"default block size", 3 * ParallelDeflater::kDefaultBlockSize + 12345,
     ParallelDeflater::kDefaultBlockSize},
};

TEST(ParallelDeflaterTest, MakesOneStandardStreamOfTheInput) {
    for (const StreamCase& c : kCases) {
        const auto data = testing::MixedContent(c.size, static_cast<uint32_t>(c.size));
        const auto stream = Compress(data, 4, c.blockSize, {4096});
        // Two header bytes and four of Adler-32 are the least a zlib stream can have; the
        // assertion also guards the two index reads below.
        ASSERT_GE(stream.size(), 6u) << c.name;
        // 78h means deflate with a 32 KiB window, and DAh marks the highest compression level.
        // Read as one number, 78DAh is 30938 = 31 * 998, and the zlib header must be a multiple of
        // 31.
        EXPECT_EQ(stream[0], 0x78) << c.name;
        EXPECT_EQ(stream[1], 0xDA) << c.name;
        const auto inflated = InflateWhole(stream);
        ASSERT_TRUE(inflated.has_value()) << c.name << ": not one whole zlib stream";
        EXPECT_TRUE(*inflated == data) << c.name << ": inflates to other bytes";
    }
}

TEST(ParallelDeflaterTest, SameBytesForEveryWorkerCountAndChunking) {
    for (const StreamCase& c : kCases) {
        const auto data = testing::MixedContent(c.size, 7);
        // The reference comes from one worker that gets the input in a single Write.
        const auto reference = Compress(data, 1, c.blockSize, {c.size ? c.size : 1});
        // The pieces are smaller than a block, equal to it, or drift across its edges: with
        // 65536-byte blocks, the fourth variant's writes end at 65537, 65540 and 165540.
        const struct {
            unsigned workers;
            std::vector<std::size_t> pieces;
        } variants[] = {
            {2, {1}},
            {3, {4096}},
            {8, {c.blockSize}},
            {16, {c.blockSize + 1, 3, 100000}},
            {5, {512, 1048576}},
        };
        for (const auto& variant : variants) {
            if (variant.pieces == std::vector<std::size_t>{1} && c.size > 400000)
                continue;  // byte-by-byte feeding of the large case only costs time
            const auto stream = Compress(data, variant.workers, c.blockSize, variant.pieces);
            EXPECT_TRUE(stream == reference)
                << c.name << " with " << variant.workers << " workers differs";
        }
    }
}

// Whole blocks of zeros take an encoding made once: it must fit behind data, behind
// other zeros and before the final block, carry its share of the Adler-32, and not
// depend on the workers. Layouts, one letter a block: D data, Z zeros, and for the short
// last block d data and z zeros.
TEST(ParallelDeflaterTest, BlocksOfZerosFitBehindAnyBlock) {
    constexpr std::size_t kBlock = 65536;
    const char* const layouts[] = {"Z", "ZZZ", "DZD", "DZZZd", "ZDZ", "Dz", "ZZz", "DDZZ", "ZD"};
    for (const char* layout : layouts) {
        std::vector<uint8_t> data;
        uint32_t seed = 1;
        for (const char* c = layout; *c; ++c) {
            const std::size_t size = (*c == 'd' || *c == 'z') ? 777 : kBlock;
            const auto random = testing::RandomContent(size, seed++);
            if (*c == 'D' || *c == 'd')
                data.insert(data.end(), random.begin(), random.end());
            else
                data.insert(data.end(), size, 0);
        }
        for (const int level : {1, 6, 9}) {
            std::vector<uint8_t> reference;
            for (const unsigned workers : {1u, 4u}) {
                std::vector<uint8_t> stream;
                ParallelDeflater deflater(
                    [&](const uint8_t* bytes, std::size_t count) {
                        stream.insert(stream.end(), bytes, bytes + count);
                    },
                    workers, kBlock, level);
                deflater.Write(data.data(), data.size());
                deflater.Finish();
                EXPECT_TRUE(InflateWhole(stream) == data)
                    << layout << " at level " << level << " with " << workers << " workers";
                if (reference.empty())
                    reference = stream;
                EXPECT_TRUE(stream == reference) << layout << " at level " << level;
            }
        }
    }
}

TEST(ParallelDeflaterTest, BlocksReachBackIntoThePreviousBlock) {
    // 20,000 random bytes repeated: each block is found in the 32 KiB before it, so
    // the stream holds the random bytes about once; blocks deflated without their
    // dictionary would each hold them again.
    const auto unit = testing::RandomContent(20000);
    std::vector<uint8_t> data;
    for (int i = 0; i < 40; ++i)
        data.insert(data.end(), unit.begin(), unit.end());
    // The 800,000 bytes make 13 blocks, so without dictionaries the stream would be near 13 *
    // 20,000 bytes, far above the limit of 40,000.
    const auto stream = Compress(data, 4, 65536, {65536});
    // An empty optional compares unequal to any vector, so a broken stream fails here too.
    EXPECT_TRUE(InflateWhole(stream) == data);
    EXPECT_LT(stream.size(), 2 * unit.size());
}

TEST(ParallelDeflaterTest, HandsTheSinkWholeFileBuffers) {
    const auto data = testing::RandomContent(500000);
    std::vector<std::size_t> calls;
    // Random bytes hardly shrink, so the output is long enough for several full buffers and a
    // shorter rest.
    Compress(data, 4, 65536, {100000}, &calls);
    ASSERT_GT(calls.size(), 1u);
    for (std::size_t i = 0; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i], 65536u) << "write " << i;
    EXPECT_GT(calls.back(), 0u);
    EXPECT_LE(calls.back(), 65536u);
}

TEST(ParallelDeflaterTest, SinkFailureReachesTheCaller) {
    const auto data = testing::RandomContent(1 << 20);
    ParallelDeflater deflater(
        [](const uint8_t*, std::size_t) { throw std::runtime_error("disk full"); }, 4, 65536);
    // Both calls are inside, as the sink's exception may come out of either one.
    EXPECT_THROW(
        {
            deflater.Write(data.data(), data.size());
            deflater.Finish();
        },
        std::runtime_error);
}

// Dropped before Finish, the deflater stops its workers (a hang would run into the
// test's time limit), writes only from the caller's thread, and leaves no complete
// stream: the unfinished blocks are dropped, not written.
TEST(ParallelDeflaterTest, DroppedUnfinishedWithoutHanging) {
    const auto data = testing::MixedContent(3 << 20);
    std::vector<uint8_t> written;
    bool onlyTheCallersThread = true;
    const std::thread::id caller = std::this_thread::get_id();
    {
        ParallelDeflater deflater(
            [&](const uint8_t* bytes, std::size_t count) {
                written.insert(written.end(), bytes, bytes + count);
                onlyTheCallersThread = onlyTheCallersThread && std::this_thread::get_id() == caller;
            },
            3, 65536);
        deflater.Write(data.data(), data.size());
    }
    EXPECT_TRUE(onlyTheCallersThread);
    EXPECT_FALSE(InflateWhole(written).has_value()) << written.size() << " bytes written";
}

// The trailer holds the Adler-32 of the whole input, combined from the blocks' values:
// the known values of the check, whatever the cut into blocks.
TEST(ParallelDeflaterTest, TheTrailerIsTheKnownAdler32OfTheInput) {
    struct Case {
        std::string text;
        uint32_t adler;
    };
    const Case cases[] = {
        {"", 0x00000001},
        {"a", 0x00620062},
        {"123456789", 0x091E01DE},
        {"Wikipedia", 0x11E60398},
        {"The quick brown fox jumps over the lazy dog", 0x5BDC0FDA},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> data(c.text.begin(), c.text.end());
        for (const std::size_t blockSize : {std::size_t{1}, std::size_t{4}, std::size_t{65536}}) {
            const auto stream = Compress(data, 3, blockSize, {2});
            ASSERT_GE(stream.size(), 6u);
            const uint32_t trailer = static_cast<uint32_t>(stream[stream.size() - 4]) << 24 |
                                     static_cast<uint32_t>(stream[stream.size() - 3]) << 16 |
                                     static_cast<uint32_t>(stream[stream.size() - 2]) << 8 |
                                     static_cast<uint32_t>(stream[stream.size() - 1]);
            EXPECT_EQ(trailer, c.adler) << '"' << c.text << "\" in blocks of " << blockSize;
            EXPECT_TRUE(InflateWhole(stream) == data) << c.text;
        }
    }
}

}  // namespace
}  // namespace drovask
