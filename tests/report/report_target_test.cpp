// What the report tells of its target from the records the target lists hold.
#include "report/report_target.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// Builds device sources out of fixed records, so that the tests ask no real machine which disks
// and volumes it has. The volume record carries the label, file system and mount point, while
// vendor, serial and connection stand only in the disk records. A volume's or temporary file's
// description therefore has to join the two.
TDeviceSources Sources() {
    TDeviceSources sources;
    sources.volumes = [] {
        TVolumeRecord stick;
        stick.device = "/dev/sdx1";
        stick.mountPoint = "/media/stick";
        stick.removable = true;
        stick.readable = true;
        stick.label = "STICK";
        stick.fileSystem = "FAT32";
        stick.size = 1 << 30;
        // This name is the link to the disk record below. Without it the volume's cases could not
        // get "ABC123" or "USB", which the volume record does not hold.
        stick.disk = "/dev/sdx";
        stick.diskCaption = "Kingston DataTraveler";
        return std::vector<TVolumeRecord>{stick};
    };
    sources.serviceDisks = [] {
        TDiskRecord stick{.device = "/dev/sdx",
                          .caption = "Kingston DataTraveler",
                          .interfaceType = "USB",
                          .size = int64_t{1} << 30,
                          .kind = TDiskKind::Removable,
                          .hardwareKey = "serial:ABC123",
                          .vendor = "Kingston"};
        // The card reader has no vendor, and its key ends in its own size: 1 << 29 is 536870912.
        // It shows that a key is a serial only when it starts with "serial:".
        TDiskRecord card{.device = "/dev/sdy",
                         .caption = "Generic Card Reader",
                         .interfaceType = "USB",
                         .size = int64_t{1} << 29,
                         .kind = TDiskKind::Removable,
                         .hardwareKey = "model:Generic Card Reader:536870912"};
        // A filled optional means that the service answered. The later test returns an empty one,
        // which is not the same as an answer that lists no disks.
        return std::optional<std::vector<TDiskRecord>>({stick, card});
    };
    // With no probed disks, each disk detail expected from these sources must come from the
    // service's records or the volume's.
    sources.probedDisks = [] { return std::vector<TProbedDisk>{}; };
    return sources;
}

TEST(ReportTarget, TakesWhatTheListsKnowOfTheTarget) {
    TDeviceLists lists(Sources());
    lists.Refresh(true, false);
    const struct {
        TAccessType access;
        std::string path;
        // The rows fill this type by position: path, kind, vendor, model, serial, bus, label, file
        // system, mount point. A member added in the middle would shift the expected values.
        TReportTarget expected;
    } cases[] = {
        {TAccessType::TempFile,
         "/media/stick/",
         {"/media/stick/", "temporary-file", "Kingston", "Kingston DataTraveler", "ABC123", "USB",
          "STICK", "FAT32", "/media/stick"}},
        {TAccessType::Logical,
         "/dev/sdx1",
         {"/dev/sdx1", "volume", "Kingston", "Kingston DataTraveler", "ABC123", "USB", "STICK",
          "FAT32", "/media/stick"}},
        {TAccessType::Physical,
         "/dev/sdx",
         {"/dev/sdx", "disk", "Kingston", "Kingston DataTraveler", "ABC123", "USB", "", "", ""}},
        // A key made of model and size is no serial.
        {TAccessType::Physical,
         "/dev/sdy",
         {"/dev/sdy", "disk", "", "Generic Card Reader", "", "USB", "", "", ""}},
        {TAccessType::Physical, "/dev/sdz", {"/dev/sdz", "disk", "", "", "", "", "", "", ""}},
    };
    // The path is reported as the run was given it, so "/media/stick/" keeps its slash while the
    // mount point found for it has none. /dev/sdz is in no record and still gets its path and
    // kind, with the rest empty.
    for (const auto& c : cases) {
        TRunOptions options;
        options.access = c.access;
        options.target = c.path;
        const TReportTarget target = DescribeTarget(options, &lists);
        EXPECT_EQ(target.path, c.expected.path);
        EXPECT_EQ(target.kind, c.expected.kind) << c.path;
        EXPECT_EQ(target.vendor, c.expected.vendor) << c.path;
        EXPECT_EQ(target.model, c.expected.model) << c.path;
        EXPECT_EQ(target.serial, c.expected.serial) << c.path;
        EXPECT_EQ(target.bus, c.expected.bus) << c.path;
        EXPECT_EQ(target.label, c.expected.label) << c.path;
        EXPECT_EQ(target.fileSystem, c.expected.fileSystem) << c.path;
        EXPECT_EQ(target.mountPoint, c.expected.mountPoint) << c.path;
    }
}

