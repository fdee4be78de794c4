/*
 * Shows a run as text: log lines, questions, a drive map, and one progress line that is redrawn in
 * place. The progress line ends without a line break, so log lines, interactive steps and prompts
 * first remove it through ClearProgressLine, with m_progressShown telling whether it is there.
 * SetRunning opens and closes the time in which ProcessMessages may draw it, from the stage kept
 * by SetLabel and the speeds and times in the shared run state. Questions fall back to a refusal
 * when nobody can answer or a stop signal has come.
 */
#include "cli/terminal_view.h"

#include <algorithm>

#include "cli/terminal_text.h"
#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_state.h"
#include "platform/stop_signals.h"
#include "run/remaining_time.h"
#include "text/text_routines.h"

namespace drovask {

namespace {

// At most four redraws a second, however often ProcessMessages is called.
constexpr uint64_t kRedrawMs = 250;

// Message texts break lines with carriage returns, as the window shows them.
std::string WithNewlines(const std::string& text) {
    return TerminalLines(text);
}

// The letters must agree with the legend that PrintDriveMap prints; a color without a case shows
// as untouched.
char BlockCharacter(TColor color) {
    switch (color) {
        case Read:
            return 'r';
        case Verified:
            return 'v';
        case Written:
            return 'w';
        case PhysicalError:
            return 'E';
        case LogicalError:
            return 'L';
        case FailedWaiting:
            return '?';
        default:
            return '.';
    }
}

}  // namespace

TerminalView::TerminalView(TTerminal terminal, TRunState& state, Clock& clock)
    : m_terminal(terminal), m_state(state), m_clock(clock) {}

// The carriage return goes to the start of the line and the escape sequence erases to its end. The
// flag keeps these bytes out of output on which no progress was drawn, such as a log sent to a
// file.
void TerminalView::ClearProgressLine() {
    if (m_progressShown) {
        std::fputs("\r\033[K", m_terminal.out);
        m_progressShown = false;
    }
}

void TerminalView::AppendLog(const std::string& text, uint32_t color) {
    ClearProgressLine();
    // Control characters are made visible before the color codes are added; the other way round
    // the codes themselves would be printed as text.
    const std::string line = TerminalLine(text);
    if (color == kLogRed && m_terminal.outIsTerminal)
        std::fprintf(m_terminal.out, "\033[31m%s\033[0m\n", line.c_str());
    else
        std::fprintf(m_terminal.out, "%s\n", line.c_str());
    std::fflush(m_terminal.out);
}

// Only the stage is kept, and it appears with the next redraw; other labels have no place on the
// progress line.
void TerminalView::SetLabel(TLabel label, const std::string& text) {
    if (label == TLabel::Stage)
        m_stage = text;
}

// The map is not followed while it changes; PrintDriveMap shows it as it stands when called.
void TerminalView::DriveMapChanged(const TDriveMap&) {}

// False means that no form exists for this step and nothing was printed or run.
bool TerminalView::RunInteractiveStep(TInteractiveStep& step) {
    const TStepForms::TForm* form = m_forms.FormFor(step);
    if (form == nullptr)
        return false;
    ClearProgressLine();
    (*form)(step);
    std::fflush(m_terminal.out);
    m_lastDraw = m_clock.NowMs();  // the form's last lines stay a moment before the progress
    return true;
}

void TerminalView::SetRunning(bool running) {
    m_running = running;
    if (!running)
        ClearProgressLine();
}

void TerminalView::ProcessMessages() {
    if (!m_running || !m_terminal.outIsTerminal)
        return;
    const uint64_t now = m_clock.NowMs();
    // With the last draw at 1000 ms, a call at 1249 does nothing and one at 1250 draws.
    if (now - m_lastDraw < kRedrawMs)
        return;
    m_lastDraw = now;
    DrawProgressLine();
}

void TerminalView::DrawProgressLine() {
    const uint64_t now = m_clock.NowMs();
    // A maximum of 0 gives 0% instead of a division by zero. Starting with 100.0 makes the
    // arithmetic floating point: 1 of 3 gives 33.3, not 0.
    const double percent = m_progressMax > 0 ? 100.0 * m_progress / m_progressMax : 0.0;
    std::string remain = "n/a";
    // A start tick of 0 counts as no pass begun: the time since then would mean nothing, so the
    // remaining time stays "n/a".
    const uint64_t passStart = m_state.PassStartTick;
    if (const auto left = PassRemainingMs(now - passStart, m_progress, m_progressMax);
        left && passStart != 0)
        remain = ElapsedText(*left);
    // Erasing first leaves no tail of a longer line behind a shorter one. Without a line break the
    // text could wait in the buffer, hence the flush after it.
    std::fprintf(m_terminal.out, "\r\033[K%-9s %5.1f%%  read %s  write %s  elapsed %s  remain %s",
                 TerminalLine(m_stage).c_str(), percent, SpeedText(m_state.ReadSpeed).c_str(),
                 SpeedText(m_state.WriteSpeed).c_str(),
                 ElapsedText(now - m_state.RunStartTick).c_str(), remain.c_str());
    std::fflush(m_terminal.out);
    m_progressShown = true;
}

// Empty means no answer: a stop signal, the end of the input or a read error. Enter alone gives a
// line break, which MessageBox takes as a refusal too.
std::string TerminalView::ReadAnswerLine() {
    // A stop signal ends the wait for an answer, also one that came just before it and one
    // that reached another thread than this one.
    if (!WaitForInputOrStop(m_terminal.in))
        return {};
    char line[256];
    if (!std::fgets(line, sizeof line, m_terminal.in))
        return {};
    return line;
}

TMsgAnswer TerminalView::MessageBox(const std::string& text, const std::string& caption, TMsgIcon,
                                    TMsgButtons buttons) {
    ClearProgressLine();
    std::fprintf(m_terminal.out, "%s: %s\n", caption.c_str(), WithNewlines(text).c_str());
    // A plain message needs no answer, so it never holds up a run.
    if (buttons == TMsgButtons::Ok) {
        std::fflush(m_terminal.out);
        return TMsgAnswer::Ok;
    }
    // Without a terminal nobody can agree: the answer is the safe one.
    if (!m_terminal.inIsTerminal) {
        std::fprintf(m_terminal.out, "No terminal to answer on: taking \"No\".\n");
        std::fflush(m_terminal.out);
        // A question with OK and Cancel has no "No", so its refusal is Cancel.
        return buttons == TMsgButtons::OkCancel ? TMsgAnswer::Cancel : TMsgAnswer::No;
    }
    const bool okCancel = buttons == TMsgButtons::OkCancel;
    std::fputs(okCancel ? "[o/C] " : "[y/N] ", m_terminal.out);
    std::fflush(m_terminal.out);
    // A stop signal ends the wait (EINTR) or came just before it: the safe answer.
    const std::string answer = StopSignalReceived() ? std::string() : ReadAnswerLine();
    // The signal is tested again because it may arrive during the wait; then even a typed "y" is
    // dropped. 'n' refuses both kinds of question: it is not 'o', so the one gives Cancel, and
    // neither 'y' nor 'c', so the other gives No.
    const char first =
        answer.empty() || StopSignalReceived() ? 'n' : static_cast<char>(std::tolower(answer[0]));
    if (okCancel)
        return first == 'o' ? TMsgAnswer::Ok : TMsgAnswer::Cancel;
    if (first == 'y')
        return TMsgAnswer::Yes;
    return buttons == TMsgButtons::YesNoCancel && first == 'c' ? TMsgAnswer::Cancel
                                                               : TMsgAnswer::No;
}

void TerminalView::ReplugPrompt(const std::string& text, const std::string& caption) {
    ClearProgressLine();
    std::fprintf(m_terminal.out, "%s: %s\n", caption.c_str(), WithNewlines(text).c_str());
    // Without a terminal nobody can say the device is back: the run goes on, as a
    // question takes its safe answer.
    if (!m_terminal.inIsTerminal) {
        std::fputs("No terminal to answer on: going on.\n", m_terminal.out);
        std::fflush(m_terminal.out);
        return;
    }
    std::fputs("Press Enter to go on. ", m_terminal.out);
    std::fflush(m_terminal.out);
    // The line is thrown away: Enter, the end of the input and a stop signal all return alike, and
    // the caller learns nothing of which it was.
    ReadAnswerLine();
}

// Call it once the progress line is gone, as after SetRunning(false): it does not clear that line
// itself.
void TerminalView::PrintDriveMap(const TDriveMap& map) {
    const auto& blocks = map.Blocks();
    // The blocks are gone through once beforehand, because the legend is printed above the rows
    // and must know whether '?' occurs in them.
    bool waiting = false;
    for (std::size_t i = 0; i < blocks.Count(); ++i)
        waiting |= blocks.Items(i).Color() == FailedWaiting;
    // The rescue's state is named only where a save that ended early left it.
    std::fprintf(m_terminal.out,
                 "Drive map, 1 block = %lld sectors (. untouched  r read  v verified  "
                 "w written  E physical error  L logical error%s):\n",
                 static_cast<long long>(map.UnitsPerBlock() / 512),
                 waiting ? "  ? failed, to be read again" : "");
    // With a width of 0 no row would ever count as full and all blocks would land on one line; at
    // least 1 prevents that.
    const std::size_t perRow = std::max<std::size_t>(map.MaxHorizontal(), 1);
    std::string row;
    for (std::size_t i = 0; i < blocks.Count(); ++i) {
        row += BlockCharacter(blocks.Items(i).Color());
        // The second condition prints a last row that is not full: 10 blocks at 4 a row give 4, 4
        // and 2. A map without blocks prints the legend alone.
        if (row.size() == perRow || i + 1 == blocks.Count()) {
            std::fprintf(m_terminal.out, "  %s\n", row.c_str());
            row.clear();
        }
    }
    std::fflush(m_terminal.out);
}

}  // namespace drovask
