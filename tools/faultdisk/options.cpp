/*
 * Turns the command line's arguments into a DiskOptions, or into the text of the first error
 * found. While ParseArguments walks the arguments it checks each value by itself, mostly with
 * ParseByteCount and ParseByteRange; after the walk it checks what ties options to each other or
 * to the size, so that options may come in any order. Speed options are handed to IsSpeedOption,
 * ParseSpeedOption and CheckSpeedLimits. Nothing is printed here: the options, the error or the
 * request for help go back in the ParseResult.
 */
#include "tools/faultdisk/options.h"

#include <limits>

namespace drovask::faultdisk {

namespace {

// One minute, for --delay-ms and --fail-delay-ms alike; a count up to it fits an unsigned, so the
// cast after the check loses nothing.
constexpr std::uint64_t kMaxDelayMs = 60000;

std::string RangeText(const ByteRange& range) {
    return std::to_string(range.from) + "-" + std::to_string(range.to);
}

// Gives the error of the first range that ends past size, or an empty string when they all fit.
// The end is exclusive, so with a size of 4096 the range 0-4096 is good and 0-4097 is not. The
// start needs no test, since ParseByteRange lets through only ranges that start below their end.
std::string CheckRanges(const std::vector<ByteRange>& ranges, const std::string& option,
                        std::uint64_t size) {
    for (const ByteRange& range : ranges) {
        // An end of 2^63 or more became negative in ParseByteRange; the cast back to unsigned
        // makes it large again, so it is refused here.
        if (static_cast<std::uint64_t>(range.to) > size)
            return option + " " + RangeText(range) + " reaches past the end of the disk (" +
                   std::to_string(size) + " bytes)";
    }
    return {};
}

}  // namespace

// Reads the digits first, then at most one suffix letter as a shift: 64K stops at i = 2 with value
// 64 and gives 64 << 10 = 65536. Signs, blanks and fractions are refused, as is a count that does
// not fit in 64 bits.
std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
    if (text.empty() || text.size() > 24)
        return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = text[i] - '0';
        // Tested before the multiplication, as an unsigned overflow would wrap silently. With
        // value 1844674407370955161 a digit of 5 still passes and gives the largest 64-bit number,
        // while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0)
        return std::nullopt;
    if (i == text.size())
        return value;
    // Exactly one character may follow the digits, so 4KB is refused.
    if (i + 1 != text.size())
        return std::nullopt;
    unsigned shift = 0;
    switch (text[i]) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            return std::nullopt;
    }
    // Refuses a value whose top bits the shift would push out: for G the largest is 2^34 - 1.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::nullopt;
    return value << shift;
}

std::optional<ByteRange> ParseByteRange(const std::string& text) {
    // Splits at the first dash; a second one ends up in the right half, where ParseByteCount
    // refuses it, as it does an empty half.
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const auto begin = ParseByteCount(text.substr(0, dash));
    const auto end = ParseByteCount(text.substr(dash + 1));
    // Equal ends are refused too, so a range is never empty.
    if (!begin || !end || *begin >= *end)
        return std::nullopt;
    return ByteRange{static_cast<int64_t>(*begin), static_cast<int64_t>(*end)};
}

