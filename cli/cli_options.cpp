#include "cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/pattern_test.h"
#include "images/image_kind.h"
#include "platform/disks.h"

namespace drovask {

const char* const kPatternList[20] = {"55", "AA", "00", "01", "02", "04", "08", "10", "20", "40",
                                      "80", "FF", "FE", "FD", "FB", "F7", "EF", "DF", "BF", "7F"};

namespace {

std::string Trim(const std::string& text) {
    const auto notSpace = [](unsigned char c) { return c > ' '; };
    auto begin = std::find_if(text.begin(), text.end(), notSpace);
    auto end = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

int32_t PassCountFor(int testLength, int32_t cycles) {
    switch (testLength) {
        case 1: return 0;   // "Burn it!"
        case 2: return cycles;
        case 3: return -1;  // until the first pass with errors
        default: return 1;
    }
}

}  // namespace

TCliOptions ParseCliOptions(const TSwitches& switches) {
    TCliOptions options;
    options.showHelp = switches.SwitchPresent("--help") || switches.SwitchPresent("-h") ||
                       switches.SwitchPresent("/?");
    options.demo = switches.SwitchPresent("--demo");

    const int access = switches.SwitchInt("/ACCESS", 1, 0);
    if (access < atTempFile || access > atPhysical) {
        options.usageError = "/ACCESS must be 0 (temporary file), 1 (logical drive) or 2 (physical device).";
        return options;
    }
    options.run.access = static_cast<TAccessType>(access);

    const int action = switches.SwitchInt("/ACTION", 1, 0);
    if (action < taReadTest || action > taErase) {
        options.usageError = "/ACTION must be a number from 0 to 5.";
        return options;
    }
    if (action == taPartEdit) {
        options.usageError = "/ACTION=2 (low level initialization) is not available in the console.";
        return options;
    }
    options.run.action = static_cast<TAction>(action);
    if (options.run.access == atTempFile && options.run.action != taWriteTest) {
        options.usageError = "With /ACCESS=0 only the write and read test (/ACTION=1) can run; the other "
                             "actions need /ACCESS=1 or /ACCESS=2.";
        return options;
    }
    if (options.run.action == taSave || options.run.action == taLoad) {
        // Without a file dialog the name decides the kind: ".zim" is compressed.
        options.run.imageFile = Trim(switches.SwitchText("/FILE", 1, ""));
        options.run.compressed = IsCompressedImageName(options.run.imageFile);
        if (options.run.imageFile.empty()) {
            options.usageError = "Save and load image need the image file: /FILE=path.";
            return options;
        }
    }

    const int pattern = switches.SwitchInt("/PATTERN", 1, 0);
    options.run.patternMode = (pattern >= pmSmallSet && pattern <= pmDelayedVerify) ? pattern : pmSmallSet;

    const std::string delayed = Upper(Trim(switches.SwitchText("/DELAYED", 1, kPatternList[0])));
    const bool listed = std::find(std::begin(kPatternList), std::end(kPatternList), delayed) !=
                        std::end(kPatternList);
    options.run.patternByte = PatternByteFromText(listed ? delayed : kPatternList[0]);

    const int32_t cycles = ClampCycles(switches.SwitchInt("/TESTCOUNT", 1, 1));
    options.run.passCount = PassCountFor(switches.SwitchInt("/TESTLEN", 1, 0), cycles);

    options.skipConfirmation = switches.SwitchPresent("/SURE");
    options.start = Trim(switches.SwitchText("/START", 1, ""));
    if (options.start.empty() && !options.demo && !options.showHelp)
        options.usageError = "No target: name one with /START, or run the demonstration with --demo.";
    return options;
}

std::string ResolveStartTarget(TAccessType access, const std::string& start) {
    std::error_code error;
    if (access == atTempFile) {
        // A folder inside a volume stands for the volume that holds it.
        if (!std::filesystem::is_directory(start, error))
            return {};
        MountEntry mount;
        if (!FindMountOf(std::filesystem::canonical(start, error).string(), mount))
            return {};
        return mount.mountPoint;
    }
    if (!std::filesystem::exists(start, error))
        return {};
    return start;
}

}  // namespace drovask
