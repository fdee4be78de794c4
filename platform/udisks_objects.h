#pragma once
// What the system's disk service (UDisks2) tells about its objects, read over the
// system D-Bus into plain maps: object path, interface, property.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace drovask {

// The properties of one interface that the lists use, by name: texts (s, o and
// byte strings, without their terminating NUL), numbers (t) and flags (b).
struct TBusProperties {
    std::map<std::string, std::string> texts;
    std::map<std::string, uint64_t> numbers;
    std::map<std::string, bool> flags;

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

using TBusInterfaces = std::map<std::string, TBusProperties>;
using TBusObjects = std::map<std::string, TBusInterfaces>;

// The service's managed objects; nothing when it cannot be reached or does not
// answer. A service that is not running is not started.
std::optional<TBusObjects> UDisksManagedObjects();

}  // namespace drovask