// Stops at the first error. result.options is set only in the last step, after the checks have
// passed, so a caller that finds it set need not look at error. A repeated option with a single
// value keeps the last one, while the range options add to their lists.
ParseResult ParseArguments(const std::vector<std::string>& arguments) {
    ParseResult result;
    DiskOptions options;
    // Tells a missing --size from --size 0, as options.size is 0 in both cases.
    bool sizeGiven = false;
    // Needed because options.vanishAs already holds Failing by default, which does not show
    // whether --vanish-as was given.
    bool vanishAsGiven = false;
    // Kept apart from options.pastCapacity, whose default Lose would hide that --past-capacity is
    // missing.
    std::optional<PastCapacity> pastCapacity;
    std::vector<std::string> positional;

    auto fail = [&result](const std::string& error) {
        result.error = error;
        return result;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help wins over mistakes further on, but not over one met before it. As the value of an
        // option, --help is not seen here: after --backing it is taken as the file name.
        if (argument == "-h" || argument == "--help") {
            result.helpRequested = true;
            return result;
        }
        if (argument.rfind("--", 0) != 0) {
            positional.push_back(argument);
            continue;
        }
        // From here on an option must have a value, so an unknown one in last place is reported as
        // lacking its value.
        if (i + 1 >= arguments.size())
            return fail(argument + " needs a value");
        const std::string& value = arguments[++i];

        if (argument == "--size" || argument == "--capacity" || argument == "--vanish-after" ||
            argument == "--hang-after" || argument == "--wrap-period") {
            const auto count = ParseByteCount(value);
            if (!count)
                return fail(argument + ": '" + value +
                            "' is not a byte count (a number, optionally with K, M or G)");
            if (argument == "--size") {
                options.size = *count;
                sizeGiven = true;
            } else if (argument == "--capacity") {
                options.capacity = *count;
            } else if (argument == "--hang-after") {
                options.hangAfter = *count;
            } else if (argument == "--wrap-period") {
                options.wrapPeriod = *count;
            } else {
                options.vanishAfter = *count;
            }
        } else if (argument == "--read-fail" || argument == "--write-fail" ||
                   argument == "--unstable") {
            const auto range = ParseByteRange(value);
            if (!range)
                return fail(argument + ": '" + value +
                            "' is not a byte range A-B with A smaller than B");
            if (argument == "--read-fail")
                options.readFail.push_back(*range);
            else if (argument == "--write-fail")
                options.writeFail.push_back(*range);
            else
                options.unstable.push_back(*range);
        } else if (argument == "--past-capacity") {
            if (value == "lose")
                pastCapacity = PastCapacity::Lose;
            else if (value == "wrap")
                pastCapacity = PastCapacity::Wrap;
            else
                return fail("--past-capacity: '" + value + "' is neither lose nor wrap");
        } else if (argument == "--delay-ms" || argument == "--fail-delay-ms") {
            const auto count = ParseByteCount(value);
            // ParseByteCount alone would take 2K as 2048 ms, so anything but digits is refused as
            // well.
            if (!count || value.find_first_not_of("0123456789") != std::string::npos ||
                *count > kMaxDelayMs)
                return fail(argument + ": '" + value +
                            "' is not a number of milliseconds from 0 to " +
                            std::to_string(kMaxDelayMs));
            (argument == "--delay-ms" ? options.delayMs : options.failDelayMs) =
                static_cast<unsigned>(*count);
        } else if (argument == "--hang-count") {
            const auto count = ParseByteCount(value);
            if (!count || value.find_first_not_of("0123456789") != std::string::npos ||
                *count == 0 || *count > 1000000)
                return fail("--hang-count: '" + value + "' is not a number from 1 to 1000000");
            options.hangCount = static_cast<unsigned>(*count);
        } else if (argument == "--flaky") {
            const std::size_t colon = value.rfind(':');
            // Without a colon, substr(0, npos) is the whole text and may well be a good range; the
            // empty times then makes ParseByteCount fail, so the error is still given. 0-4K:3
            // becomes the range 0 to 4096 with 3 failures.
            const auto range = ParseByteRange(value.substr(0, colon));
            const std::string times = colon == std::string::npos ? "" : value.substr(colon + 1);
            const auto failures = ParseByteCount(times);
            if (!range || !failures || times.find_first_not_of("0123456789") != std::string::npos ||
                *failures == 0 || *failures > 1000000)
                return fail("--flaky: '" + value +
                            "' is not A-B:N (a byte range and 1 to 1000000 failing reads)");
            options.flaky.push_back({*range, static_cast<unsigned>(*failures)});
        } else if (argument == "--vanish-as") {
            if (value == "failing")
                options.vanishAs = VanishMode::Failing;
            else if (value == "unplugged")
                options.vanishAs = VanishMode::Unplugged;
            else if (value == "no-medium")
                options.vanishAs = VanishMode::NoMedium;
            else
                return fail("--vanish-as: '" + value +
                            "' is none of failing, unplugged and no-medium");
            vanishAsGiven = true;
        } else if (IsSpeedOption(argument)) {
            const std::string error = ParseSpeedOption(argument, value, options.speed);
            if (!error.empty())
                return fail(error);
        } else if (argument == "--backing") {
            if (value.empty())
                return fail("--backing needs a file name");
            options.backingFile = value;
        } else {
            return fail("unknown option " + argument);
        }
    }

    if (vanishAsGiven && !options.vanishAfter)
        return fail("--vanish-as needs --vanish-after");
    if (positional.size() != 1)
        return fail(positional.empty() ? "the mount directory is missing"
                                       : "only one mount directory may be given");
    options.mountDir = positional.front();
    if (!sizeGiven)
        return fail("--size is required");
    if (options.size == 0)
        return fail("--size must be more than 0 bytes");
    // Keeps the size far below 2^63 too, so CheckSpeedLimits can cast it to a signed integer
    // unchanged.
    if (options.size > (std::uint64_t{1} << 50))
        return fail("--size is larger than 1 PiB");
    if (options.capacity) {
        if (*options.capacity == 0 || *options.capacity >= options.size)
            return fail("--capacity must be more than 0 and less than --size");
        if (!pastCapacity)
            return fail("--capacity needs --past-capacity lose or wrap");
        options.pastCapacity = *pastCapacity;
    } else if (pastCapacity) {
        return fail("--past-capacity needs --capacity");
    }
    // Must follow the block above, which sets options.pastCapacity. The period lies strictly
    // between capacity and size: with --size 64M and --capacity 16M, 32M is good, while 16M and
    // 64M are refused.
    if (options.wrapPeriod) {
        if (!options.capacity || options.pastCapacity != PastCapacity::Wrap)
            return fail("--wrap-period needs --capacity with --past-capacity wrap");
        if (*options.wrapPeriod <= *options.capacity || *options.wrapPeriod >= options.size)
            return fail("--wrap-period must be more than --capacity and less than --size");
    }
    // Pointers spare a copy of the lists. The deduced pairs hold each name as a const char*, so
    // names of different length still give one type, which the braced list needs.
    for (const auto& [ranges, name] : {std::pair{&options.readFail, "--read-fail"},
                                       std::pair{&options.writeFail, "--write-fail"},
                                       std::pair{&options.unstable, "--unstable"}}) {
        const std::string error = CheckRanges(*ranges, name, options.size);
        if (!error.empty())
            return fail(error);
    }
    for (const DiskOptions::Flaky& flaky : options.flaky) {
        const std::string error = CheckRanges({flaky.range}, "--flaky", options.size);
        if (!error.empty())
            return fail(error);
    }
    if (const std::string error = CheckSpeedLimits(options.speed, options.size); !error.empty())
        return fail(error);
    result.options = std::move(options);
    return result;
}

