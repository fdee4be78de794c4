#include "platform/linux/sysfs.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "platform/text_trim.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// One idea of a blank for every layer: control characters, the space and DEL, never a
// byte of a UTF-8 sequence.
TEST(TrimBlanks, RemovesBlanksOfEveryKindAtTheEndsOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"  SanDisk  ", "SanDisk"},
        {"\t8:16\n", "8:16"},
        {"\r\n value with  inner  blanks \r\n", "value with  inner  blanks"},
        {"\x7f/dev/sdb\x01", "/dev/sdb"},
        {" \xC2\xA0kept\xC2\xA0 ", "\xC2\xA0kept\xC2\xA0"},  // a no-break space is no blank here
        {" \t\r\n ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimBlanks(c.text), c.trimmed) << ::testing::PrintToString(c.text);
}

TEST(Sysfs, TheFolderOfADeviceNumberAndItsAttributes) {
    EXPECT_EQ(SysBlockFolder(makedev(8, 16)), "/sys/dev/block/8:16");
    EXPECT_EQ(SysBlockFolder(makedev(259, 3), "/tmp/root"), "/tmp/root/dev/block/259:3");

    testing::TempDir dir;
    std::ofstream(dir.File("model")) << "Cruzer Blade    \n";
    std::ofstream(dir.File("backing_file")) << "/srv/images/disk one.img \nsecond line\n";
    std::ofstream(dir.File("empty")) << "";
    EXPECT_EQ(ReadSysfsAttribute(dir.File("model")), "Cruzer Blade");
    // A name is taken as it stands: a blank at its end belongs to it.
    EXPECT_EQ(ReadSysfsLine(dir.File("backing_file")), "/srv/images/disk one.img ");
    // A file's name is the whole attribute: it may hold a line end of its own.
    EXPECT_EQ(ReadSysfsName(dir.File("backing_file")), "/srv/images/disk one.img \nsecond line");
    std::ofstream(dir.File("ended")) << "/srv/a.img\n\n";
    EXPECT_EQ(ReadSysfsName(dir.File("ended")), "/srv/a.img\n");
    EXPECT_EQ(ReadSysfsName(dir.File("missing")), "");
    EXPECT_EQ(ReadSysfsAttribute(dir.File("empty")), "");
    EXPECT_EQ(ReadSysfsLine(dir.File("missing")), "");
}

}  // namespace
}  // namespace drovask
