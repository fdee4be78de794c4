/*
 * Checks the 14-byte ZIM header, first as bytes in memory through EncodeZimHeader and
 * ParseZimHeader, then in files through WriteZimHeader and ReadZimHeader. The in-memory functions
 * work on a buffer and its length, and parsing reports a bad header by returning false. The file
 * functions move the file position past the header and raise EZimHeaderError on failure.
 */
#include "images/zim_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "images/image_file.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// Takes int values, so characters and numbers can be mixed in one list; each is reduced to its low
// byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool passes;
    // The size expected in the header after parsing, also for cases that are refused.
    int64_t size;
};

// Joins four signature bytes and two version bytes with eight size bytes to the full 14.
std::vector<uint8_t> Header(std::vector<uint8_t> signatureAndVersion, std::vector<uint8_t> size) {
    signatureAndVersion.insert(signatureAndVersion.end(), size.begin(), size.end());
    return signatureAndVersion;
}

// Low byte first: 00h 10h is 1000h, or 4096.
const std::vector<uint8_t> kSize4096 = Bytes({0x00, 0x10, 0, 0, 0, 0, 0, 0});

TEST(ZimHeaderTest, ChecksInItsOrder) {
    // Version bytes are also low first, so {0xFF, 0x01} is 01FFh. The cases put the limit between
    // 01FFh, which passes, and 0200h, which doesn't. The negative size has the bytes of
    // 8000000000000001h, which is INT64_MIN + 1.
    const HeaderCase cases[] = {
        {"version 0101h", Header(Bytes({'Z', 'I', 'M', '!', 0x01, 0x01}), kSize4096), true, 4096},
        {"version 0100h", Header(Bytes({'Z', 'I', 'M', '!', 0x00, 0x01}), kSize4096), true, 4096},
        {"version 01FFh", Header(Bytes({'Z', 'I', 'M', '!', 0xFF, 0x01}), kSize4096), true, 4096},
        {"version 0001h", Header(Bytes({'Z', 'I', 'M', '!', 0x01, 0x00}), kSize4096), true, 4096},
        {"version 0200h", Header(Bytes({'Z', 'I', 'M', '!', 0x00, 0x02}), kSize4096), false, 4096},
        {"lower-case signature", Header(Bytes({'z', 'i', 'm', '!', 0x01, 0x01}), kSize4096), false,
         4096},
        {"size 0", Header(Bytes({'Z', 'I', 'M', '!', 0x01, 0x01}), Bytes({0, 0, 0, 0, 0, 0, 0, 0})),
         false, 0},
        {"negative size",
         Header(Bytes({'Z', 'I', 'M', '!', 0x01, 0x01}), Bytes({1, 0, 0, 0, 0, 0, 0, 0x80})), false,
         INT64_MIN + 1},
        {"size 1", Header(Bytes({'Z', 'I', 'M', '!', 0x01, 0x01}), Bytes({1, 0, 0, 0, 0, 0, 0, 0})),
         true, 1},
        {"largest size",
         Header(Bytes({'Z', 'I', 'M', '!', 0x01, 0x01}),
                Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})),
         true, INT64_MAX},
    };
    for (const HeaderCase& c : cases) {
        TZimHeader header;
        EXPECT_EQ(ParseZimHeader(c.bytes.data(), c.bytes.size(), header), c.passes) << c.name;
        // Checked for refused headers too: the size has to be filled in even when the function
        // returns false.
        EXPECT_EQ(header.Size, c.size) << c.name;
    }
}

TEST(ZimHeaderTest, ShortHeaderFails) {
    const auto whole = EncodeZimHeader(4096);
    for (std::size_t length = 0; length < kZimHeaderSize; ++length) {
        TZimHeader header;
        // The buffer holds a whole valid header each time, so only the length passed, 0 to 13, can
        // make the parse fail.
        EXPECT_FALSE(ParseZimHeader(whole.data(), length, header)) << length << " bytes";
    }
}

TEST(ZimHeaderTest, EncodesPackedLittleEndian) {
    // Every byte of this size is different, so a wrong byte order or a gap between the fields
    // would show. The version 0101h reads the same both ways and can't show its order.
    const auto bytes = EncodeZimHeader(0x0102030405060708);
    const std::vector<uint8_t> expected = {0x5A, 0x49, 0x4D, 0x21, 0x01, 0x01, 0x08,
                                           0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    TZimHeader header;
    ASSERT_TRUE(ParseZimHeader(bytes.data(), bytes.size(), header));
    EXPECT_EQ(header.Version, 0x0101);
    EXPECT_EQ(header.Size, 0x0102030405060708);
}

TEST(ZimHeaderTest, FileRoundTripLeavesTheFileAtTheStream) {
    testing::TempDir dir;
    const std::string path = dir.File("a.zim");
    {
        // The scope closes the file before it is opened again for reading.
        ImageFile file = ImageFile::Create(path);
        WriteZimHeader(file, 123456789);
        const uint8_t tail = 0xAB;
        ASSERT_EQ(file.Write(&tail, 1), 1);
    }
    ImageFile file = ImageFile::OpenForReading(path);
    EXPECT_EQ(ReadZimHeader(file), 123456789);
    // The byte written right after the header must be the next one read, so reading the header
    // consumes exactly its 14 bytes.
    uint8_t next = 0;
    ASSERT_EQ(file.Read(&next, 1), 1);
    EXPECT_EQ(next, 0xAB);
}

TEST(ZimHeaderTest, FileFailuresRaiseTheHeaderError) {
    testing::TempDir dir;
    const auto header = EncodeZimHeader(10);
    // The first two contents are too short, by one byte and by all of them. The third is long
    // enough but doesn't start with the signature.
    const struct {
        const char* name;
        std::vector<uint8_t> content;
    } cases[] = {
        {"13 bytes", std::vector<uint8_t>(header.begin(), header.end() - 1)},
        {"empty file", {}},
        {"raw image", std::vector<uint8_t>(512, 0xF6)},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("bad.zim");
        {
            ImageFile file = ImageFile::Create(path);
            file.Write(c.content.data(), static_cast<int64_t>(c.content.size()));
        }
        ImageFile file = ImageFile::OpenForReading(path);
        // Written as try and catch rather than EXPECT_THROW, because the text of the error is
        // checked as well.
        try {
            ReadZimHeader(file);
            ADD_FAILURE() << c.name << " passed the header check";
        } catch (const EZimHeaderError& error) {
            EXPECT_STREQ(error.what(), "ZIM header read error") << c.name;
        }
    }
}

TEST(ZimHeaderTest, WriteToAFullDeviceFails) {
    // Linux lets /dev/full be opened but fails writes to it with ENOSPC, so the error arises in
    // WriteZimHeader and not in Create.
    ImageFile file = ImageFile::Create("/dev/full");
    EXPECT_THROW(WriteZimHeader(file, 1), EZimHeaderError);
}

}  // namespace
}  // namespace drovask