// Written by hand and tied to nothing: a new option or a changed limit in ParseArguments or
// ParseSpeedOption needs its line here as well, and the 60 s of --hang-after are set by Hang in
// main.cpp.
std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " --size BYTES [options] MOUNTDIR\n"
           "Serves one file MOUNTDIR/disk of BYTES bytes with the faults chosen below.\n"
           "Byte counts are plain numbers or have a K, M or G suffix (powers of 1024).\n"
           "  --size BYTES             size of the disk (required)\n"
           "  --backing FILE           keep the bytes in FILE (sparse) instead of memory\n"
           "  --read-fail A-B          reads touching bytes [A,B) fail with EIO (repeatable)\n"
           "  --write-fail A-B         writes touching bytes [A,B) fail with EIO, nothing is\n"
           "                           stored (repeatable)\n"
           "  --capacity N             only the first N bytes are real; with\n"
           "  --past-capacity lose     writes at or past N are lost, reads there give zeros\n"
           "  --past-capacity wrap     offsets at or past N wrap onto the start (modulo N)\n"
           "  --wrap-period P          with wrap: offsets go modulo P (N < P < size) and\n"
           "                           the cells of [N, P) are lost (a chained fake)\n"
           "  --unstable A-B           each byte of [A,B) reads back with its lowest bit\n"
           "                           flipped on every second read of it (repeatable)\n"
           "  --delay-ms N             sleep N ms in every transfer\n"
           "  --fail-delay-ms N        sleep N ms more in every read that fails, as a dying\n"
           "                           card waits before it gives up\n"
           "  --flaky A-B:N            the first N reads touching bytes [A,B) fail with EIO,\n"
           "                           later ones read them (repeatable)\n"
           "  --vanish-after BYTES     once BYTES have been transferred (reads and writes),\n"
           "                           every transfer fails with EIO\n"
           "  --vanish-as MODE         with --vanish-after, how the disk looks then: failing\n"
           "                           (EIO, the default), unplugged (EIO, and the file\n"
           "                           disk leaves the directory) or no-medium (ENOMEDIUM)\n"
           "  --hang-after BYTES       once BYTES have been transferred, every transfer hangs\n"
           "                           until its caller gets a signal, then fails with EINTR\n"
           "                           (after 60 s without one, with EIO)\n"
           "  --hang-count N           with --hang-after, only the first N transfers past\n"
           "                           the mark hang; the later ones go through\n"
           "  --read-mbps R            reads move at most R MB/s (1 MB = 1048576 bytes)\n"
           "  --write-mbps W           writes move at most W MB/s\n"
           "  --latency-us N           every transfer takes N microseconds more\n"
           "  --slow-zone A-B:MBPS     bytes of [A,B) read and write at MBPS (repeatable)\n"
           "The program runs in the foreground until the directory is unmounted\n"
           "(fusermount3 -u MOUNTDIR) or it gets SIGTERM or SIGINT.\n";
}

}  // namespace drovask::faultdisk
