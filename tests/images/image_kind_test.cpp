/*
 * Checks how the kind of an image is told from its name and from its content, and which name a
 * saved image gets. The name tests work on plain strings, while the content test creates files in
 * a temporary directory. For an existing file the header decides and the extension has no say.
 */
#include "images/image_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "images/zim_format.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

TEST(ImageKindTest, ZimExtensionMeansCompressed) {
    // Only the end of the last path component counts, in upper or lower case. A directory called
    // images.zim or a file called just zim does not make an image compressed.
    const std::pair<const char*, bool> cases[] = {
        {"/images/stick.zim", true},
        {"stick.ZIM", true},
        {"a.b.Zim", true},
        {"/images/stick.img", false},
        {"/images/stick", false},
        {"/images/zim", false},
        {"/images.zim/stick", false},
        {"/images/stick.zim.img", false},
        {"", false},
    };
    for (auto [name, compressed] : cases)
        EXPECT_EQ(IsCompressedImageName(name), compressed) << name;
}

TEST(ImageKindTest, SavedImageCarriesTheExtensionOfItsKind) {
    struct Case {
        const char* name;
        bool compressed;
        const char* saved;
    } cases[] = {
        {"img1", true, "img1.zim"},
        {"img1", false, "img1.img"},
        {"a/b.ZIM", true, "a/b.ZIM"},
        {"a/b.Img", false, "a/b.Img"},
        {"b.img", true, "b.img.zim"},
        {"b.zim", false, "b.zim.img"},
        {"backup.tar", true, "backup.tar.zim"},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SavedImageName(c.name, c.compressed), c.saved) << c.name << " " << c.compressed;
    EXPECT_TRUE(HasImageExtension("x.IMG"));
    EXPECT_TRUE(HasImageExtension("x.zim"));
    EXPECT_FALSE(HasImageExtension("x.img.bak"));
    EXPECT_FALSE(HasImageExtension("img"));
}

TEST(ImageKindTest, ContentDecidesCompressedOrRaw) {
    testing::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream closes with this statement, so the content is on file before the
        // path is returned.
        std::ofstream(dir.File(name), std::ios::binary) << bytes;
        return dir.File(name);
    };
    const auto header = EncodeZimHeader(4096);
    // Built from iterators, because the header contains zero bytes that would end a C string.
    const std::string valid(header.begin(), header.end());
    std::string badVersion = valid;
    badVersion[5] = 0x02;  // major version 2
    // Bytes 6 to 13 hold the image size, and a header that gives zero there is not accepted, so
    // the file counts as raw.
    std::string zeroSize = valid;
    for (int i = 6; i < 14; ++i)
        zeroSize[i] = 0;
    struct Case {
        const char* name;
        std::string bytes;
        TImageContent content;
    } cases[] = {
        {"named.img", valid + "stream", TImageContent::Compressed},
        {"header-only.bin", valid, TImageContent::Compressed},
        {"raw.zim", std::string(4096, '\0'), TImageContent::Raw},
        {"short.zim", "ZIM!", TImageContent::Raw},
        {"empty.zim", "", TImageContent::Raw},
        {"version.zim", badVersion + "stream", TImageContent::Raw},
        {"size.zim", zeroSize + "stream", TImageContent::Raw},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageFileContent(write(c.name, c.bytes)), c.content) << c.name;
    EXPECT_EQ(ImageFileContent(dir.File("missing.zim")), TImageContent::Unreadable);
    EXPECT_EQ(ImageFileContent(dir.Path()), TImageContent::Unreadable);
    // Opening a FIFO for reading normally blocks until a writer comes, so the kind of file has to
    // be dealt with first.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ImageFileContent(dir.File("fifo")), TImageContent::Unreadable) << "or it hangs";
    // What is there but is no file keeps its name: the save refuses it or writes to it.
    EXPECT_EQ(SavedImageName(dir.File("fifo"), true), dir.File("fifo"));
    EXPECT_EQ(SavedImageName(dir.Path(), false), dir.Path());
    EXPECT_EQ(SavedImageName("/dev/null", false), "/dev/null");
}

}  // namespace
}  // namespace drovask
