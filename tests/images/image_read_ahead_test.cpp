/*
 * Feeds ImageReadAhead from a counted in-memory source and checks what Next() and Finish() hand
 * back: data, a short read, or an exception raised while reading. The read function runs on a
 * reader of its own, so the counter it shares with the test is atomic. Chunks are taken with
 * Next() in order, and Finish() comes after the last one.
 */
#include "images/image_read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace drovask {
namespace {

// A source of numbered chunks: byte 0 of chunk i is i; shortAt and throwAt pick
// the chunk that comes up short or raises.
struct Source {
    int64_t shortAt = -1;
    int64_t throwAt = -1;
    std::atomic<int64_t> reads{0};
    // The function captures this, so the Source must outlive the reader; the tests declare it
    // first.
    ImageReadAhead::ReadFunction Function() {
        return [this](uint8_t* buffer, int64_t count, int& error) -> int64_t {
            // Counted before the throw, so a failing read is included in reads.
            const int64_t index = reads++;
            if (index == throwAt)
                throw std::runtime_error("damaged");
            buffer[0] = static_cast<uint8_t>(index);
            if (index == shortAt) {
                error = 5;
                return count / 2;
            }
            return count;
        };
    }
};

TEST(ImageReadAheadTest, ChunksComeInOrderAndInTheirSizes) {
    Source source;
    bool ended = false;
    // Ten full chunks and one of 100 bytes: eleven reads through three buffers, which must be
    // reused.
    ImageReadAhead ahead(
        source.Function(), [&] { ended = true; }, 10 * 4096 + 100, 4096, 3);
    for (int i = 0; i < 11; ++i) {
        const auto chunk = ahead.Next();
        EXPECT_EQ(chunk.length, i < 10 ? 4096 : 100);
        EXPECT_EQ(chunk.data[0], i);
    }
    ahead.Finish();
    EXPECT_TRUE(ended);
    EXPECT_EQ(source.reads, 11);
}

TEST(ImageReadAheadTest, ShortReadIsTheLastRead) {
    Source source;
    source.shortAt = 4;
    bool ended = false;
    ImageReadAhead ahead(
        source.Function(), [&] { ended = true; }, 100 * 4096, 4096, 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ahead.Next().length, 4096);
    const auto shortChunk = ahead.Next();
    EXPECT_EQ(shortChunk.length, 2048);
    EXPECT_EQ(shortChunk.error, 5);
    ahead.Finish();
    EXPECT_FALSE(ended) << "the end check belongs to a complete image only";
    // Chunks 0 to 4 were read; the other 95 were never asked for.
    EXPECT_EQ(source.reads, 5);
}

TEST(ImageReadAheadTest, ErrorsReachTheConsumerAtTheirChunk) {
    Source source;
    source.throwAt = 2;
    ImageReadAhead ahead(
        source.Function(), [] {}, 10 * 4096, 4096, 4);
    EXPECT_EQ(ahead.Next().data[0], 0);
    EXPECT_EQ(ahead.Next().data[0], 1);
    // The reader may hit chunk 2 early, yet chunks 0 and 1 must still arrive first.
    EXPECT_THROW(ahead.Next(), std::runtime_error);

    Source whole;
    ImageReadAhead checked(
        whole.Function(), [] { throw std::runtime_error("check value"); }, 4096, 4096);
    checked.Next();
    EXPECT_THROW(checked.Finish(), std::runtime_error);
}

TEST(ImageReadAheadTest, ReadsNoFurtherAheadThanItsBuffers) {
    Source source;
    {
        ImageReadAhead ahead(
            source.Function(), [] {}, 1000 * 4096, 4096, 3);
        ahead.Next();
        // Give the reader time to fill every free buffer, then leave early.
        for (int i = 0; i < 100 && source.reads < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A reader that goes too far gets time to show a fourth read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(source.reads, 3) << "one chunk in use and two ahead";
}

}  // namespace
}  // namespace drovask
