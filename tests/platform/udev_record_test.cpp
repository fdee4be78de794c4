#include "platform/udev_record.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

TUdevRecord Record(std::map<std::string, std::string> properties,
                   std::vector<std::string> links = {}) {
    TUdevRecord record;
    record.found = true;
    record.properties = std::move(properties);
    record.links = std::move(links);
    return record;
}

// udev keeps a label twice: ID_FS_LABEL with blanks and other unsafe bytes made '_', and
// ID_FS_LABEL_ENC with them written \xNN. The user named the volume as the encoded one
// says.
TEST(UdevRecordTest, TheLabelIsTheEncodedOneDecoded) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> properties;
        const char* label;
    } const cases[] = {
        {"a blank", {{"ID_FS_LABEL", "MY_STICK"}, {"ID_FS_LABEL_ENC", "MY\\x20STICK"}}, "MY STICK"},
        {"a slash and a quote",
         {{"ID_FS_LABEL", "A_B_C"}, {"ID_FS_LABEL_ENC", "A\\x2fB\\x22C"}},
         "A/B\"C"},
        {"UTF-8 kept as it is", {{"ID_FS_LABEL", "Übung"}, {"ID_FS_LABEL_ENC", "Übung"}}, "Übung"},
        {"an underscore of its own",
         {{"ID_FS_LABEL", "MY_STICK"}, {"ID_FS_LABEL_ENC", "MY_STICK"}},
         "MY_STICK"},
        {"a backslash not followed by a code",
         {{"ID_FS_LABEL_ENC", "a\\x2"}, {"ID_FS_LABEL", "a_x2"}},
         "a\\x2"},
        {"no encoded label", {{"ID_FS_LABEL", "root"}}, "root"},
        {"no label", {{"ID_FS_TYPE", "ext4"}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UdevFileSystemLabel(Record(c.properties)), c.label) << c.name;
}

// udev's records outlive the media they describe: a loop device reattached to another
// file keeps its node. A record counts only for the medium it was written for.
TEST(UdevRecordTest, ARecordCountsOnlyForItsMedium) {
    struct Case {
        const char* name;
        TUdevRecord record;
        const char* diskseq;
        bool current;
    } const cases[] = {
        {"same sequence number", Record({{"ID_FS_TYPE", "vfat"}}, {"/dev/disk/by-diskseq/210"}),
         "210", true},
        {"unformatted, same number", Record({}, {"/dev/disk/by-diskseq/210"}), "210", true},
        {"a partition's link",
         Record({{"ID_FS_TYPE", "ext4"}}, {"/dev/disk/by-label/x", "/dev/disk/by-diskseq/7-part2"}),
         "7", true},
        {"an older medium", Record({{"ID_FS_TYPE", "vfat"}}, {"/dev/disk/by-diskseq/209"}), "210",
         false},
        // The kernel's DISKSEQ is in every record as read, and always the medium's now.
        {"only the kernel's number", Record({{"DISKSEQ", "12"}, {"ID_FS_TYPE", "ext4"}}), "12",
         false},
        {"no number recorded", Record({{"ID_FS_TYPE", "ext4"}}), "5", false},
        {"no record", TUdevRecord{}, "5", false},
        {"kernel without numbers, file system named", Record({{"ID_FS_TYPE", "ext4"}}), "", true},
        {"kernel without numbers, nothing named", Record({{"ID_PART_TABLE_TYPE", "dos"}}), "",
         false},
        {"kernel without numbers, no record", TUdevRecord{}, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UdevRecordIsCurrent(c.record, c.diskseq), c.current) << c.name;
}

TEST(UdevRecordTest, ADeviceThatIsNotThereHasNoRecord) {
    for (const char* number : {"", "8", "x:y", "4095:1048575", "7:0 "})
        EXPECT_FALSE(ReadUdevRecord(number).found) << number;
}

}  // namespace
}  // namespace drovask
