/*
 * Turns one run into the text of a JSON document. OnEvent sorts the events into members while the
 * run goes on: passes, failures and questions collect in lists, while a rescue, speed or capacity
 * event replaces the one kept before it. After the run, Json joins those members with the start
 * and end data, calling small functions that each return one piece of the document. Unknown
 * values, held as empty texts or negative numbers, mostly become JSON null, so that their keys
 * stay in place. Scripts read the fixed names given here, so changing one changes the format for
 * them.
 */
#include "report/run_report.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "drivemap/drive_map.h"
#include "platform/system_error.h"

namespace drovask {

namespace {

using nlohmann::ordered_json;

// A default-constructed ordered_json is null, so an unknown text is told apart from a text that
// was read.
ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? ordered_json() : ordered_json(text);
}

// Only negative values count as unknown: 0 is a real offset or size and stays 0, while -1 becomes
// null.
ordered_json NumberOrNull(int64_t value) {
    return value < 0 ? ordered_json() : ordered_json(value);
}

// The last enumerator leaves the switch for the final return, so every path returns a name without
// a default label. FailureName and CapacityKindKey are built the same way.
const char* AccessName(TAccessType access) {
    switch (access) {
        case TAccessType::TempFile:
            return "temporary-file";
        case TAccessType::Logical:
            return "logical-drive";
        case TAccessType::Physical:
            break;
    }
    return "physical-device";
}

const char* ActionName(TAction action) {
    // The names are looked up by the enumerator's number, so they must stand in the order of
    // TAction. The assertion below compares only the counts; a new action needs its name at its
    // own position.
    constexpr const char* kNames[] = {"read-test",      "write-test", "low-level-initialization",
                                      "save-image",     "load-image", "full-erase",
                                      "capacity-check", "speed-check"};
    static_assert(std::size(kNames) == std::size(kActions), "a name for every action");
    return kNames[static_cast<std::size_t>(action)];
}

ordered_json VariantName(const TRunOptions& options) {
    // The action's row in the table decides which option is the variant: the pattern variant, the
    // capacity mode or neither. An option that the action does not use is thus left out of the
    // report, whatever value it holds.
    switch (RowOf(options.action).variants) {
        case TVariantChoice::PatternVariants:
            switch (options.variant) {
                case TPatternVariant::SmallSet:
                    return "small-pattern-set";
                case TPatternVariant::FullSet:
                    return "full-pattern-set";
                case TPatternVariant::DelayedWrite:
                    return "delayed-write";
                case TPatternVariant::DelayedVerify:
                    return "delayed-verify";
            }
            break;
        case TVariantChoice::CapacityModes:
            return options.capacityMode == TCapacityMode::Probe ? "fast-probe" : "full-test";
        case TVariantChoice::None:
            break;
    }
    return nullptr;
}

// The sign of passCount carries the meaning: 0 gives until-stopped, -1 gives until-errors and 3
// gives passes. OptionsJson writes the number itself as passesAsked only in the last case.
const char* TestLengthName(int32_t passCount) {
    if (passCount == 0)
        return "until-stopped";
    if (passCount < 0)
        return "until-errors";
    return "passes";
}

const char* StatusName(uint8_t status) {
    switch (status) {
        case trOk:
            return "ok";
        case trInvalidHandle:
            return "invalid-handle";
        case trWriteError:
            return "write-error";
        case trReadError:
            return "read-error";
        case trInterrupted:
            return "interrupted";
        case trDeviceGone:
            return "device-gone";
        // The status is a plain byte, so a value without a name here can arrive. ResultJson writes
        // the number beside the name, which keeps such a value readable.
        default:
            return "unknown";
    }
}

const char* FailureName(TFailure failure) {
    switch (failure) {
        case TFailure::Read:
            return "read";
        case TFailure::Write:
            return "write";
        case TFailure::Mismatch:
            return "mismatch";
        case TFailure::Crc:
            return "crc";
        case TFailure::Flush:
            return "flush";
        case TFailure::ImageRead:
            return "image-read";
        case TFailure::ImageWrite:
            break;
    }
    return "image-write";
}

// The drive map's colours by the states they paint.
const char* BlockStateName(TColor color) {
    switch (color) {
        case Untouched:
            return "untouched";
        case Read:
            return "read";
        case Verified:
            return "verified";
        case Written:
            return "written";
        case PhysicalError:
            return "physical-error";
        case LogicalError:
            return "logical-error";
        case FailedWaiting:
            return "failed-waiting";
        // Colours without a state of their own share this name. DriveMapJson compares colours and
        // not names, so two neighbouring runs can both read other.
        default:
            return "other";
    }
}

std::string HexByte(int value) {
    // Room for two digits and the closing zero. The mask keeps the value within two digits: 10
    // gives 0A. It would also turn -1 into FF, so callers with an unknown byte must test for that
    // first, as FailureJson does.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

ordered_json SystemError(int code) {
    if (code == 0)
        return nullptr;
    // A braced list whose elements are all pairs starting with a text becomes a JSON object, here
    // and in the functions below. An element of another shape would turn the whole list into an
    // array.
    return {{"code", code}, {"text", SystemErrorText(code)}};
}

// The size and sector size come from the summary of the run, the other values from what was known
// of the target before it. A sector size of 0 is unknown too, so it is tested here instead of
// going through NumberOrNull, which would keep the 0.
ordered_json TargetJson(const TReportTarget& target, const TRunSummary& summary) {
    return {{"path", target.path},
            {"kind", target.kind},
            {"size", NumberOrNull(summary.targetSize)},
            {"sectorSize", summary.sectorSize > 0 ? ordered_json(summary.sectorSize) : nullptr},
            {"vendor", TextOrNull(target.vendor)},
            {"model", TextOrNull(target.model)},
            {"serial", TextOrNull(target.serial)},
            {"bus", TextOrNull(target.bus)},
            {"label", TextOrNull(target.label)},
            {"fileSystem", TextOrNull(target.fileSystem)},
            {"mountPoint", TextOrNull(target.mountPoint)}};
}

ordered_json OptionsJson(const TRunOptions& options, const std::vector<std::string>& switches) {
    // For an action that needs no image file, both imageFile and compressed are null, even if the
    // options hold values for them.
    const bool image = RowOf(options.action).needsImageFile;
    return {{"access", AccessName(options.access)},
            {"action", ActionName(options.action)},
            {"variant", VariantName(options)},
            {"pattern", HexByte(options.patternByte)},
            {"testLength", TestLengthName(options.passCount)},
            {"passesAsked", options.passCount > 0 ? ordered_json(options.passCount) : nullptr},
            {"imageFile", image ? TextOrNull(options.imageFile) : nullptr},
            {"compressed", image ? ordered_json(options.compressed) : nullptr},
            {"keepData", options.keepData},
            {"switches", switches}};
}

// The pass number links this entry to the failures in errors, which carry the number of the pass
// they happened in.
ordered_json PassJson(const TRunEvent& pass) {
    return {{"pass", pass.pass},
            {"status", StatusName(pass.status)},
            {"message", pass.message},
            {"errors", pass.errors},
            {"bytesRead", pass.bytesRead},
            {"bytesWritten", pass.bytesWritten},
            {"readSpeed", pass.readSpeed},
            {"writeSpeed", pass.writeSpeed},
            {"durationMs", pass.durationMs}};
}

// The pass is handed in separately: OnEvent stored it beside the event, from the last PassStart.
// For expected and found, 0 is a real byte and only a negative value is unknown, so expected 0 and
// found 255 are written as 00 and FF.
ordered_json FailureJson(int32_t pass, const TRunEvent& event) {
    ordered_json failure = {
        {"pass", pass},
        {"kind", FailureName(event.failure)},
        {"from", NumberOrNull(event.from)},
        {"to", NumberOrNull(event.to)},
        {"firstDifference", NumberOrNull(event.at)},
        {"expected", event.expected >= 0 ? ordered_json(HexByte(event.expected)) : nullptr},
        {"found", event.found >= 0 ? ordered_json(HexByte(event.found)) : nullptr},
        {"systemError", SystemError(event.error)},
        {"endsPass", event.endsPass}};
    // From here on, keys are added only when they apply and are otherwise missing, not null; a
    // reader must test for their presence. A count of 0 bytes is still written.
    if (event.endsPass && event.got >= 0)
        failure["bytesGot"] = event.got;
    if (event.deviceGone) {
        failure["deviceGone"] = true;
        failure["device"] = event.device;
    }
    if (event.changedByFrom >= 0)
        failure["changedByWrite"] = {{"from", event.changedByFrom}, {"to", event.changedByTo}};
    // The count of bad sectors goes only with a finding, so a failure without one does not show a
    // count that nobody made.
    if (!event.finding.empty()) {
        failure["badSectors"] = event.badSectors;
        failure["finding"] = event.finding;
    }
    return failure;
}

// Neighbouring blocks of one colour are joined into one run, which keeps the document short.
// Colours Read, Read, Verified give read with 2 blocks and verified with 1; the runs together add
// up to the value of blocks.
ordered_json DriveMapJson(const TDriveMap& map) {
    ordered_json runs = ordered_json::array();
    const std::vector<TColor> colors = map.BlockColors();
    for (std::size_t i = 0; i < colors.size();) {
        std::size_t end = i;
        // The bound is tested before the element is read. The first comparison is of colors[i]
        // with itself, so end moves at least one block on: no run is empty and the outer loop
        // ends.
        while (end < colors.size() && colors[end] == colors[i])
            ++end;
        runs.push_back({{"state", BlockStateName(colors[i])}, {"blocks", end - i}});
        i = end;
    }
    return {{"first", map.Min()},
            {"last", map.Max()},
            {"unitsPerBlock", map.UnitsPerBlock()},
            {"blocks", colors.size()},
            {"runs", runs}};
}

ordered_json RescueJson(const std::optional<TRescueTotals>& rescue) {
    // A run without a rescue event gets null rather than zeros, which would read like a rescue
    // that left nothing over.
    if (!rescue)
        return nullptr;
    return {{"finished", rescue->finished},
            {"nonTried", rescue->nonTried},
            {"nonTrimmed", rescue->nonTrimmed},
            {"nonScraped", rescue->nonScraped},
            {"bad", rescue->bad},
            {"badAreas", rescue->badAreas},
            {"passes", rescue->passes},
            {"mapFile",
             rescue->mapFile.empty() ? ordered_json(nullptr) : ordered_json(rescue->mapFile)}};
}

// A speed of 0 is kept as a figure; only a negative one means that there is none. IopsOrNull
// follows the same rule.
ordered_json SpeedOrNull(double mbps) {
    return mbps < 0 ? ordered_json() : ordered_json(mbps);
}

ordered_json SpeedSeriesJson(const TRunEvent& series) {
    // Created as an array so that a series without points is written as an empty list; a default
    // value would be null.
    ordered_json points = ordered_json::array();
    for (const TSpeedPoint& point : series.speeds)
        points.push_back({{"from", point.from},
                          {"to", point.to},
                          {"readMBps", SpeedOrNull(point.readMBps)},
                          {"writeMBps", SpeedOrNull(point.writeMBps)}});
    return {{"stretchBytes", series.stretch}, {"points", points}};
}

ordered_json IopsOrNull(double iops) {
    return iops < 0 ? ordered_json() : ordered_json(iops);
}

ordered_json SequentialJson(const TSequentialFigures& figures) {
    return {{"sustained", figures.sustainedMBps},
            {"slowestRegionAt", figures.slowestAt},
            {"average", figures.averageMBps}};
}

// The figures of the large transfers appear twice: under the two sequential keys and again, beside
// the small ones, in byTransferSize. A change to SequentialJson therefore shows in both places.
ordered_json SpeedJson(const TRunEvent& check) {
    const TSpeedCheckReport& report = check.speedCheck;
    ordered_json transfers = ordered_json::array();
    for (const TTransferFigures* figures : {&report.small, &report.large})
        transfers.push_back({{"transferBytes", figures->transferBytes},
                             {"write", SequentialJson(figures->write)},
                             {"read", SequentialJson(figures->read)}});
    ordered_json readIops = ordered_json::object();
    ordered_json writeIops = ordered_json::object();
    for (const TRandomFigures* figures : {&report.single, &report.queued}) {
        // JSON keys are texts, so the queue depth is converted: a depth of 4 gives the key "4".
        // The two figures need different depths, or the second would replace the first.
        readIops[std::to_string(figures->queueDepth)] = IopsOrNull(figures->readIops);
        writeIops[std::to_string(figures->queueDepth)] = IopsOrNull(figures->writeIops);
    }
    ordered_json unrestored = ordered_json::array();
    for (const TByteRange& range : report.unrestored)
        unrestored.push_back({{"from", range.from}, {"to", range.to}});
    // claimed is null when the card's claim is not known, which differs from a known claim that
    // lists no classes.
    return {{"regionBytes", report.regionBytes},
            {"regions", report.regions},
            {"sequentialWriteMBps", SequentialJson(report.large.write)},
            {"sequentialReadMBps", SequentialJson(report.large.read)},
            {"byTransferSize", transfers},
            {"randomReadIops", readIops},
            {"randomWriteIops", writeIops},
            {"classesMet", check.classesMet},
            {"classesMissed", check.classesMissed},
            {"cardBus", check.cardBus},
            {"claimed", check.claimKnown ? ordered_json(check.classesClaimed) : ordered_json()},
            {"claimsMissed", check.claimsMissed},
            {"unrestored", unrestored}};
}

// Fixed English names, for scripts; the log's are translated.
const char* CapacityKindKey(TCapacityKind kind) {
    switch (kind) {
        case ckGood:
            return "good";
        case ckLimbo:
            return "limbo";
        case ckWraparound:
            return "wraparound";
        case ckChain:
            return "chain";
        case ckDamaged:
            break;
    }
    return "damaged";
}

// A wrap period of 0 is no period either, so it is turned into -1 for NumberOrNull to write as
// null; a positive period passes unchanged.
ordered_json CapacityJson(const TRunEvent& finding) {
    return {{"kind", CapacityKindKey(finding.capacity)},
            {"usableBytes", finding.usableSize},
            {"announcedBytes", finding.announcedSize},
            {"wrapPeriod", NumberOrNull(finding.wrapPeriod > 0 ? finding.wrapPeriod : -1)},
            {"durationMs", finding.durationMs}};
}

// The status is that of the last result, with one exception: if the target was not opened and that
// result still says trOk, the report says invalid-handle. A failure status already recorded is
// kept. The exit status comes from the caller and can tell of a failure while status is ok;
// exitReason then says why.
ordered_json ResultJson(const TReportEnd& end) {
    const TRunSummary& summary = end.summary;
    // A target that could not be opened ends the run before any action.
    const uint8_t status = summary.opened || summary.last.Status != trOk
                               ? summary.last.Status
                               : static_cast<uint8_t>(trInvalidHandle);
    ordered_json result = {{"status", StatusName(status)},
                           {"statusCode", status},
                           {"message", summary.last.Message},
                           {"opened", summary.opened},
                           {"openError", SystemError(summary.openError)},
                           {"passesDone", summary.passesDone},
                           {"totalErrors", summary.totalErrors},
                           {"exitStatus", end.exitStatus}};
    if (!end.exitReason.empty())
        result["exitReason"] = end.exitReason;
    return result;
}

}  // namespace

// Events must arrive in the order they happened, since a failure gets the number of the latest
// PassStart. What is kept is copied, so the caller may reuse its event afterwards.
void TRunReport::OnEvent(const TRunEvent& event) {
    switch (event.type) {
        case TRunEventType::PassStart:
            m_pass = event.pass;
            break;
        case TRunEventType::PassEnd:
            m_passes.push_back(event);
            break;
        case TRunEventType::ChunkFailed:
            // The earliest failures are the ones kept. Once the list is full, the next failure
            // only raises the counter, which Json writes as errorsLeftOut, so a reader can tell
            // that the list is cut.
            if (m_failures.size() < kReportErrorRecords)
                m_failures.push_back({m_pass, event});
            else
                ++m_failuresLeftOut;
            break;
        case TRunEventType::Question:
            m_questions.push_back(event);
            break;
        case TRunEventType::Rescue:
            m_rescue = event.rescue;
            break;
        case TRunEventType::SpeedSeries:
            m_speedSeries = event;
            break;
        case TRunEventType::SpeedCheck:
            m_speedCheck = event;
            break;
        case TRunEventType::Capacity:
            m_capacity = event;
            break;
        // Nothing is stored here because Json takes the result from the summary in TReportEnd.
        case TRunEventType::Result:
            break;
    }
}

// Changes no member, so it can be called again with another end. The map may be null; driveMap is
// then null, as it is when the target was not opened.
std::string TRunReport::Json(const TReportEnd& end, const TDriveMap* map) const {
    ordered_json passes = ordered_json::array();
    for (const TRunEvent& pass : m_passes)
        passes.push_back(PassJson(pass));
    ordered_json errors = ordered_json::array();
    for (const TFailureRecord& failure : m_failures)
        errors.push_back(FailureJson(failure.pass, failure.event));
    ordered_json questions = ordered_json::array();
    // Any answer other than Yes, No or Ok is written as cancel.
    for (const TRunEvent& question : m_questions)
        questions.push_back({{"caption", question.caption},
                             {"text", question.text},
                             {"answer", question.answer == TMsgAnswer::Yes  ? "yes"
                                        : question.answer == TMsgAnswer::No ? "no"
                                        : question.answer == TMsgAnswer::Ok ? "ok"
                                                                            : "cancel"}});
    // Every top-level key is present in every report: lists without entries are empty, and parts
    // for which no event came are null. A reader can thus look up any of them without testing for
    // the key.
    const ordered_json document = {
        {"format", "drovask-report"},
        {"version", 1},
        {"program", {{"name", "drovask"}, {"version", m_start.programVersion}}},
        {"startTime", m_start.startTime},
        {"endTime", end.endTime},
        {"host", m_start.hostName},
        {"target", TargetJson(m_start.target, end.summary)},
        {"options", OptionsJson(m_start.options, m_start.switches)},
        {"passes", passes},
        {"errors", errors},
        {"errorsLeftOut", m_failuresLeftOut},
        {"questions", questions},
        {"driveMap", map && end.summary.opened ? DriveMapJson(*map) : nullptr},
        {"rescue", RescueJson(m_rescue)},
        {"speedSeries", m_speedSeries ? SpeedSeriesJson(*m_speedSeries) : nullptr},
        {"speed", m_speedCheck ? SpeedJson(*m_speedCheck) : nullptr},
        {"capacity", m_capacity ? CapacityJson(*m_capacity) : nullptr},
        {"result", ResultJson(end)}};
    // Bytes that are no UTF-8 (a file name) become U+FFFD rather than failing the report.
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string IsoLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Time and offset are both formatted from this one conversion, so they agree even if the clock
    // changes between summer and winter time meanwhile. localtime_r fills the caller's structure
    // instead of a shared one.
    localtime_r(&now, &local);
    char time[32];
    char offset[8];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(offset, sizeof offset, "%z", &local);
    // +0100 becomes +01:00, as ISO 8601's extended form writes it.
    const std::string zone = offset;
    // The pieces cut below need a sign and four digits. With a text shorter than three characters,
    // substr(3) would throw.
    if (zone.size() != 5)
        return std::string(time) + "Z";
    // The first three characters are the sign and the hours, the rest the minutes: -0330 becomes
    // -03:30.
    return std::string(time) + zone.substr(0, 3) + ":" + zone.substr(3);
}

}  // namespace drovask
