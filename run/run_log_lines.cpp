/*
 * Turns a run's options and the facts queried about its target into the texts that the start
 * question and the log show. The functions return strings and leave showing them to the caller.
 * DestroyTargetLine and RunStartLine both go through TargetText, which queries the facts, has
 * FactParts put them in order and Join make one list of them. Facts are queried anew on each call,
 * so two lines of one run can differ when the device changes in between. The only state kept
 * between calls is the sum in TAverageSpeed.
 */
#include "run/run_log_lines.h"

#include <cstdio>
#include <ctime>

#include "engine/target_access.h"
#include "platform/disks.h"
#include "platform/target_facts.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (const std::string& part : parts) {
        // Tests the text so far, not the position: empty parts at the front leave no separator,
        // but one in the middle does, so "a", "", "b" gives "a, , b".
        if (!joined.empty())
            joined += separator;
        joined += part;
    }
    return joined;
}

// In MB as the lists give it ("262,144.00 MB"), so that the question's target line reads
// as the entry the user chose.
std::string SizeText(int64_t size) {
    return MegabytesText(size);
}

// What tells the target apart, after its path: size, model, backing file, labels.
std::vector<std::string> FactParts(const TTargetFacts& facts) {
    std::vector<std::string> parts;
    if (!facts.blockDevice)
        parts.push_back(Translate("tstImageFileTarget", "disk image file"));
    // A negative size means unknown. Only a block device then reads as having no media; an image
    // file just goes without a size. Size 0 counts as known and is shown.
    if (facts.size >= 0)
        parts.push_back(SizeText(facts.size));
    else if (facts.blockDevice)
        parts.push_back(Translate("tstNoMedia", "<NO MEDIA>"));
    if (!facts.model.empty())
        parts.push_back(facts.model);
    if (!facts.backingFile.empty())
        parts.push_back(
            SafeFormat(Translate("tstBackingFile", "backing file %s"), {facts.backingFile}));
    for (const std::string& label : facts.labels)
        parts.push_back(SafeFormat(Translate("tstLabel", "label \"%s\""), {label}));
    return parts;
}

std::string FactsText(const std::string& path, const TTargetFacts& facts) {
    if (path.empty())
        return Translate("tstNoTarget", "no target selected");
    if (!facts.exists)
        return SafeFormat(Translate("tstTargetMissing", "%s (not found)"), {path});
    // The brackets are never empty: FactParts gives an image file its kind, and a block device its
    // size or the no-media text.
    return path + " (" + Join(FactParts(facts), ", ") + ")";
}

// The device a temporary file's volume is mounted from; empty when it is not mounted.
std::string MountedDevice(const std::string& mountPoint) {
    MountEntry mount;
    if (!FindMountOf(mountPoint, mount))
        return {};
    return mount.source;
}

// Counts above 1 reach the default, so 5 gives "5 cycles"; 0 and -1 are the special values of
// TRunOptions::passCount and must be caught before it.
std::string TestLengthText(int32_t passCount) {
    switch (passCount) {
        case 1:
            return Translate("tstOnePass", "one full pass");
        case 0:
            return Translate("tstUntilStopped", "until stopped");
        case -1:
            return Translate("tstTillError", "until first error found");
        default:
            return SafeFormat(Translate("tstCycles", "%d cycles"), {int64_t{passCount}});
    }
}

std::string PatternText(const TRunOptions& options) {
    char hex[8];
    // A byte gives two digits and the "h", so 0x55 becomes "55h"; with the closing zero that takes
    // 4 of the 8 chars.
    std::snprintf(hex, sizeof hex, "%02Xh", options.patternByte);
    switch (options.variant) {
        case TPatternVariant::SmallSet:
            return Translate("tstSmallPatternSet", "small pattern set");
        case TPatternVariant::FullSet:
            return Translate("tstFullPatternSet", "full pattern set");
        case TPatternVariant::DelayedWrite:
            return SafeFormat(Translate("tstWritePattern", "write pattern %s"), {std::string(hex)});
        case TPatternVariant::DelayedVerify:
            break;
    }
    // Reached by DelayedVerify, the one variant that breaks out of the switch instead of
    // returning.
    return SafeFormat(Translate("tstVerifyPattern", "verify pattern %s"), {std::string(hex)});
}

