/*
 * Fetches the whole object tree of UDisks2 in one GetManagedObjects call and turns the reply into
 * nested maps: object path, interface name, property name, value. The reply is read through a
 * single cursor, which each function must leave just behind what it was given to read, or the next
 * read meets the wrong type. A failure at any depth makes the result nothing, not a partial list.
 */
#include "platform/udisks_objects.h"

#include <systemd/sd-bus.h>

#include "platform/linux/sd_bus_handles.h"

namespace drovask {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr uint64_t kCallTimeoutUsec = 10'000'000;

// Reads the variant under the cursor into props when it has a type the lists use.
int ReadVariant(sd_bus_message* m, const std::string& name, TBusProperties& props) {
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the cursor in place; for a variant, contents is the signature of the value
    // inside.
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
        // sd-bus stores a boolean as an int, so a bool variable here would be written past its
        // end.
        int value = 0;
        r = sd_bus_message_read(m, "v", "b", &value);
        if (r >= 0)
            props.flags[name] = value != 0;
        return r;
    }
    if (signature == "ay") {
        // The bytes are fetched as a block, so the variant around them is opened and closed by
        // hand, where the cases above let one read do both.
        if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0)
            return r;
        const void* data = nullptr;
        size_t size = 0;
        if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0)
            return r;
        // Built with its size, not as a C string: the 9 bytes of "/dev/sdb" and its NUL become 8
        // characters once the loop below has trimmed them.
        std::string text(static_cast<const char*>(data), size);
        // Byte strings carry their terminating NUL.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        props.texts[name] = std::move(text);
        return sd_bus_message_exit_container(m);
    }
    // Types not handled above still have to be stepped over, because the entry around them cannot
    // be closed before its end is reached.
    return sd_bus_message_skip(m, "v");
}

int ReadInterfaces(sd_bus_message* m, TBusInterfaces& interfaces) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0)
        return r;
    // Entering returns 1 for an entry, 0 at the end of the array and a negative errno on failure;
    // hence the check of r after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interface)) < 0)
            return r;
        // The entry is made before the properties are read, so an interface without any still
        // appears in the map.
        TBusProperties& props = interfaces[interface];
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
        // Closes two levels: the array of properties, then the dictionary entry of this interface.
        if ((r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

std::optional<TBusObjects> UDisksManagedObjects() {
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
    // The message text is not used, since callers learn of a failure just by getting nothing.
    sd_bus_error_free(&error);
    if (r < 0)
        return std::nullopt;
    MessagePtr reply(rawReply);

    TBusObjects objects;
    sd_bus_message* m = reply.get();
    int k = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (k < 0)
        return std::nullopt;
    while ((k = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        // The order matters: path has to be read before it serves as the key, and the entry can be
        // closed after its interfaces are consumed.
        if (sd_bus_message_read(m, "o", &path) < 0 || ReadInterfaces(m, objects[path]) < 0 ||
            sd_bus_message_exit_container(m) < 0)
            return std::nullopt;
    }
    if (k < 0)
        return std::nullopt;
    return objects;
}

}  // namespace drovask
