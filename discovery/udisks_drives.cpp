#include "discovery/udisks_drives.h"

#include <systemd/sd-bus.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/linux/sd_bus_handles.h"

namespace drovask {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";
constexpr uint64_t kCallTimeoutUsec = 10'000'000;

// The properties of one interface that the lists use, by name.
struct Properties {
    std::map<std::string, std::string> texts;  // s, o and byte strings (ay)
    std::map<std::string, uint64_t> numbers;   // t
    std::map<std::string, bool> flags;         // b

    std::string Text(const std::string& name) const {
        const auto found = texts.find(name);
        return found == texts.end() ? std::string() : found->second;
    }
    uint64_t Number(const std::string& name) const {
        const auto found = numbers.find(name);
        return found == numbers.end() ? 0 : found->second;
    }
    bool Flag(const std::string& name) const {
        const auto found = flags.find(name);
        return found != flags.end() && found->second;
    }
};

using Interfaces = std::map<std::string, Properties>;
using Objects = std::map<std::string, Interfaces>;

// Reads the variant under the cursor into props when it has a type the lists use.
int ReadVariant(sd_bus_message* m, const std::string& name, Properties& props) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0)
        return r;
    const std::string signature = contents ? contents : "";
    if (signature == "s" || signature == "o") {
        const char* text = nullptr;
        r = sd_bus_message_read(m, "v", signature.c_str(), &text);
        if (r >= 0)
            props.texts[name] = text ? text : "";
        return r;
    }
    if (signature == "t") {
        uint64_t value = 0;
        r = sd_bus_message_read(m, "v", "t", &value);
        if (r >= 0)
            props.numbers[name] = value;
        return r;
    }
    if (signature == "b") {
        int value = 0;
        r = sd_bus_message_read(m, "v", "b", &value);
        if (r >= 0)
            props.flags[name] = value != 0;
        return r;
    }
    if (signature == "ay") {
        if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0)
            return r;
        const void* data = nullptr;
        size_t size = 0;
        if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0)
            return r;
        std::string text(static_cast<const char*>(data), size);
        // Byte strings carry their terminating NUL.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        props.texts[name] = std::move(text);
        return sd_bus_message_exit_container(m);
    }
    return sd_bus_message_skip(m, "v");
}

int ReadInterfaces(sd_bus_message* m, Interfaces& interfaces) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interface)) < 0)
            return r;
        Properties& props = interfaces[interface];
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
            return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* name = nullptr;
            if ((r = sd_bus_message_read(m, "s", &name)) < 0)
                return r;
            if ((r = ReadVariant(m, name, props)) < 0)
                return r;
            if ((r = sd_bus_message_exit_container(m)) < 0)
                return r;
        }
        if (r < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

std::optional<Objects> ManagedObjects() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
        return std::nullopt;
    BusPtr bus(raw);

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &rawCall, kService, "/org/freedesktop/UDisks2",
                                       "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects") < 0)
        return std::nullopt;
    MessagePtr call(rawCall);
    // A service that is not running is not started for a list: the sysfs scan stands in
    // at once (starting it, or failing to, costs a noticeable moment at every refresh).
    sd_bus_message_set_auto_start(call.get(), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call(bus.get(), call.get(), kCallTimeoutUsec, &error, &rawReply);
    sd_bus_error_free(&error);
    if (r < 0)
        return std::nullopt;
    MessagePtr reply(rawReply);

    Objects objects;
    sd_bus_message* m = reply.get();
    int k = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (k < 0)
        return std::nullopt;
    while ((k = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 || ReadInterfaces(m, objects[path]) < 0 ||
            sd_bus_message_exit_container(m) < 0)
            return std::nullopt;
    }
    if (k < 0)
        return std::nullopt;
    return objects;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "SanDisk Cruzer": the vendor and the model, without repeating a vendor that the
// model already names.
std::string CaptionOf(const Properties& drive) {
    const std::string vendor = Trimmed(drive.Text("Vendor"));
    const std::string model = Trimmed(drive.Text("Model"));
    if (vendor.empty() || model.starts_with(vendor))
        return model;
    if (model.empty())
        return vendor;
    return vendor + " " + model;
}

// Finds the drive again after a replug: the serial, else the model and size.
std::string HardwareKey(const std::string& serial, const std::string& caption, uint64_t size) {
    if (!serial.empty())
        return "serial:" + serial;
    if (caption.empty() || size == 0)
        return {};
    return "model:" + caption + ":" + std::to_string(size);
}

TDiskRecord DriveRecord(const std::string& device, const Properties& drive) {
    TDiskRecord record;
    record.device = device;
    record.caption = CaptionOf(drive);
    record.interfaceType = Upper(drive.Text("ConnectionBus"));
    const uint64_t size = drive.Number("Size");
    if (drive.Flag("MediaAvailable") && size > 0)
        record.size = static_cast<int64_t>(size);
    record.kind = DiskKindOf(drive.Flag("MediaRemovable"), drive.Text("ConnectionBus"));
    record.hardwareKey = HardwareKey(Trimmed(drive.Text("Serial")), record.caption, size);
    return record;
}

}  // namespace

TDiskKind DiskKindOf(bool mediaRemovable, const std::string& connectionBus) {
    if (mediaRemovable)
        return TDiskKind::Removable;
    if (connectionBus == "usb" || connectionBus == "ieee1394")
        return TDiskKind::External;
    return TDiskKind::Fixed;
}

std::optional<std::vector<TDiskRecord>> DisksFromUDisks() {
    const std::optional<Objects> objects = ManagedObjects();
    if (!objects)
        return std::nullopt;
    std::vector<TDiskRecord> disks;
    std::set<std::string> drivesSeen;
    for (const auto& [path, interfaces] : *objects) {
        const auto block = interfaces.find(kBlock);
        if (block == interfaces.end() || interfaces.count(kPartition))
            continue;
        const Properties& props = block->second;
        const std::string device = props.Text("Device");
        const std::string drivePath = props.Text("Drive");
        if (device.empty())
            continue;
        const auto driveObject = objects->find(drivePath);
        if (drivePath != "/" && driveObject != objects->end()) {
            const auto drive = driveObject->second.find(kDrive);
            // A drive reached by several block devices (multipath) is listed once.
            if (drive != driveObject->second.end() && drivesSeen.insert(drivePath).second)
                disks.push_back(DriveRecord(device, drive->second));
            continue;
        }
        const auto loop = interfaces.find(kLoop);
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