std::string CapacityModeText(const TRunOptions& options) {
    // The mode is tested before keepData, which is true by default and so may be set for a full
    // test too, where it has no say in the text.
    if (options.capacityMode == TCapacityMode::FullTest)
        return Translate("tstCapVariantFull", "full test");
    return options.keepData ? Translate("tstCapVariantKeep", "fast probe, the data kept")
                            : Translate("tstCapVariantDestroy", "fast probe, the data not kept");
}

}  // namespace

std::string TargetText(const TRunOptions& options, bool probeLabels) {
    if (options.access != TAccessType::TempFile)
        return FactsText(options.target, QueryTargetFacts(options.target, probeLabels));
    // For a temporary file the target is a mount point, so the facts have to come from the device
    // mounted there.
    const std::string device = MountedDevice(options.target);
    std::string text = SafeFormat(Translate("tstTempFileTarget", "file %s on %s"),
                                  {std::string(kTempFileName), options.target});
    const TTargetFacts facts = QueryTargetFacts(device, probeLabels);
    // A mount source need not be a path that exists, as with tmpfs; the text then ends after the
    // mount point, without brackets.
    if (!device.empty() && facts.exists) {
        std::vector<std::string> parts = FactParts(facts);
        parts.insert(parts.begin(), device);
        text += " (" + Join(parts, ", ") + ")";
    }
    return text;
}

std::string DestroyTargetLine(const TRunOptions& options) {
    std::string line =
        SafeFormat(Translate("tstTargetLine", "Target: %s"), {TargetText(options, true)});
    if (options.access == TAccessType::TempFile)
        return line;
    // A second query, for the mount points alone, so labels need no probing here.
    const std::vector<std::string> mounts = QueryTargetFacts(options.target, false).mountPoints;
    if (!mounts.empty())
        line += SafeFormat(Translate("tstWillUnmount", "; %s will be unmounted first"),
                           {Join(mounts, ", ")});
    return line;
}

std::string ActionText(const TRunOptions& options) {
    const TActionRow& row = RowOf(options.action);
    // In brackets after the name: the variant, then the test length of an action that
    // repeats by it.
    std::vector<std::string> details;
    switch (row.variants) {
        case TVariantChoice::PatternVariants:
            details.push_back(PatternText(options));
            break;
        case TVariantChoice::CapacityModes:
            details.push_back(CapacityModeText(options));
            break;
        case TVariantChoice::None:
            break;
    }
    // Added after the variant, since the order of details is the order in the brackets.
    if (RepeatsByTestLength(options.action, options.variant))
        details.push_back(TestLengthText(options.passCount));
    const std::string name = Translate(row.logName);
    return details.empty() ? name : name + " (" + Join(details, ", ") + ")";
}

std::string RunStartLine(const TRunOptions& options, const std::string& localTime) {
    // Labels are not probed: RunTest logs this line before it takes the run's locks. A label shown
    // in the question can therefore be absent here.
    return SafeFormat(Translate("tstRunStart", "%s of %s, started %s."),
                      {ActionText(options), TargetText(options, false), localTime});
}

std::string ImageFileLine(const std::string& path, bool compressed) {
    return SafeFormat(Translate("tstImageFileLine", "Image file: %s (%s)."),
                      {path, compressed ? Translate("tstCompressedImage", "compressed image")
                                        : Translate("tstRawImage", "raw image")});
}

std::string RunSummaryLine(uint64_t elapsedMs, double readSpeed, double writeSpeed) {
    const auto speed = [](double value) {
        return value > 0.0 ? SpeedText(value) : Translate("tstNA", "n/a");
    };
    return SafeFormat(
        Translate("tstRunSummary", "Elapsed %s, average read speed %s, average write speed %s."),
        {ElapsedText(elapsedMs), speed(readSpeed), speed(writeSpeed)});
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills the caller's own struct, as this runs on the run's worker thread
    // while other threads may convert times as well.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void TAverageSpeed::AddPass(double speed) {
    // A pass that moved nothing that way has speed 0; its inverse would be infinite and pull the
    // whole average down to 0.
    if (speed <= 0.0)
        return;
    ++m_passes;
    m_inverseSum += 1.0 / speed;
}

double TAverageSpeed::Average() const {
    // Passes at 10 and 40 give 2 / (0.1 + 0.025) = 16, not 25, because the slow pass takes more of
    // the time. Without a counted pass the result is 0, which RunSummaryLine shows as n/a.
    return m_passes > 0 ? m_passes / m_inverseSum : 0.0;
}

}  // namespace drovask
