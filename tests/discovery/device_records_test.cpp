/*
 * Checks the one-line texts built for volumes, disks and probed disks against exact expected
 * strings. Records are filled in by hand, so no real device is read. The texts depend on two
 * process-wide settings, the number separators and the text lookup, which the fixture sets or
 * clears around each test so that results depend on neither the machine's locale nor test order.
 */
#include "discovery/device_records.h"

#include <gtest/gtest.h>

#include "text/format_settings.h"
#include "text/translate.h"

namespace drovask {
namespace {

// The 64-bit type matters: 3819 * kMB is 4,004,511,744, more than a 32-bit int holds.
constexpr int64_t kMB = 1048576;

class DeviceTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the next call, or TearDown would put back the test's own separators.
        m_saved = FormatSettings();
        SetFormatSettings({".", ",", ":"});
    }
    void TearDown() override {
        SetFormatSettings(m_saved);
        // An empty lookup drops the one a test installed; otherwise later tests expecting the
        // English texts would get its words.
        SetTextLookup({});
    }
    TFormatSettings m_saved;
};

struct VolumeCase {
    const char* name;
    TVolumeRecord volume;
    const char* text;
};

// A mount point gets a closing slash unless it has one; without a mount point the device node
// stands alone. When the fourth value is false, label and file system are left out even if filled,
// hence "ignored".
TEST_F(DeviceTextTest, VolumeItemTexts) {
    const VolumeCase cases[] = {
        {"label and file system, mounted",
         {"/dev/sdb1", "/media/user/DATA", true, true, "DATA", "FAT32"},
         "/media/user/DATA/ - \"DATA\" [FAT32]"},
        {"no label, not mounted: the device node is the root path",
         {"/dev/sdb1", "", true, true, "", "NTFS"},
         "/dev/sdb1 - <NO LABEL> [NTFS]"},
        {"mount point already ending in a slash",
         {"/dev/sda2", "/", false, true, "", "ext4"},
         "/ - <NO LABEL> [ext4]"},
        {"readable without a file system",
         {"/dev/sdb", "", true, true, "", ""},
         "/dev/sdb - <NO LABEL> <NOT FORMATTED>"},
        {"no medium",
         {"/dev/sdc", "", true, false, "ignored", "ignored"},
         "/dev/sdc - <NOT FORMATTED OR NO MEDIA>"},
        {"label with blanks",
         {"/dev/sdb1", "/mnt/my stick", true, true, "MY STICK", "exFAT"},
         "/mnt/my stick/ - \"MY STICK\" [exFAT]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeItemText(c.volume), c.text) << c.name;
}

struct DiskCase {
    const char* name;
    TDiskRecord disk;
    const char* text;
};

// A missing size and a negative one both read as no medium. An empty caption drops its quotes, an
// empty interface type its "; ". The last case gives 1,572,864 / 1,048,576 = 1.50.
TEST_F(DeviceTextTest, ServiceDiskItemTexts) {
    const DiskCase cases[] = {
        {"caption, bus and size",
         {"/dev/sdb", "SanDisk Cruzer", "USB", 3819 * kMB, TDiskKind::Removable},
         "/dev/sdb - \"SanDisk Cruzer\" [USB; 3,819.00 MB]"},
        {"no caption",
         {"/dev/sdb", "", "USB", 3819 * kMB, TDiskKind::Removable},
         "/dev/sdb - [USB; 3,819.00 MB]"},
        {"no caption, no medium",
         {"/dev/sdc", "", "USB", std::nullopt, TDiskKind::Removable},
         "/dev/sdc - [USB; <NO MEDIA>]"},
        {"negative size is no medium",
         {"/dev/sdc", "Reader", "", -1, TDiskKind::Removable},
         "/dev/sdc - \"Reader\" [<NO MEDIA>]"},
        {"no interface type",
         {"/dev/nvme0n1", "Samsung SSD", "", 1907729 * kMB, TDiskKind::Fixed},
         "/dev/nvme0n1 - \"Samsung SSD\" [1,907,729.00 MB]"},
        {"fraction of a megabyte",
         {"/dev/loop3", "", "", 1536 * 1024, TDiskKind::Fixed},
         "/dev/loop3 - [1.50 MB]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskItemText(c.disk), c.text) << c.name;
}

TEST_F(DeviceTextTest, ProbedDiskItemTexts) {
    EXPECT_EQ(ProbedDiskItemText({"/dev/sdb", 3819 * kMB, TMediaType::RemovableMedia}),
              "/dev/sdb - [3,819.00 MB]");
    EXPECT_EQ(ProbedDiskItemText({"/dev/sdc", -1, TMediaType::RemovableMedia}),
              "/dev/sdc - <NO MEDIA>");
    // Zero counts as a size; only the negative one above means no medium.
    EXPECT_EQ(ProbedDiskItemText({"/dev/sdx", 0, TMediaType::FixedMedia}), "/dev/sdx - [0.00 MB]");
}

TEST_F(DeviceTextTest, TextsComeFromTheLanguage) {
    SetTextLookup([](const std::string& key, std::string& text) {
        if (key == "tstNoMedia")
            text = "<KEIN MEDIUM>";
        else if (key == "tstNoLabel")
            text = "<OHNE NAME>";
        else if (key == "tstXMB")
            text = "%n MiB";
        else
            return false;
        // True says that text was filled; for other keys it stays untouched.
        return true;
    });
    EXPECT_EQ(ProbedDiskItemText({"/dev/sdc", -1, TMediaType::RemovableMedia}),
              "/dev/sdc - <KEIN MEDIUM>");
    EXPECT_EQ(ProbedDiskItemText({"/dev/sdb", 2 * kMB, TMediaType::RemovableMedia}),
              "/dev/sdb - [2.00 MiB]");
    EXPECT_EQ(VolumeItemText({"/dev/sdb1", "", true, true, "", "FAT16"}),
              "/dev/sdb1 - <OHNE NAME> [FAT16]");
}

TEST_F(DeviceTextTest, LocaleSeparatorsInSizes) {
    // Decimal separator first, then thousands, so 3819 MB reads 3.819,00.
    SetFormatSettings({",", ".", ":"});
    EXPECT_EQ(DiskItemText({"/dev/sdb", "", "USB", 3819 * kMB, TDiskKind::Removable}),
              "/dev/sdb - [USB; 3.819,00 MB]");
}

}  // namespace
}  // namespace drovask
