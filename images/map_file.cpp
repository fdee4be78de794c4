/*
 * Turns a rescue's map into text and back, and keeps that text on disk. Saving formats the whole
 * map, writes it to a side file and renames that over the old one; loading checks the file's type
 * and size, reads it whole and hands the text to the parser. The parser builds a map only after
 * all lines have passed, so a refused text yields a reason and no partial map. Device names are
 * escaped on writing and compared in escaped form.
 */
#include "images/map_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "platform/file.h"

namespace drovask {

namespace {

// 268435456 bytes; LoadMapFile checks this before it allocates a buffer of the file's size.
constexpr int64_t kMaxMapFileSize = 256 * 1048576;

// Eight digits are a minimum, not a limit: 512 gives 0x00000200, and larger values widen the
// column. The longest result, 0x and 16 digits, fits the buffer.
std::string Hex(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, static_cast<uint64_t>(value));
    return text;
}

const char* PhaseText(TRescuePhase phase) {
    switch (phase) {
        case TRescuePhase::Copying:
            return "Copying non-tried blocks...";
        case TRescuePhase::Trimming:
            return "Trimming failed blocks...";
        case TRescuePhase::Scraping:
            return "Scraping failed blocks...";
        case TRescuePhase::Retrying:
            return "Retrying bad sectors...";
        case TRescuePhase::Finished:
            return "Finished";
    }
    return "";
}

// A number as the format writes it: hexadecimal with 0x, or decimal (also with a
// leading 0, which is not read as octal here).
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty())
        return false;
    // A bare "0x" is not taken as hexadecimal and then fails as decimal at the 'x'. A sign is no
    // digit either, so a parsed value is never negative.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 16)
        return false;
    uint64_t result = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        const uint64_t base = hex ? 16 : 10;
        // Tested before multiplying, so the result cannot pass INT64_MAX: 0x7FFFFFFFFFFFFFFF is
        // accepted, 0x8000000000000000 is refused at its last digit. In the normal case "0x1F"
        // goes 1, then 1 * 16 + 15 = 31.
        if (result > (static_cast<uint64_t>(INT64_MAX) - digit) / base)
            return false;
        result = result * base + digit;
    }
    value = static_cast<int64_t>(result);
    return true;
}

constexpr const char* kDeviceLine = "# Device: ";

// One line whatever the name holds: a backing file's name may hold a newline.
std::string OnOneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        // The backslash is doubled so that different names stay different: a newline becomes \x0A,
        // while a name that holds those four characters becomes \\x0A.
        if (c == '\\') {
            line += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // escaped as control characters; with it, UTF-8 names stay readable.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace

std::string MapFileTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string FormatMapFile(const TRescueMap& map, const std::string& startTime,
                          const std::string& device) {
    std::ostringstream out;
    out << "# Mapfile. Created by Drovask\n";
    if (!device.empty())
        out << kDeviceLine << OnOneLine(device) << "\n";
    out << "# Start time:   " << startTime << "\n";
    out << "# Current time: " << MapFileTimeNow() << "\n";
    out << "# " << PhaseText(map.phase) << "\n";
    out << "# current_pos  current_status  current_pass\n";
    // The enumerators' values are the format's status characters, so the cast writes them directly
    // and ParseMapFile can cast them back.
    out << Hex(map.position) << "     " << static_cast<char>(map.phase) << "               "
        << map.pass << "\n";
    out << "#      pos        size  status\n";
    for (const TArea& area : map.Areas())
        out << Hex(area.from) << "  " << Hex(area.Size()) << "  " << static_cast<char>(area.status)
            << "\n";
    return out.str();
}

// Works line by line: the first line with words left after comments are cut is the status line,
// and those after it are areas. Areas are collected first because the map needs its total size
// when it is constructed.
TMapFileRead ParseMapFile(const std::string& text) {
    TMapFileRead read;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool statusSeen = false;
    int64_t position = 0;
    char phase = '?';
    int pass = 1;
    struct Line {
        int64_t from, size;
        char status;
    };
    std::vector<Line> areas;
    // Returns a copy of read with map still empty, which is how callers recognise a refusal. The
    // number counts comment and blank lines too, so it matches what an editor shows.
    const auto fail = [&](const std::string& why) {
        read.error = "line " + std::to_string(number) + ": " + why;
        return read;
    };
    while (std::getline(lines, line)) {
        ++number;
        // Must come before the comment is cut, since the device line is itself a comment and its
        // name may contain '#'. If there are several such lines, the last one counts.
        if (line.rfind(kDeviceLine, 0) == 0)
            read.device = line.substr(std::char_traits<char>::length(kDeviceLine));
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        if (!statusSeen) {
            if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[0], position) ||
                words[1].size() != 1 || !IsRescuePhase(words[1][0]))
                return fail("not the status line \"current_pos current_status current_pass\"");
            phase = words[1][0];
            int64_t given = 1;
            // The pass may be left out and is then 1. The upper bound also keeps the cast to int
            // below within range.
            if (words.size() == 3 &&
                (!ParseNumber(words[2], given) || given < 1 || given > 1000000))
                return fail("the current pass is no number from 1");
            pass = static_cast<int>(given);
            statusSeen = true;
            continue;
        }
        Line area{};
        if (words.size() != 3 || !ParseNumber(words[0], area.from) ||
            !ParseNumber(words[1], area.size) || words[2].size() != 1 || !IsAreaStatus(words[2][0]))
            return fail("not an area line \"pos size status\"");
        // ParseNumber yields no negative values, so this refuses a size of zero.
        if (area.size <= 0)
            return fail("an area of no size");
        // Each area must start where the last one ended: after pos 0 and size 0x200, the next pos
        // has to be 0x200. This rules out gaps, overlaps and areas out of order.
        const int64_t expected = areas.empty() ? 0 : areas.back().from + areas.back().size;
        if (area.from != expected)
            return fail(areas.empty() ? "the first area does not start at 0"
                                      : "the area does not follow the one before it");
        // Keeps the end of an accepted area within int64_t, which the sum for the next line's
        // expected offset and the map's size below rely on.
        if (area.from > INT64_MAX - area.size)
            return fail("the area reaches past the largest offset");
        area.status = words[2][0];
        areas.push_back(area);
    }
    if (areas.empty()) {
        read.error = statusSeen ? "no area lines" : "no status line";
        return read;
    }
    TRescueMap map(areas.back().from + areas.back().size);
    // The areas cover the map from 0 to its end without a gap, so no part keeps its initial
    // status. The cast is sound because IsAreaStatus accepted the character.
    for (const Line& area : areas)
        map.Set(area.from, area.from + area.size, static_cast<TAreaStatus>(area.status));
    map.position = position;
    map.phase = static_cast<TRescuePhase>(phase);
    map.pass = pass;
    read.map = std::move(map);
    return read;
}

