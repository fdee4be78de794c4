/*
 * Checks that the zlib streams made by the single-threaded and the parallel writer inflate back to
 * the data they were given. A writer is fed in one or more pieces and then finished, and only
 * after that is its output looked at, either collected through a sink into a vector or read back
 * from a file. The last test writes to a device that is always full and expects the failure to
 * arrive as an exception with the system's error code.
 */
#include "images/compressed_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "images/image_file.h"
#include "images/parallel_deflate.h"
#include "images/zim_format.h"
#include "tests/images/zlib_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

TEST(ZlibDeflateWriterTest, OneStreamAtLevelNineInWholeFileBuffers) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{700000}}) {
        const auto data = testing::RandomContent(size);
        std::vector<uint8_t> stream;
        std::vector<std::size_t> calls;
        ZlibDeflateWriter writer([&](const uint8_t* bytes, std::size_t count) {
            stream.insert(stream.end(), bytes, bytes + count);
            calls.push_back(count);
        });
        // Size 0 makes no Write call, so Finish alone must produce a valid empty stream. 700000
        // bytes go in as 23 writes of 30000 and one of 10000.
        for (std::size_t done = 0; done < size; done += 30000)
            writer.Write(data.data() + done, std::min<std::size_t>(30000, size - done));
        writer.Finish();
        ASSERT_GE(stream.size(), 2u);
        EXPECT_EQ(stream[0], 0x78);
        // The top two bits of this byte give zlib's compression class, here 3, which levels 7 to 9
        // share. The two header bytes together must be a multiple of 31: 0x78DA = 30938 = 31 *
        // 998.
        EXPECT_EQ(stream[1], 0xDA) << "not the header of a level-9 stream";
        EXPECT_TRUE(testing::InflateWhole(stream) == data) << size;
        // The last call may carry a shorter remainder, so it is left out. With i + 1 on the left
        // an empty list gives no rounds, where size() - 1 would wrap round.
        for (std::size_t i = 0; i + 1 < calls.size(); ++i)
            EXPECT_EQ(calls[i], kZimFileBuffer);
    }
}

TEST(CompressedWriterTest, SingleAndParallelInflateToTheSameBytes) {
    const auto data = testing::MixedContent(2500000);
    testing::TempDir dir;
    std::vector<uint8_t> first;
    for (unsigned threads : {1u, 2u, 7u}) {
        std::string name = "t";
        name += std::to_string(threads);
        const std::string path = dir.File(name);
        {
            ImageFile file = ImageFile::Create(path);
            auto writer = OpenCompressedWriter(file, threads);
            for (std::size_t done = 0; done < data.size(); done += 1048576)
                writer->Write(data.data() + done,
                              std::min<std::size_t>(1048576, data.size() - done));
            // The stream ends with a checksum over all the data, so it is complete only after
            // Finish; closing the file has to come later.
            writer->Finish();
            ASSERT_TRUE(file.SyncAndClose());
        }
        const std::string text = testing::ReadWholeFile(path);
        const std::vector<uint8_t> stream(text.begin(), text.end());
        const auto inflated = testing::InflateWhole(stream);
        ASSERT_TRUE(inflated.has_value()) << threads << " threads";
        EXPECT_TRUE(*inflated == data) << threads << " threads";
    }
}

// Every level makes one standard stream whose header is the one zlib itself writes for
// that level, on one core and on several; a faster level makes a larger stream.
TEST(CompressedWriterTest, EveryLevelMakesTheStreamZlibWouldStart) {
    const auto data = testing::MixedContent(1500000, 3);
    for (unsigned threads : {1u, 4u}) {
        std::size_t levelNineSize = 0;
        // The order matters: 9 comes first so that levelNineSize is set before level 1 is compared
        // with it. 0 and 10 are out of range and must give the header of 9; the size they reach is
        // not recorded, as levelNineSize is then no longer 0.
        for (int level : {9, 6, 2, 1, 0, 10}) {
            std::vector<uint8_t> stream;
            const ByteSink sink = [&](const uint8_t* bytes, std::size_t count) {
                stream.insert(stream.end(), bytes, bytes + count);
            };
            std::unique_ptr<CompressedWriter> writer;
            if (threads > 1)
                writer = std::make_unique<ParallelDeflater>(
                    sink, threads, ParallelDeflater::kDefaultBlockSize, level);
            else
                writer = std::make_unique<ZlibDeflateWriter>(sink, level);
            writer->Write(data.data(), data.size());
            writer->Finish();

            // zlib's own header for this level (out of range: the default, 9).
            const int used = level >= 1 && level <= 9 ? level : 9;
            // The header depends on the level and not on the data, so one compressed byte is
            // enough for a reference. compress2 takes bound as the room available and returns the
            // length used in it.
            uLongf bound = compressBound(1);
            std::vector<uint8_t> reference(bound);
            const uint8_t one = 0;
            ASSERT_EQ(compress2(reference.data(), &bound, &one, 1, used), Z_OK);
            ASSERT_GE(stream.size(), 2u);
            EXPECT_EQ(stream[0], reference[0]) << "level " << level << ", " << threads;
            EXPECT_EQ(stream[1], reference[1]) << "level " << level << ", " << threads;
            EXPECT_TRUE(testing::InflateWhole(stream) == data)
                << "level " << level << ", " << threads << " threads";
            if (used == 9 && levelNineSize == 0)
                levelNineSize = stream.size();
            if (level == 1) {
                EXPECT_GT(stream.size(), levelNineSize) << threads << " threads";
            }
        }
    }
}

TEST(CompressedWriterTest, FullDiskRaisesTheSystemError) {
    for (unsigned threads : {1u, 4u}) {
        ImageFile file = ImageFile::Create("/dev/full");
        // Random bytes hardly shrink, so about 1 MiB has to reach the device. Create stands
        // outside the try block, so that an error from opening cannot pass for the expected one.
        const auto data = testing::RandomContent(1 << 20);
        try {
            auto writer = OpenCompressedWriter(file, threads);
            writer->Write(data.data(), data.size());
            writer->Finish();
            ADD_FAILURE() << threads << " threads: no error on a full disk";
        } catch (const EImageFileError& error) {
            EXPECT_EQ(error.Code(), ENOSPC);
        }
    }
}

}  // namespace
}  // namespace drovask
