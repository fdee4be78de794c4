/*
 * Builds the disk list from the objects of the UDisks2 service. DisksFromUDisks fetches them and
 * DisksFromManagedObjects does the choosing, working only on the map it is given. It walks the
 * block objects, follows each one's path to its drive object, and joins the block's device node
 * with the drive's properties; a loop device is described by its own block and loop interfaces.
 */
#include "discovery/udisks_drives.h"
#include "platform/text_trim.h"

#include <cctype>
#include <cstdint>
#include <set>

namespace drovask {

namespace {

constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "SanDisk Cruzer": the vendor and the model, without repeating a vendor that the
// model already names.
std::string CaptionOf(const TBusProperties& drive) {
    const std::string vendor = TrimBlanks(drive.Text("Vendor"));
    const std::string model = TrimBlanks(drive.Text("Model"));
    // The comparison minds case: "SanDisk" with "SanDisk Ultra" gives "SanDisk Ultra", but
    // "SANDISK" would be put in front.
    if (vendor.empty() || model.starts_with(vendor))
        return model;
    if (model.empty())
        return vendor;
    return vendor + " " + model;
}

// Finds the drive again after a replug: the serial, else the model and size.
std::string HardwareKey(const std::string& serial, const std::string& caption, uint64_t size) {
    // The keys have the same form as those of HardwareKeyOf in sysfs_scanner.cpp, so a disk
    // matches across both sources when serial, or caption and size, agree. Change them together.
    if (!serial.empty())
        return "serial:" + serial;
    if (caption.empty() || size == 0)
        return {};
    return "model:" + caption + ":" + std::to_string(size);
}

TDiskRecord DriveRecord(const std::string& device, const TBusProperties& drive) {
    TDiskRecord record;
    record.device = device;
    record.caption = CaptionOf(drive);
    record.vendor = TrimBlanks(drive.Text("Vendor"));
    record.interfaceType = Upper(drive.Text("ConnectionBus"));
    const uint64_t size = drive.Number("Size");
    // Without a medium the record keeps its default size.
    if (drive.Flag("MediaAvailable") && size > 0)
        record.size = static_cast<int64_t>(size);
    // DiskKindOf compares lower-case names, so it gets the bus as the service spells it, not the
    // capitals in interfaceType.
    record.kind = DiskKindOf(drive.Flag("MediaRemovable"), drive.Text("ConnectionBus"));
    record.hardwareKey = HardwareKey(TrimBlanks(drive.Text("Serial")), record.caption, size);
    return record;
}

}  // namespace

TDiskKind DiskKindOf(bool mediaRemovable, const std::string& connectionBus) {
    // Tested first, so a USB drive with removable media is Removable and not External.
    if (mediaRemovable)
        return TDiskKind::Removable;
    if (connectionBus == "usb" || connectionBus == "ieee1394")
        return TDiskKind::External;
    return TDiskKind::Fixed;
}

std::optional<std::vector<TDiskRecord>> DisksFromUDisks() {
    const std::optional<TBusObjects> objects = UDisksManagedObjects();
    // Keeps a service that did not answer apart from one that answered with no disks, which gives
    // an empty list.
    if (!objects)
        return std::nullopt;
    return DisksFromManagedObjects(*objects);
}

std::vector<TDiskRecord> DisksFromManagedObjects(const TBusObjects& objects) {
    std::vector<TDiskRecord> disks;
    std::set<std::string> drivesSeen;
    for (const auto& [path, interfaces] : objects) {
        const auto block = interfaces.find(kBlock);
        if (block == interfaces.end() || interfaces.count(kPartition))
            continue;
        const TBusProperties& props = block->second;
        const std::string device = props.Text("Device");
        const std::string drivePath = props.Text("Drive");
        if (device.empty())
            continue;
        const auto driveObject = objects.find(drivePath);
        // A block device without a drive has "/" here, the D-Bus way of naming no object.
        if (drivePath != "/" && driveObject != objects.end()) {
            const auto drive = driveObject->second.find(kDrive);
            // A drive reached by several block devices (multipath) is listed once.
            if (drive != driveObject->second.end() && drivesSeen.insert(drivePath).second)
                disks.push_back(DriveRecord(device, drive->second));
            // Also reached for a drive already listed, so its further block devices are not tried
            // as loop devices.
            continue;
        }
        const auto loop = interfaces.find(kLoop);
        // A loop device of size 0 has nothing attached and is left out.
        if (loop != interfaces.end() && props.Number("Size") > 0) {
            TDiskRecord record;
            record.device = device;
            record.caption = loop->second.Text("BackingFile");
            record.interfaceType = "LOOP";
            record.size = static_cast<int64_t>(props.Number("Size"));
            record.kind = TDiskKind::Fixed;
            record.hardwareKey = HardwareKey({}, record.caption, props.Number("Size"));
            disks.push_back(std::move(record));
        }
    }
    return disks;
}

}  // namespace drovask
