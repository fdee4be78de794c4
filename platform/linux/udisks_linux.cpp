/*
 * Gets a descriptor for a block device from UDisks2 over the system bus, in two calls: the first
 * turns the device node into the service's object path, the second calls OpenDevice on that
 * object. Each step runs while r is not negative, so the first failure skips the remaining ones
 * and ends in a single check that fills errorText. On failure fd stays -1.
 */
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/linux/sd_bus_handles.h"
#include "platform/udisks.h"

namespace drovask {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
// Long enough for the user to answer the authorisation prompt.
constexpr uint64_t kOpenTimeoutUsec = 120'000'000;
constexpr uint64_t kResolveTimeoutUsec = 10'000'000;

// The service's object path for a device node: Manager.ResolveDevice.
bool ResolveBlockObject(sd_bus* bus, const std::string& device, std::string& path,
                        std::string& errorText) {
    sd_bus_message* rawCall = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &rawCall, kService, "/org/freedesktop/UDisks2/Manager",
                                       "org.freedesktop.UDisks2.Manager", "ResolveDevice");
    MessagePtr call(rawCall);
    // Two dictionaries follow: the first has one entry, path, holding a string variant; the
    // closing 0 is the entry count of the second, the empty options.
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "a{sv}a{sv}", 1, "path", "s", device.c_str(), 0);
    BusError error;
    sd_bus_message* rawReply = nullptr;
    if (r >= 0)
        r = sd_bus_call(bus, call.get(), kResolveTimeoutUsec, error.Get(), &rawReply);
    MessagePtr reply(rawReply);
    if (r < 0) {
        errorText = error.Text(r);
        return false;
    }
    const char* object = nullptr;
    if ((r = sd_bus_message_enter_container(reply.get(), 'a', "o")) < 0 ||
        (r = sd_bus_message_read(reply.get(), "o", &object)) < 0) {
        errorText = std::strerror(-r);
        return false;
    }
    // Reading from an array with no elements returns 0, not an error, so an empty answer has to be
    // told apart here.
    if (r == 0 || !object) {
        errorText = "The disk service does not know " + device;
        return false;
    }
    // The string belongs to the reply and goes away with it, so the caller gets a copy.
    path = object;
    return true;
}

}  // namespace

UDisksOpenResult OpenDeviceThroughUDisks(const std::string& device, bool write, int extraFlags) {
    UDisksOpenResult result;
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_system(&rawBus);
    BusPtr bus(rawBus);
    if (r < 0) {
        result.errorText = "Cannot reach the system bus: " + std::string(std::strerror(-r));
        return result;
    }
    std::string object;
    if (!ResolveBlockObject(bus.get(), device, object, result.errorText))
        return result;

    sd_bus_message* rawCall = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawCall, kService, object.c_str(),
                                       "org.freedesktop.UDisks2.Block", "OpenDevice");
    MessagePtr call(rawCall);
    // Without this flag the service may refuse at once where it could have asked the user, which
    // is also why this call has the longer timeout.
    if (r >= 0)
        r = sd_bus_message_set_allow_interactive_authorization(call.get(), 1);
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "sa{sv}", write ? "rw" : "r", 1, "flags", "i",
                                  extraFlags);
    BusError error;
    sd_bus_message* rawReply = nullptr;
    if (r >= 0)
        r = sd_bus_call(bus.get(), call.get(), kOpenTimeoutUsec, error.Get(), &rawReply);
    MessagePtr reply(rawReply);
    if (r < 0) {
        result.errorText = error.Text(r);
        return result;
    }
    int fd = -1;
    if ((r = sd_bus_message_read(reply.get(), "h", &fd)) < 0) {
        result.errorText = std::strerror(-r);
        return result;
    }
    // The message owns its descriptor; keep a copy of our own.
    result.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The copy is the lowest free descriptor from 3 up, so it cannot land on a closed standard
    // stream's number.
    if (result.fd < 0)
        result.errorText = std::strerror(errno);
    return result;
}

}  // namespace drovask
