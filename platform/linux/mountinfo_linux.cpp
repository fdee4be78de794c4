/*
 * Turns mount table text into MountEntry values and picks the one that holds a path.
 * ParseMountInfo cuts the text into lines and drops those that ParseMountInfoLine rejects. Each
 * line is split into fields before the octal escapes are undone, so an escaped space in a mount
 * point cannot split it. LongestMountPrefix then compares the unescaped mount points, relying on
 * the entries still being in table order.
 */
#include "platform/linux/mountinfo.h"

#include <charconv>

namespace drovask {

namespace {

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// Splits at single spaces, as the kernel writes the line.
std::vector<std::string_view> Fields(std::string_view line) {
    // The views point into line's text, which must outlive them.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end = line.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        // Empty pieces are dropped, so two spaces in a row separate just like one.
        if (stop > start)
            fields.push_back(line.substr(start, stop - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return fields;
}

// The whole text must be a number that fits: "98" passes, while "98x", an empty text and
// 4294967296 fail.
bool ParseNumber(std::string_view text, uint32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The prefix must end at a component border: /mnt covers /mnt and /mnt/a but not /mnt2. The root
// is handled apart because its own slash is already that border.
bool IsUnder(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                             (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// The entry is filled in a local and moved out at the end, so a rejected line leaves the caller's
// entry untouched.
bool ParseMountInfoLine(std::string_view line, MountEntry& entry) {
    const std::vector<std::string_view> fields = Fields(line);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-",
    // file-system type, source, super options.
    if (fields.size() < 9)
        return false;
    // The number of optional fields varies, so the "-" is searched for from index 6, just past the
    // six fixed fields. In the header's sample line master:1 is at 6 and "-" at 7, which puts the
    // type at 8 and the source at 9.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    if (separator + 2 >= fields.size())
        return false;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos)
        return false;
    MountEntry parsed;
    if (!ParseNumber(device.substr(0, colon), parsed.major) ||
        !ParseNumber(device.substr(colon + 1), parsed.minor))
        return false;
    parsed.mountPoint = UnescapeMountField(fields[4]);
    parsed.fsType = UnescapeMountField(fields[separator + 1]);
    parsed.source = UnescapeMountField(fields[separator + 2]);
    // Read-only by the mount's own options or by the file system's (super options).
    const auto hasRo = [](std::string_view options) {
        // Compares whole options, so "errors=remount-ro" does not count as "ro". Without a further
        // comma, substr takes the rest of the text.
        while (!options.empty()) {
            const std::size_t comma = options.find(',');
            if (options.substr(0, comma) == "ro")
                return true;
            if (comma == std::string_view::npos)
                break;
            options.remove_prefix(comma + 1);
        }
        return false;
    };
    // Super options may be absent, hence the bound check before they are read.
    parsed.readOnly =
        hasRo(fields[5]) || (separator + 3 < fields.size() && hasRo(fields[separator + 3]));
    entry = std::move(parsed);
    return true;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then passes the end and the loop
        // stops.
        if (end == std::string_view::npos)
            end = text.size();
        MountEntry entry;
        if (ParseMountInfoLine(text.substr(start, end - start), entry))
            mounts.push_back(std::move(entry));
        start = end + 1;
    }
    return mounts;
}

// The result points into mounts and is valid only while that vector lives unchanged.
const MountEntry* LongestMountPrefix(const std::vector<MountEntry>& mounts,
                                     const std::string& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        // Of /, /mnt and /mnt/usb, the path /mnt/usb/a picks the last. The >= lets a later entry
        // of equal length replace an earlier one.
        if (IsUnder(path, mount.mountPoint) &&
            (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = &mount;
    }
    return best;
}

}  // namespace drovask
