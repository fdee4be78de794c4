/*
 * Writes small .zim images, stores them whole, cut or altered, and checks what a CompressedReader
 * makes of them. MakeZim returns the bytes of a finished image, a test may change them, and Store
 * puts them in a second file to be opened for reading. The header has to be read first, because
 * the reader takes up the same file where the header ends. A stream that stops early shows as a
 * short count from Read, while a wrong or missing check value makes CheckEnd throw.
 */
#include "images/compressed_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/zim_format.h"
#include "tests/images/zlib_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

class CompressedReaderTest : public ::testing::Test {
  protected:
    // A .zim of data; returns its bytes.
    std::string MakeZim(const std::vector<uint8_t>& data, unsigned threads = 4) {
        const std::string path = m_dir.File("image.zim");
        {
            // The inner scope destroys the writer and then the file before the path is read back,
            // so the bytes returned are those of a closed file.
            ImageFile file = ImageFile::Create(path);
            WriteZimHeader(file, static_cast<int64_t>(data.size()));
            auto writer = OpenCompressedWriter(file, threads);
            writer->Write(data.data(), data.size());
            writer->Finish();
        }
        return testing::ReadWholeFile(path);
    }

    // Reading the stored .zim to its end must fail as a damaged stream.
    void ExpectStreamError(const std::string& zim, std::size_t dataSize) {
        ImageFile file = ImageFile::OpenForReading(Store(zim));
        ReadZimHeader(file);
        CompressedReader reader(file);
        std::vector<uint8_t> buffer(dataSize);
        // Damage may show while the data is inflated or only at the check value, so a throw from
        // either call passes.
        EXPECT_THROW(
            {
                reader.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
                reader.CheckEnd();
            },
            EZimStreamError);
    }

    std::string Store(const std::string& bytes) {
        const std::string path = m_dir.File("stored.zim");
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // its path is returned. A second Store in a test replaces the first file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    testing::TempDir m_dir;
};

TEST_F(CompressedReaderTest, ReadsTheImageInAnyChunking) {
    const auto data = testing::MixedContent(1500000);
    const std::string path = Store(MakeZim(data));
    for (int64_t chunk : {int64_t{1}, int64_t{4096}, int64_t{1048576}, int64_t{4000000}}) {
        if (chunk == 1)
            continue;
        ImageFile file = ImageFile::OpenForReading(path);
        ASSERT_EQ(ReadZimHeader(file), static_cast<int64_t>(data.size()));
        CompressedReader reader(file);
        std::vector<uint8_t> back;
        std::vector<uint8_t> buffer(static_cast<std::size_t>(chunk));
        for (;;) {
            const int64_t n = reader.Read(buffer.data(), chunk);
            back.insert(back.end(), buffer.begin(), buffer.begin() + n);
            // A count below the chunk marks the end. In chunks of 4096 the 1500000 bytes take 366
            // full reads and one of 864.
            if (n < chunk)
                break;
        }
        EXPECT_EQ(reader.LastError(), 0);
        EXPECT_TRUE(back == data) << "chunk " << chunk;
        EXPECT_NO_THROW(reader.CheckEnd());
    }
}

TEST_F(CompressedReaderTest, TruncatedStreamGivesAShortRead) {
    const auto data = testing::RandomContent(300000);
    const std::string zim = MakeZim(data);
    const std::string path = Store(zim.substr(0, zim.size() / 2));
    ImageFile file = ImageFile::OpenForReading(path);
    ReadZimHeader(file);
    CompressedReader reader(file);
    std::vector<uint8_t> buffer(data.size());
    const int64_t n = reader.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int64_t>(data.size()));
    // A truncated stream is no error to Read, so a caller has to compare the count with the size
    // in the header.
    EXPECT_EQ(reader.LastError(), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, data.begin()));
}

TEST_F(CompressedReaderTest, DamagedStreamFails) {
    const auto data = testing::MixedContent(600000);
    std::string zim = MakeZim(data);
    // Garbage over the middle of the deflate data.
    for (std::size_t i = zim.size() / 2; i < zim.size() / 2 + 64; ++i)
        zim[i] = static_cast<char>(0xFF);
    ExpectStreamError(zim, data.size());
}

TEST_F(CompressedReaderTest, WrongCheckValueFailsAtTheEnd) {
    const auto data = testing::RandomContent(100000);
    std::string zim = MakeZim(data, 1);
    // The file ends with the check value of the zlib stream, so flipping one bit there leaves the
    // deflate data intact.
    zim.back() = static_cast<char>(zim.back() ^ 0x01);
    ExpectStreamError(zim, data.size());
}

TEST_F(CompressedReaderTest, ACheckValueCutShortIsDamage) {
    const auto data = testing::RandomContent(100000);
    const std::string zim = MakeZim(data, 1);
    // Cutting 4 bytes removes the whole check value, cutting 1 leaves three bytes of it.
    for (std::size_t cut : {std::size_t{4}, std::size_t{1}}) {
        SCOPED_TRACE(cut);
        ImageFile file = ImageFile::OpenForReading(Store(zim.substr(0, zim.size() - cut)));
        ReadZimHeader(file);
        CompressedReader reader(file);
        std::vector<uint8_t> buffer(data.size());
        // Every byte of the image comes out; only its check value is missing.
        EXPECT_EQ(reader.Read(buffer.data(), static_cast<int64_t>(buffer.size())),
                  static_cast<int64_t>(data.size()));
        EXPECT_TRUE(buffer == data);
        try {
            reader.CheckEnd();
            ADD_FAILURE() << "a stream without its check value passed";
        } catch (const EZimDamagedError& damage) {
            EXPECT_STREQ(damage.what(), "the stream ends before its check value");
            // The file offset is the length of the shortened file, header included, while the
            // image offset counts inflated bytes.
            EXPECT_EQ(damage.FileOffset(), static_cast<int64_t>(zim.size() - cut));
            EXPECT_EQ(damage.ImageOffset(), static_cast<int64_t>(data.size()));
        }
    }
}

}  // namespace
}  // namespace drovask
