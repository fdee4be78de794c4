/*
 * Turns a hand-made set of UDisks2 objects into disk records and checks which objects become disks
 * and how their fields are derived. The object set maps a path to interfaces and an interface to
 * its properties, so no bus connection is needed. Block objects point at their drive by path, and
 * the conversion has to join the two. The set is built afresh for each test that uses it and
 * covers partitions, a second path to one disk, an empty slot and loop devices.
 */
#include "discovery/udisks_drives.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

// These names are the keys of an object's inner map. Having the key at all says what an object is,
// even with no properties under it.
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";

// Properties are kept apart by value type: texts, numbers and flags. A property put in the wrong
// group would not be found under its name.
TBusProperties Block(const std::string& device, const std::string& drive, uint64_t size) {
    TBusProperties block;
    block.texts = {{"Device", device}, {"Drive", drive}};
    block.numbers = {{"Size", size}};
    return block;
}

// The objects as the service lists them: a card reader with a card in it and a
// partition on it, a USB disk reached by two block devices (multipath), an empty
// card slot, an attached and a detached loop device.
TBusObjects ServiceObjects() {
    TBusObjects objects;
    const std::string drives = "/org/freedesktop/UDisks2/drives/";
    const std::string blocks = "/org/freedesktop/UDisks2/block_devices/";

    TBusProperties reader;
    // The spaces around the vendor and the serial are deliberate: the record must hold "Generic"
    // and "serial:0001".
    reader.texts = {{"Vendor", "Generic "},
                    {"Model", "Generic Card Reader"},
                    {"ConnectionBus", "usb"},
                    {"Serial", " 0001 "}};
    reader.numbers = {{"Size", 64'000'000}};
    reader.flags = {{"MediaRemovable", true}, {"MediaAvailable", true}};
    objects[drives + "reader"][kDrive] = reader;
    objects[blocks + "sdb"][kBlock] = Block("/dev/sdb", drives + "reader", 64'000'000);
    // sdb1 names the same drive as sdb. Only the Partition interface added next tells them apart
    // and keeps the partition from standing for the whole disk.
    objects[blocks + "sdb1"][kBlock] = Block("/dev/sdb1", drives + "reader", 63'000'000);
    objects[blocks + "sdb1"][kPartition] = {};

    TBusProperties disk;
    disk.texts = {{"Vendor", "WD"}, {"Model", "Elements"}, {"ConnectionBus", "usb"}};
    disk.numbers = {{"Size", 500'000'000'000}};
    disk.flags = {{"MediaAvailable", true}};
    objects[drives + "elements"][kDrive] = disk;
    objects[blocks + "sdc"][kBlock] = Block("/dev/sdc", drives + "elements", 500'000'000'000);
    // Same drive and same size as sdc, and no Partition interface, so only the shared drive path
    // shows that this is a second way to one disk.
    objects[blocks + "sdd"][kBlock] = Block("/dev/sdd", drives + "elements", 500'000'000'000);

    TBusProperties slot;
    slot.texts = {{"Model", "SD Slot"}, {"ConnectionBus", "sdio"}};
    // The drive is there but its medium is not. It must still give a record, one without a size.
    slot.flags = {{"MediaRemovable", true}, {"MediaAvailable", false}};
    objects[drives + "slot"][kDrive] = slot;
    objects[blocks + "mmcblk0"][kBlock] = Block("/dev/mmcblk0", drives + "slot", 0);

    // A loop device has no drive object; "/" is the bus's way of writing "no object". Its record
    // has to be built from the Block and Loop interfaces alone.
    objects[blocks + "loop0"][kBlock] = Block("/dev/loop0", "/", 48'000'000);
    objects[blocks + "loop0"][kLoop].texts = {{"BackingFile", "/srv/stick.img"}};
    objects[blocks + "loop1"][kBlock] = Block("/dev/loop1", "/", 0);
    // Without a backing file the loop device is detached and gives no record.
    objects[blocks + "loop1"][kLoop] = {};
    return objects;
}

// The result points into the vector passed in, which must outlive it; nullptr means no such
// record.
const TDiskRecord* Find(const std::vector<TDiskRecord>& disks, const std::string& device) {
    for (const auto& disk : disks) {
        if (disk.device == device)
            return &disk;
    }
    return nullptr;
}

// Seven block objects become four records: sdb1 is a partition, sdd repeats the drive of sdc, and
// loop1 is detached.
TEST(UDisksDrivesTest, EachDriveOnceByItsWholeDiskAndAttachedLoopDevices) {
    const std::vector<TDiskRecord> disks = DisksFromManagedObjects(ServiceObjects());
    std::vector<std::string> devices;
    for (const auto& disk : disks)
        devices.push_back(disk.device);
    // Objects come in path order; the second path to the multipath disk is left out.
    EXPECT_EQ(devices,
              (std::vector<std::string>{"/dev/loop0", "/dev/mmcblk0", "/dev/sdb", "/dev/sdc"}));
}

TEST(UDisksDrivesTest, RecordsTellCaptionBusSizeKindAndKey) {
    const std::vector<TDiskRecord> disks = DisksFromManagedObjects(ServiceObjects());

    const TDiskRecord* card = Find(disks, "/dev/sdb");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->caption, "Generic Card Reader");  // the vendor the model names is not repeated
    EXPECT_EQ(card->interfaceType, "USB");
    EXPECT_EQ(card->vendor, "Generic");  // trimmed, also where the model names it
    EXPECT_EQ(card->size, 64'000'000);
    EXPECT_EQ(card->kind, TDiskKind::Removable);
    // A serial number alone makes the key, so the key stays the same whatever medium is in the
    // reader.
    EXPECT_EQ(card->hardwareKey, "serial:0001");

    const TDiskRecord* disk = Find(disks, "/dev/sdc");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->caption, "WD Elements");
    EXPECT_EQ(disk->vendor, "WD");
    // On USB but not flagged as removable media, so it is External, whereas the card reader on the
    // same bus is Removable.
    EXPECT_EQ(disk->kind, TDiskKind::External);
    // Without a serial the key is built from caption and size: "WD Elements" and 500000000000.
    EXPECT_EQ(disk->hardwareKey, "model:WD Elements:500000000000");

    const TDiskRecord* slot = Find(disks, "/dev/mmcblk0");
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->size.has_value());  // no medium
    EXPECT_EQ(slot->kind, TDiskKind::Removable);
    // With neither a serial nor a medium's size there is nothing to build a key from, so it stays
    // empty instead of matching another slot of the same model.
    EXPECT_EQ(slot->hardwareKey, "");
    EXPECT_EQ(slot->vendor, "");
    EXPECT_EQ(slot->interfaceType, "SDIO");

    const TDiskRecord* loop = Find(disks, "/dev/loop0");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->caption, "/srv/stick.img");
    EXPECT_EQ(loop->interfaceType, "LOOP");
    EXPECT_EQ(loop->vendor, "");
    EXPECT_EQ(loop->size, 48'000'000);
    EXPECT_EQ(loop->kind, TDiskKind::Fixed);
    // The backing file serves as caption and so takes the model's place in the key.
    EXPECT_EQ(loop->hardwareKey, "model:/srv/stick.img:48000000");
}

TEST(UDisksDrivesTest, NoObjectsNoDisks) {
    EXPECT_TRUE(DisksFromManagedObjects({}).empty());
}

}  // namespace
}  // namespace drovask
