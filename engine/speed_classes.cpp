/*
 * Judges measured speeds against a table of speed classes and words the outcome for the user.
 * JudgeClasses sorts the whole table into met and missed with Meets, and VerdictLine turns that
 * verdict into one translated line, using NeedsText for what a missed class asks. A verdict holds
 * pointers into the table, not copies, and keeps the table's order, which the wording depends on.
 */
#include "engine/speed_classes.h"

#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

// Limits are inclusive: a class asking 30 MB/s is met at 30.0 and missed at 29.9. Both random
// figures come from the same queue depth, so a deep-queue result can't make up for a class judged
// one transfer at a time.
bool Meets(const TSpeedClass& speedClass, const TMeasuredSpeeds& measured) {
    const double readIops = speedClass.queuedRandom ? measured.queuedReadIops : measured.readIops;
    const double writeIops =
        speedClass.queuedRandom ? measured.queuedWriteIops : measured.writeIops;
    return measured.sustainedWriteMBps >= speedClass.sequentialMBps &&
           readIops >= speedClass.randomReadIops && writeIops >= speedClass.randomWriteIops;
}

TClassVerdict JudgeClasses(const TMeasuredSpeeds& measured) {
    TClassVerdict verdict;
    for (const TSpeedClass& speedClass : kSpeedClasses)
        (Meets(speedClass, measured) ? verdict.met : verdict.missed).push_back(&speedClass);
    return verdict;
}

// The match is exact and case-sensitive; an unknown name gives null, so callers must check.
const TSpeedClass* FindSpeedClass(const std::string& name) {
    for (const TSpeedClass& speedClass : kSpeedClasses)
        if (name == speedClass.name)
            return &speedClass;
    return nullptr;
}

std::string NeedsText(const TSpeedClass& speedClass) {
    // Only when neither random limit is above zero is the speed named alone. The casts drop
    // fractions to suit %d.
    if (speedClass.randomReadIops <= 0 && speedClass.randomWriteIops <= 0)
        return SafeFormat(Translate("tstNeedsMBps", "%d MB/s"),
                          {static_cast<int64_t>(speedClass.sequentialMBps)});
    return SafeFormat(Translate("tstNeedsIops", "%d read IOPS, %d write IOPS and %d MB/s"),
                      {static_cast<int64_t>(speedClass.randomReadIops),
                       static_cast<int64_t>(speedClass.randomWriteIops),
                       static_cast<int64_t>(speedClass.sequentialMBps)});
}

std::string VerdictLine(const TClassVerdict& verdict) {
    std::string met;
    for (const TSpeedClass* speedClass : verdict.met)
        met += (met.empty() ? "" : " ") + std::string(speedClass->name);
    // Of each family (C, U, V, A) the first class missed: the ones above it are missed too.
    std::string missed;
    // Holds the first letters already reported. With V30, V60 and A1 missed in that order, V30 and
    // A1 are listed and V60 is skipped; the table must therefore list each family from slowest to
    // fastest.
    std::string families;
    for (const TSpeedClass* speedClass : verdict.missed) {
        if (families.find(speedClass->name[0]) != std::string::npos)
            continue;
        families += speedClass->name[0];
        missed += (missed.empty() ? "" : ", ") +
                  SafeFormat(Translate("tstMissedClass", "%s (needs %s)"),
                             {std::string(speedClass->name), NeedsText(*speedClass)});
    }
    // Filled in before either return, so both wordings have something to show after "Meets:".
    if (met.empty())
        met = Translate("tstNoClass", "no class");
    if (missed.empty())
        return SafeFormat(Translate("tstMeetsAll", "Meets: %s"), {met});
    return SafeFormat(Translate("tstMeetsMisses", "Meets: %s; misses %s"), {met, missed});
}

}  // namespace drovask
