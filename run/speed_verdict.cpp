/*
 * Judges the measured speeds against the speed classes and words the outcome. SpeedVerdict packs
 * figures, class names and the card's claim into one event; SpeedCheckLines later builds its text
 * from that event alone, looking the classes up again by name. The event therefore has to be
 * filled by SpeedVerdict, or in the same way, before it is turned into lines.
 */
#include "run/speed_verdict.h"

#include <cstdio>

#include "engine/sd_status.h"
#include "engine/speed_classes.h"
#include "engine/speed_text.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// One decimal with a point, as scripts read it whatever the locale.
std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A negative value stands for no figure, while 0 is shown as 0. Adding 0.5 before the cast rounds
// to the nearest whole number: 1833.6 becomes 1834.1 and is cut to 1834.
std::string Iops(double value) {
    if (value < 0)
        return Translate("tstNA", "n/a");
    return std::to_string(static_cast<int64_t>(value + 0.5));
}

// The values go in as sustained speed, position of the slowest region, average speed; the read and
// write texts and their translations have to keep that order.
std::string SequentialLine(const std::string& format, const TSequentialFigures& figures) {
    return SafeFormat(format, {Figure(figures.sustainedMBps), PositionText(figures.slowestAt),
                               Figure(figures.averageMBps)});
}

// An empty list gives an empty string, which is why the line for a met claim puts "no class" in
// its place.
std::string Joined(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

}  // namespace

TRunEvent SpeedVerdict(const TSpeedCheckReport& report, const TCardRegisters& card) {
    TRunEvent event;
    event.type = TRunEventType::SpeedCheck;
    event.speedCheck = report;
    TMeasuredSpeeds measured;
    // The sustained write speed is judged, not the average: with 23.4 MB/s sustained and 41.0
    // average, 23.4 counts. Sequential read speed is reported but takes no part in the judgement.
    measured.sustainedWriteMBps = report.large.write.sustainedMBps;
    measured.readIops = report.single.readIops;
    measured.writeIops = report.single.writeIops;
    measured.queuedReadIops = report.queued.readIops;
    measured.queuedWriteIops = report.queued.writeIops;
    const TClassVerdict verdict = JudgeClasses(measured);
    for (const TSpeedClass* speedClass : verdict.met)
        event.classesMet.push_back(speedClass->name);
    for (const TSpeedClass* speedClass : verdict.missed)
        event.classesMissed.push_back(speedClass->name);
    // SpeedCheckLines compares these exact strings to choose its claim line, so both places must
    // change together.
    event.cardBus = card.bus == TCardBus::SdHost ? "sd-host"
                    : card.bus == TCardBus::Usb  ? "usb"
                                                 : "other";
    if (card.bus == TCardBus::SdHost) {
        // No value means that the claim could not be told, which differs from a claim that is
        // known but lists no class.
        if (const auto claimed = ClaimedClasses(card.sdStatus)) {
            event.claimKnown = true;
            event.classesClaimed = *claimed;
            for (const std::string& name : *claimed) {
                // A claimed name that the lookup does not find is kept in the claim but not
                // counted as missed, as there is no requirement to hold it against.
                const TSpeedClass* speedClass = FindSpeedClass(name);
                if (speedClass && !Meets(*speedClass, measured))
                    event.claimsMissed.push_back(name);
            }
        }
    }
    return event;
}

std::vector<std::string> SpeedCheckLines(const TRunEvent& verdict) {
    const TSpeedCheckReport& report = verdict.speedCheck;
    std::vector<std::string> lines;
    lines.push_back(SequentialLine(Translate("tstSpeedSeqWrite",
                                             "Sequential write: %s MB/s sustained (slowest "
                                             "region at %s), %s MB/s average"),
                                   report.large.write));
    lines.push_back(SequentialLine(Translate("tstSpeedSeqRead",
                                             "Sequential read: %s MB/s sustained (slowest "
                                             "region at %s), %s MB/s average"),
                                   report.large.read));
    lines.push_back(SafeFormat(
        Translate("tstSpeedRandom",
                  "Random 4 KiB: read %s IOPS, write %s IOPS (queue depth %d); "
                  "read %s IOPS, write %s IOPS (queue depth %d)"),
        {Iops(report.single.readIops), Iops(report.single.writeIops),
         static_cast<int64_t>(report.single.queueDepth), Iops(report.queued.readIops),
         Iops(report.queued.writeIops), static_cast<int64_t>(report.queued.queueDepth)}));
    // The event carries names, while VerdictLine wants the class entries. The names must be ones
    // FindSpeedClass knows; SpeedVerdict takes them from the entries themselves.
    TClassVerdict classes;
    for (const std::string& name : verdict.classesMet)
        classes.met.push_back(FindSpeedClass(name));
    for (const std::string& name : verdict.classesMissed)
        classes.missed.push_back(FindSpeedClass(name));
    lines.push_back(VerdictLine(classes));
    // At most one claim line is added. The order matters: a known claim is tested before the bare
    // "sd-host" case, which is thus left with cards whose claim could not be read. A card on the
    // "other" bus gets no claim line from SpeedVerdict's event.
    if (verdict.cardBus == "usb")
        lines.push_back(Translate("tstSpeedClaimUsb",
                                  "Behind a USB card reader the card's own classes cannot be "
                                  "read: its claim is not known."));
    else if (verdict.claimKnown && verdict.claimsMissed.empty())
        lines.push_back(
            SafeFormat(Translate("tstSpeedClaimMet", "The card claims %s and meets it."),
                       {verdict.classesClaimed.empty() ? Translate("tstNoClass", "no class")
                                                       : Joined(verdict.classesClaimed)}));
    else if (verdict.claimKnown)
        lines.push_back(
            SafeFormat(Translate("tstSpeedClaimMissed", "The card claims %s and misses %s."),
                       {Joined(verdict.classesClaimed), Joined(verdict.claimsMissed)}));
    else if (verdict.cardBus == "sd-host")
        lines.push_back(Translate("tstSpeedClaimUnknown",
                                  "The kernel does not show the card's SD status: its claim is "
                                  "not known."));
    return lines;
}

// The lookup may find nothing, so the class is tested before NeedsText uses it; the requirement is
// then left empty.
std::string MissedClaimLine(const std::string& name) {
    const TSpeedClass* speedClass = FindSpeedClass(name);
    return SafeFormat(
        Translate("tstSpeedMissesClaim", "The card misses its own class %s (needs %s)."),
        {name, speedClass ? NeedsText(*speedClass) : std::string()});
}

}  // namespace drovask