// Without the disk service (/NOWMI, or a /START that names a device node, which the console
// looks up by itself) the kernel's records tell the vendor and the connection.
TEST(ReportTarget, TakesVendorAndBusFromTheKernelsRecordsWithoutTheService) {
    TDeviceSources sources;
    sources.volumes = [] { return std::vector<TVolumeRecord>{}; };
    // The empty optional stands for a service that gave no answer, which leaves the probed disks
    // as the only source.
    sources.serviceDisks = [] { return std::optional<std::vector<TDiskRecord>>(); };
    sources.probedDisks = [] {
        TProbedDisk stick{.device = "/dev/sdx",
                          .size = int64_t{1} << 30,
                          .mediaType = TMediaType::RemovableMedia,
                          .external = true,
                          .caption = "SanDisk Cruzer Blade",
                          .hardwareKey = "serial:4C53",
                          .vendor = "SanDisk",
                          .bus = "USB"};
        // The loop device has neither key nor vendor, and its caption is a file path. The expected
        // model is empty although the caption is set, so a caption may not be copied blindly.
        TProbedDisk loop{.device = "/dev/loop7",
                         .size = int64_t{1} << 24,
                         .caption = "/srv/stick.img",
                         .bus = "LOOP"};
        return std::vector<TProbedDisk>{stick, loop};
    };
    TDeviceLists lists(sources);
    lists.Refresh(true, false);
    const struct {
        std::string path;
        std::string vendor, model, serial, bus;
    } cases[] = {
        {"/dev/sdx", "SanDisk", "SanDisk Cruzer Blade", "4C53", "USB"},
        {"/dev/loop7", "", "", "", "LOOP"},  // a loop device's caption is its file
    };
    // Both devices are named by their node with physical access, so the loop device too is
    // reported as a "disk", not as an "image-file".
    for (const auto& c : cases) {
        TRunOptions options;
        options.access = TAccessType::Physical;
        options.target = c.path;
        const TReportTarget target = DescribeTarget(options, &lists);
        EXPECT_EQ(target.kind, "disk") << c.path;
        EXPECT_EQ(target.vendor, c.vendor) << c.path;
        EXPECT_EQ(target.model, c.model) << c.path;
        EXPECT_EQ(target.serial, c.serial) << c.path;
        EXPECT_EQ(target.bus, c.bus) << c.path;
    }
}

// An ordinary file opened with physical access is told apart from a device node by its kind. No
// record in the lists names it, so model and bus stay empty.
TEST(ReportTarget, AnImageFileIsOnlyItsPath) {
    testing::TempDir dir;
    testing::CreateFile(dir.File("disk.img"), 4096);
    TDeviceLists lists(Sources());
    lists.Refresh(true, false);
    TRunOptions options;
    options.access = TAccessType::Physical;
    options.target = dir.File("disk.img");
    // The casts give both elements one pointer type, without which the braced list could not be
    // deduced for the loop. The null pointer stands for a caller that has no lists: the kind must
    // come out the same.
    for (const TDeviceLists* known :
         {static_cast<const TDeviceLists*>(&lists), static_cast<const TDeviceLists*>(nullptr)}) {
        const TReportTarget target = DescribeTarget(options, known);
        EXPECT_EQ(target.kind, "image-file");
        EXPECT_EQ(target.model, "");
        EXPECT_EQ(target.bus, "");
    }
}

}  // namespace
}  // namespace drovask
