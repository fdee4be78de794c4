/*
 * Folds the events of one run into counters and flags, then words them as one line with a tone.
 * OnEvent only records; nothing is judged until Verdict, which tests the recorded facts in a fixed
 * order of precedence: open failure, no end yet, bad capacity, then the final status. AreasText
 * lists the errors counted and DoneText words a clean run. Start has to come before the setters
 * and the events, because it wipes everything they store.
 */
#include "run/run_verdict.h"

#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

// one: the text for a single area ("%s" its size); many: for more ("%d" areas, "%s").
std::string AreaText(int64_t count, int64_t bytes, const std::string& one,
                     const std::string& many) {
    // The single-area text takes the size as its only value, while the plural one takes the count
    // first, so a translation must keep those placeholders.
    if (count == 1)
        return SafeFormat(one, {MegabytesText(bytes)});
    return SafeFormat(many, {count, MegabytesText(bytes)});
}

}  // namespace

// Assigning a freshly built object clears the members through their default initialisers, so a
// member added later is reset too if it has one. Action and variant are stored after that, or they
// would be lost.
void TVerdictBuilder::Start(TAction action, TPatternVariant variant) {
    *this = TVerdictBuilder();
    m_action = action;
    m_variant = variant;
}

void TVerdictBuilder::OnEvent(const TRunEvent& event) {
    switch (event.type) {
        case TRunEventType::PassEnd:
            ++m_passes;
            break;
        case TRunEventType::ChunkFailed: {
            if (event.deviceGone || event.probeStep == TProbeStep::Backup ||
                event.probeStep == TProbeStep::Probe)
                break;  // the run's end tells of these
            // Stays null for image file failures: they count no area of the target, and the
            // verdict then rests on the final status.
            TAreas* areas = nullptr;
            switch (event.failure) {
                case TFailure::Read:
                    areas = &m_unreadable;
                    break;
                case TFailure::Write:
                case TFailure::Flush:
                    areas = &m_unwritable;
                    break;
                case TFailure::Mismatch:
                case TFailure::Crc:
                    areas = &m_mismatched;
                    break;
                case TFailure::ImageRead:
                case TFailure::ImageWrite:
                    break;
            }
            if (!areas)
                break;
            ++areas->count;
            // The end is exclusive: from 1048576 to 3145728 adds 2097152 bytes. A failure with a
            // negative start or an empty range still counts as an area but adds no bytes.
            if (event.from >= 0 && event.to > event.from)
                areas->bytes += event.to - event.from;
            break;
        }
        // The kind counts only together with m_capacityFound, since its default is ckGood even
        // when no such event came.
        case TRunEventType::Capacity:
            m_capacityFound = true;
            m_capacity = event.capacity;
            m_usable = event.usableSize;
            m_announced = event.announcedSize;
            break;
        case TRunEventType::Result:
            m_ended = true;
            m_status = event.status;
            m_message = event.message;
            break;
        case TRunEventType::Rescue:
            // What the rescue could not read in the end, not every failed attempt.
            m_unreadable = {event.rescue.badAreas, event.rescue.bad};
            break;
        // Named one by one instead of under a default, so that a compiler that warns of unhandled
        // enumerators points here when an event type is added.
        case TRunEventType::PassStart:
        case TRunEventType::Question:
        case TRunEventType::SpeedSeries:
        case TRunEventType::SpeedCheck:
            break;
    }
}

// An empty result means that no area was counted, and Verdict relies on that to tell a clean run
// from a failed one. Two kinds together read like "2 unreadable areas, 1.00 MB; 1 area could not
// be written, 0.50 MB".
std::string TVerdictBuilder::AreasText() const {
    std::string text;
    const auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += "; ";
        text += part;
    };
    if (m_unreadable.count > 0)
        add(AreaText(m_unreadable.count, m_unreadable.bytes,
                     Translate("tstVerdictUnreadable1", "1 unreadable area, %s"),
                     Translate("tstVerdictUnreadable", "%d unreadable areas, %s")));
    if (m_unwritable.count > 0)
        add(AreaText(m_unwritable.count, m_unwritable.bytes,
                     Translate("tstVerdictUnwritable1", "1 area could not be written, %s"),
                     Translate("tstVerdictUnwritable", "%d areas could not be written, %s")));
    if (m_mismatched.count > 0)
        add(AreaText(
            m_mismatched.count, m_mismatched.bytes,
            Translate("tstVerdictMismatch1", "1 area returned other data than was written, %s"),
            Translate("tstVerdictMismatch", "%d areas returned other data than was written, %s")));
    return text;
}

