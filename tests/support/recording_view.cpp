/*
 * Turns what a run told its view into values that tests can compare, and plays the user's part in
 * its questions. The run's calls fill the public records, while the const accessors build new
 * vectors from them and leave the records as they were. DriveMapChanged keeps only the latest
 * colours, whereas log lines, events and questions accumulate.
 */
#include "tests/support/recording_view.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace drovask {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TRunEvent. Enums are printed as their numbers.
void PrintTo(const TRunEvent& event, std::ostream* out) {
    *out << "{type " << static_cast<int>(event.type) << ", failure "
         << static_cast<int>(event.failure) << ", [" << event.from << ", " << event.to << "), at "
         << event.at << ", expected " << event.expected << ", found " << event.found << ", error "
         << event.error << ", got " << event.got << (event.endsPass ? ", ends the pass" : "")
         << ", probe step " << static_cast<int>(event.probeStep) << ", capacity "
         << static_cast<int>(event.capacity) << ", usable " << event.usableSize << " of "
         << event.announcedSize << ", pass " << event.pass << ", status " << int{event.status}
         << ", errors " << event.errors << ", message \"" << event.message << "\", text \""
         << event.text << "\", answer " << static_cast<int>(event.answer) << "}";
}

}  // namespace drovask

namespace drovask::testing {

std::vector<std::string> RecordingView::LogTexts() const {
    std::vector<std::string> texts;
    for (const LogLine& line : log)
        texts.push_back(line.text);
    return texts;
}

std::vector<std::string> RecordingView::RedLines() const {
    std::vector<std::string> texts;
    // Red sits in the lowest byte of these colours.
    for (const LogLine& line : log)
        if (line.color == 0x0000FF)
            texts.push_back(line.text);
    return texts;
}

// Works on a copy of log. For a start line, "A" and an elapsed line it returns just "A"; with
// opened false, the elapsed line would stay in the result.
std::vector<LogLine> RecordingView::RunLines(bool opened) const {
    std::vector<LogLine> lines = log;
    if (lines.empty() || lines.front().text.find(", started ") == std::string::npos ||
        lines.front().color != 0) {
        // ADD_FAILURE marks the test as failed but doesn't stop it, so the lines are still
        // returned for the caller's own comparison.
        ADD_FAILURE() << "the run's first line does not name its start: "
                      << (lines.empty() ? "(empty log)" : lines.front().text);
        return lines;
    }
    lines.erase(lines.begin());
    if (!opened)
        return lines;
    // Checks for empty again, since removing the first line may have left nothing and back() needs
    // an element.
    if (lines.empty() || !lines.back().text.starts_with("Elapsed ") ||
        lines.back().text.find(", average read speed ") == std::string::npos) {
        ADD_FAILURE() << "the run's last line does not give its time and speeds: "
                      << (lines.empty() ? "(none)" : lines.back().text);
        return lines;
    }
    lines.pop_back();
    return lines;
}

std::vector<std::string> RecordingView::RunTexts(bool opened) const {
    std::vector<std::string> texts;
    for (const LogLine& line : RunLines(opened))
        texts.push_back(line.text);
    return texts;
}

std::vector<TRunEvent> RecordingView::EventsOf(TRunEventType type) const {
    std::vector<TRunEvent> found;
    for (const TRunEvent& event : events)
        if (event.type == type)
            found.push_back(event);
    return found;
}

std::vector<RecordingView::FailedRange> RecordingView::FailedRanges() const {
    std::vector<FailedRange> ranges;
    for (const TRunEvent& event : EventsOf(TRunEventType::ChunkFailed))
        ranges.push_back({event.failure, event.from, event.to});
    return ranges;
}

// Counts blocks in the last map shown, not over all changes.
int RecordingView::CountColor(TColor color) const {
    return static_cast<int>(std::count(mapColors.begin(), mapColors.end(), color));
}

void RecordingView::DriveMapChanged(const TDriveMap& map) {
    ++mapChanges;
    mapUnitsPerBlock = map.UnitsPerBlock();
    // Each call brings the whole map, so without clearing, CountColor would add up blocks from
    // earlier calls.
    mapColors.clear();
    for (std::size_t i = 0; i < map.Blocks().Count(); ++i)
        mapColors.push_back(map.Blocks().Items(i).Color());
}

TMsgAnswer RecordingView::MessageBox(const std::string& text, const std::string& caption,
                                     TMsgIcon icon, TMsgButtons buttons) {
    questions.push_back({text, caption, icon, buttons});
    // A box with only an Ok button uses up no scripted answer: with Yes queued, an Ok box followed
    // by a real question still gives Yes to the question. Both are recorded first.
    if (buttons == TMsgButtons::Ok)
        return TMsgAnswer::Ok;
    if (answers.empty())
        return defaultAnswer;
    const TMsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

void RecordingView::ReplugPrompt(const std::string& text, const std::string& caption) {
    replugPrompts.push_back(text);
    // Also recorded as a question, so that questions shows prompts and message boxes in the order
    // they came.
    questions.push_back({text, caption, TMsgIcon::Information, TMsgButtons::Ok});
}

}  // namespace drovask::testing
