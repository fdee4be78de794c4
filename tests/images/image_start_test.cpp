/*
 * Checks what ReadImageStart returns for the first 512 bytes of raw and compressed images,
 * including short, cut and missing ones. The fixture writes each image into a temporary directory
 * that lives as long as the test, and a table pairs each path with the expected bytes or with no
 * value.
 */
#include "images/image_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/zim_format.h"
#include "tests/images/zlib_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

class ImageStartTest : public ::testing::Test {
  protected:
    std::string Raw(const char* name, const std::vector<uint8_t>& data) {
        const std::string path = dir.File(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }
    // A .zim of data; cut: the file is cut to this many bytes (0: whole).
    std::string Zim(const char* name, const std::vector<uint8_t>& data, std::size_t cut = 0) {
        const std::string path = dir.File(name);
        {
            // The inner scope destroys the writer and then the file, so resize_file below cuts a
            // finished image.
            ImageFile file = ImageFile::Create(path);
            WriteZimHeader(file, static_cast<int64_t>(data.size()));
            auto writer = OpenCompressedWriter(file, 2);
            writer->Write(data.data(), data.size());
            writer->Finish();
        }
        if (cut)
            std::filesystem::resize_file(path, cut);
        return path;
    }

    testing::TempDir dir;
};

TEST_F(ImageStartTest, GivesTheFirstBytesOfARawOrACompressedImage) {
    const auto data = testing::RandomContent(4096);
    const std::vector<uint8_t> first512(data.begin(), data.begin() + 512);
    const std::vector<uint8_t> short100(data.begin(), data.begin() + 100);
    // The images are made while the table is built and share one directory, so their file names
    // must differ. The cut at 40 leaves 14 header bytes and 26 of the stream, far too few for 512
    // random bytes.
    const struct {
        const char* name;
        std::string path;
        bool compressed;
        std::optional<std::vector<uint8_t>> expected;
    } cases[] = {
        {"raw image", Raw("a.img", data), false, first512},
        {"raw image shorter than asked", Raw("b.img", short100), false, short100},
        {"compressed image", Zim("a.zim", data), true, first512},
        {"compressed image shorter than asked", Zim("b.zim", short100), true, short100},
        {"compressed stream cut before the start ends", Zim("c.zim", data, 40), true, std::nullopt},
        {"raw bytes read as a compressed image", Raw("c.img", data), true, std::nullopt},
        {"no such file", dir.File("missing.img"), false, std::nullopt},
        {"a folder", dir.Path(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Optionals are compared, so an empty vector does not pass for nullopt: a short image is a
        // success with fewer bytes, a broken or missing one gives no value.
        EXPECT_EQ(ReadImageStart(c.path, c.compressed, 512), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace drovask