// The stored line is in escaped form, so the plain name is escaped for the comparison rather than
// the line being decoded.
bool MapFileNamesDevice(const std::string& deviceLine, const std::string& device) {
    return deviceLine == OnOneLine(device);
}

// A system failure sets error and a file that is refused sets problem; in both cases map stays
// empty.
TMapFileLoad LoadMapFile(const std::string& path) {
    TMapFileLoad load;
    int error = 0;
    TFile file = TFile::Open(path, TFileOpen::Read, error);
    if (!file.IsOpen()) {
        load.error = error;
        return load;
    }
    TFileStatus info;
    if ((error = file.Status(info)) != 0) {
        load.error = error;
        return load;
    }
    if (info.type != TFileType::Regular) {
        load.problem = "it is no regular file";
        return load;
    }
    if (info.size > kMaxMapFileSize) {
        load.problem = "it is larger than a map file can be";
        return load;
    }
    std::string text(static_cast<std::size_t>(info.size), '\0');
    const int64_t got = file.Read(text.data(), info.size, error);
    if (got < 0 || error != 0) {
        load.error = error != 0 ? error : EIO;
        return load;
    }
    // The file may have shrunk since its size was taken; the unread tail of zero bytes must not
    // reach the parser.
    text.resize(static_cast<std::size_t>(got));
    TMapFileRead parsed = ParseMapFile(text);
    if (!parsed.map) {
        load.problem = parsed.error;
        return load;
    }
    load.map = std::move(parsed.map);
    load.device = std::move(parsed.device);
    return load;
}

int SaveMapFile(const std::string& path, const TRescueMap& map, const std::string& startTime,
                const std::string& device) {
    // Beside the target, so the rename stays within one folder and can replace the old map in a
    // single step.
    const std::string aside = path + ".new";
    const std::string text = FormatMapFile(map, startTime, device);
    // A new file only, never through a link left in the way.
    RemoveFile(aside);
    int error = 0;
    TFile file = TFile::Open(aside, TFileOpen::CreateNew, error);
    if (!file.IsOpen())
        return error;
    // The data must be on the medium before the rename, or a power cut could leave the new name on
    // incomplete contents. Close is checked too, as it can report a late write error. A short
    // write without an error code is returned as EIO.
    if (file.Write(text.data(), static_cast<int64_t>(text.size()), error) !=
            static_cast<int64_t>(text.size()) ||
        (error = file.Sync()) != 0 || (error = file.Close()) != 0) {
        const int failed = error != 0 ? error : EIO;
        RemoveFile(aside);
        return failed;
    }
    if ((error = RenameFile(aside, path)) != 0) {
        RemoveFile(aside);
        return error;
    }
    // The rename itself lasts only once the folder is synced. A bare file name has an empty parent
    // path, which stands for the current folder. If this sync fails, its error is returned
    // although the new map is already in place.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return SyncFolder(folder.empty() ? "." : folder.string());
}

}  // namespace drovask