// What a run without errors did.
std::string TVerdictBuilder::DoneText() const {
    // These runs get a text that claims writing only. A WriteTest with another variant than
    // DelayedWrite falls through to the "read and verified" text at the end.
    const bool writesOnly =
        m_action == TAction::Erase || m_action == TAction::Load ||
        (m_action == TAction::WriteTest && m_variant == TPatternVariant::DelayedWrite);
    if (writesOnly)
        return SafeFormat(Translate("tstVerdictWritten", "No errors: %s written"),
                          {MegabytesText(m_targetSize)});
    if (m_action == TAction::Save)
        return SafeFormat(Translate("tstVerdictSaved", "No errors: %s read and saved"),
                          {MegabytesText(m_targetSize)});
    if (m_action == TAction::PartEdit || m_action == TAction::SpeedCheck)
        return Translate("tstVerdictDone", "Completed without errors");
    // Verdict has already returned for other kinds than ckGood, so a capacity found here is the
    // announced one.
    if (m_action == TAction::Capacity && m_capacityFound)
        return SafeFormat(Translate("tstVerdictGenuine", "No errors: holds the %s it announces"),
                          {MegabytesText(m_announced)});
    return SafeFormat(Translate("tstVerdictVerified", "No errors: %s read and verified"),
                      {MegabytesText(m_targetSize)});
}

TVerdict TVerdictBuilder::Verdict() const {
    // Tested before m_ended, because a run that never opened its target gets no Result event and
    // would otherwise give an empty verdict.
    if (!m_openFailure.empty())
        return {SafeFormat(Translate("tstVerdictNotOpened", "Not started: %s"), {m_openFailure}),
                TVerdictTone::Bad};
    if (!m_ended)
        return {};
    // A fake first: its missing capacity is the answer, whatever else was found.
    if (m_capacityFound && m_capacity != ckGood) {
        if (m_capacity == ckDamaged)
            return {Translate("tstVerdictDamaged",
                              "Damaged: the first sector does not keep what is written"),
                    TVerdictTone::Bad};
        return {SafeFormat(Translate("tstVerdictCounterfeit",
                                     "Counterfeit: holds %s of the %s it announces"),
                           {MegabytesText(m_usable), MegabytesText(m_announced)}),
                TVerdictTone::Bad};
    }
    const std::string areas = AreasText();
    switch (m_status) {
        case trDeviceGone: {
            const std::string gone = Translate("tstVerdictGone", "The device went away");
            return {areas.empty() ? gone : gone + "; " + areas, TVerdictTone::Bad};
        }
        // A stop alone is neutral, but areas already counted make it bad: at 40 per cent with one
        // read failure the line is "Stopped after 40 %: 1 unreadable area, ...".
        case trInterrupted: {
            const std::string stopped = SafeFormat(
                Translate("tstVerdictStopped", "Stopped after %d %%"), {int64_t{m_percent}});
            if (areas.empty())
                return {stopped, TVerdictTone::Neutral};
            return {stopped + ": " + areas, TVerdictTone::Bad};
        }
        // This status does not rule out failed areas, so the areas decide between good and bad.
        case trOk:
            if (areas.empty() && m_passes == 0)
                return {};  // nothing ran (no image file was chosen)
            if (areas.empty())
                return {DoneText(), TVerdictTone::Good};
            return {areas, TVerdictTone::Bad};
        default:
            break;
    }
    // Under the remaining statuses counted areas say more than the message, which is used only
    // when there are none.
    if (!areas.empty())
        return {areas, TVerdictTone::Bad};
    return {SafeFormat(Translate("tstVerdictFailed", "Failed: %s"), {m_message}),
            TVerdictTone::Bad};
}

}  // namespace drovask
