/*
 * Checks how ReadAhead hands chunks from its reader thread to a consumer that calls Next for each
 * chunk and Finish at the end. The tests count reads on the source side to see how far the reader
 * ran, and compare that with what the consumer received. One group feeds it from a function that
 * numbers its chunks, the other from a target in memory with a caller's buffer. Sources, counters
 * and buffers are declared before the reader that uses them, so they are destroyed after it.
 */
#include "engine/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/clock.h"
#include "platform/aligned_buffer.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::MemoryTarget;

// Waits a while for the reader to read as far as it may, then reads the count.
template <typename Count>
int64_t SettledCount(const Count& count) {
    // The callers want to show that the count has stopped growing, and there is no event to wait
    // for in that case, so a fixed pause has to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return count();
}

// A stream of numbered chunks: byte 0 of chunk i is i; shortAt and throwAt pick the
// chunk that comes up short or raises.
struct Source {
    int64_t shortAt = -1;
    int64_t throwAt = -1;
    // Atomic because the reader thread counts while the test thread looks at the value.
    std::atomic<int64_t> reads{0};
    ReadAhead::ReadFunction Function() {
        return [this](uint8_t* buffer, int64_t, int64_t count, int& error) -> int64_t {
            // The number comes from the count of calls and not from the offset, so it equals the
            // chunk index as long as chunks are read once and in order. A read that throws has
            // been counted too.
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

TEST(ReadAheadStream, ChunksComeInOrderAndInTheirSizes) {
    SteadyClock clock;
    Source source;
    bool ended = false;
    ReadAhead ahead(
        source.Function(), [&] { ended = true; }, 10 * 4096 + 100, 4096, clock, 3);
    for (int i = 0; i < 11; ++i) {
        const TReadChunk chunk = ahead.Next();
        EXPECT_EQ(chunk.offset, i * 4096);
        EXPECT_EQ(chunk.length, i < 10 ? 4096 : 100);
        EXPECT_TRUE(chunk.Whole());
        EXPECT_EQ(chunk.data[0], i);
    }
    ahead.Finish();
    EXPECT_TRUE(ended);
    EXPECT_EQ(source.reads, 11);
}

TEST(ReadAheadStream, AShortReadIsTheLastUnlessTheNextChunkIsAskedFor) {
    SteadyClock clock;
    Source source;
    source.shortAt = 4;
    bool ended = false;
    ReadAhead ahead(
        source.Function(), [&] { ended = true; }, 100 * 4096, 4096, clock, 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ahead.Next().got, 4096);
    const TReadChunk shortChunk = ahead.Next();
    EXPECT_EQ(shortChunk.got, 2048);
    EXPECT_FALSE(shortChunk.Whole());
    EXPECT_EQ(shortChunk.error, 5);
    // Chunks 0 to 4 were read, and Finish neither reads on after the short one nor calls the end
    // function.
    ahead.Finish();
    EXPECT_FALSE(ended) << "the end check belongs to a complete image only";
    EXPECT_EQ(SettledCount([&] { return source.reads.load(); }), 5);
}

TEST(ReadAheadStream, ErrorsReachTheConsumerAtTheirChunk) {
    SteadyClock clock;
    Source source;
    source.throwAt = 2;
    // With four buffers the reader may meet the error at chunk 2 while the consumer is still at
    // chunk 0. The exception is held back until the third Next, and chunks 0 and 1 arrive
    // undamaged.
    ReadAhead ahead(
        source.Function(), [] {}, 10 * 4096, 4096, clock, 4);
    EXPECT_EQ(ahead.Next().data[0], 0);
    EXPECT_EQ(ahead.Next().data[0], 1);
    EXPECT_THROW(ahead.Next(), std::runtime_error);

    Source whole;
    ReadAhead checked(
        whole.Function(), [] { throw std::runtime_error("check value"); }, 4096, 4096, clock, 2);
    checked.Next();
    // An exception from the end function comes out of Finish; the Next before it delivers its
    // chunk normally.
    EXPECT_THROW(checked.Finish(), std::runtime_error);
}

TEST(ReadAheadStream, ReadsNoFurtherAheadThanItsBuffers) {
    SteadyClock clock;
    Source source;
    {
        ReadAhead ahead(
            source.Function(), [] {}, 1000 * 4096, 4096, clock, 3);
        ahead.Next();
        // Give the reader time to fill every free buffer, then leave early.
        for (int i = 0; i < 100 && source.reads < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(SettledCount([&] { return source.reads.load(); }), 3)
            << "one chunk in use and two ahead";
    }
    // Leaving the block destroys the reader with most of its 1000 chunks unread. That must neither
    // hang nor start another read.
    EXPECT_EQ(source.reads, 3);
}

// A target is read slots - 1 chunks ahead, at each chunk's offset; past a failed read
// only when the consumer asks for the next chunk, however many buffers are free.
class ReadAheadTarget : public ::testing::TestWithParam<int> {};

TEST_P(ReadAheadTarget, ReadsAsFarAheadAsItsBuffersAndPastAFailureOnlyOnRequest) {
    const int slots = GetParam();
    const int ahead = slots - 1;
    SteadyClock clock;
    // With 4 slots, ahead is 3, chunk 5 fails and the target has 12 chunks. For 8 slots it has 20,
    // so chunk numbers fit in a byte.
    const int failing = ahead + 2;  // a chunk the reader reaches while running ahead
    MemoryTarget target((failing + 2 + ahead + 2) * 4096);  // room to read ahead after it
    for (std::size_t i = 0; i < target.Data().size(); ++i)
        target.Data()[i] = static_cast<uint8_t>(i / 4096);
    // A single bad byte makes the read of its whole chunk fail.
    target.FailReads({failing * 4096 + 10, failing * 4096 + 11});
    std::atomic<int> reads{0};  // counted in the reader thread
    target.onTransfer = [&reads](int64_t, int64_t) { ++reads; };
    AlignedBuffer buffer(static_cast<std::size_t>(slots) * 4096);
    ReadAhead reader(target, target.Size(), 4096, buffer.data(), clock, slots);

    const TReadChunk first = reader.Next();
    EXPECT_TRUE(first.Whole());
    EXPECT_EQ(first.data[0], 0);
    EXPECT_GE(first.elapsedUs, 1u);
    EXPECT_EQ(SettledCount([&] { return reads.load(); }), 1 + ahead)
        << "the chunk in use and one in each other buffer";
    EXPECT_EQ(first.data[0], 0) << "the chunk in use is not read over";

    for (int i = 1; i < failing; ++i) {
        const TReadChunk chunk = reader.Next();
        EXPECT_TRUE(chunk.Whole());
        EXPECT_EQ(chunk.offset, i * 4096);
        EXPECT_EQ(chunk.data[0], i);
    }
    // With 4 slots and chunk 4 in use, chunks 5 to 7 would have buffers, but reading ends at the
    // failed chunk 5: six reads.
    EXPECT_EQ(SettledCount([&] { return reads.load(); }), failing + 1)
        << "the reader stops at the failed chunk although buffers are free";
    const TReadChunk failed = reader.Next();
    EXPECT_EQ(failed.offset, failing * 4096);
    EXPECT_EQ(failed.got, -1);
    EXPECT_EQ(failed.error, EIO);
    EXPECT_EQ(SettledCount([&] { return reads.load(); }), failing + 1)
        << "nothing is read past a failed chunk before the next one is asked for";

    const TReadChunk after = reader.Next();
    EXPECT_TRUE(after.Whole());
    EXPECT_EQ(after.offset, (failing + 1) * 4096);
    EXPECT_EQ(after.data[0], failing + 1);
    // Asking for the next chunk starts the reader again with its full lead: 5 + 2 + 3 = 10 reads
    // for 4 slots. That is short of the 12 chunks, so the buffers set the limit and not the end of
    // the target.
    EXPECT_EQ(SettledCount([&] { return reads.load(); }), failing + 2 + ahead);
}

INSTANTIATE_TEST_SUITE_P(Slots, ReadAheadTarget, ::testing::Values(2, 4, 8));

}  // namespace
}  // namespace drovask
