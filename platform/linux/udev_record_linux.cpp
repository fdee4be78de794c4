// udev's records through sd-device, which reads them as udev itself writes them. It
// cannot be pointed at another tree (its devices must lie under /sys and their records
// under /run/udev), so the parts that tests run on a fake sysfs tree take a TUdevRecords.
#include <sys/sysmacros.h>
#include <systemd/sd-device.h>

#include <cstdio>
#include <memory>

#include "platform/udev_record.h"

namespace drovask {

namespace {

namespace fs = std::filesystem;

struct DeviceDeleter {
    void operator()(sd_device* device) const { sd_device_unref(device); }
};
using DevicePtr = std::unique_ptr<sd_device, DeviceDeleter>;

}  // namespace

TUdevRecord ReadUdevRecord(const std::string& number) {
    TUdevRecord record;
    unsigned maj = 0, min = 0;
    char rest = 0;
    if (std::sscanf(number.c_str(), "%u:%u%c", &maj, &min, &rest) != 2)
        return record;
    sd_device* opened = nullptr;
    if (sd_device_new_from_devnum(&opened, 'b', makedev(maj, min)) < 0)
        return record;
    const DevicePtr device(opened);
    // The record's time first: a record that udev writes anew while it is read then looks
    // older than it is, which makes the program look at the device again, never the
    // other way round. sd-device tells no such time; the record is the file udev names
    // after the device's number.
    std::error_code error;
    record.written = fs::last_write_time("/run/udev/data/b" + number, error);
    if (error || sd_device_get_is_initialized(device.get()) <= 0)
        return record;
    record.found = true;
    const char* value = nullptr;
    for (const char* key = sd_device_get_property_first(device.get(), &value); key;
         key = sd_device_get_property_next(device.get(), &value))
        record.properties.emplace(key, value ? value : "");
    for (const char* link = sd_device_get_devlink_first(device.get()); link;
         link = sd_device_get_devlink_next(device.get()))
        record.links.emplace_back(link);
    return record;
}

bool UdevRecordDescribesMedium(const TUdevRecord& record, const std::string& diskseq,
                               const std::string& node) {
    if (!UdevRecordIsCurrent(record, diskseq))
        return false;
    std::error_code error;
    const auto written = fs::last_write_time(node, error);
    return error || written <= record.written;
}

}  // namespace drovask
