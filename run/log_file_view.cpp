/*
 * Sends log text to the view the user sees first and then to the run's log file, stamped with the
 * local time. A question and its answer wait in m_heldLines until the next AppendLog call writes
 * them ahead of its own text. File lines go through Write, whose first failure sets m_failed and
 * ends the file's log while the shown view carries on.
 */
#include "run/log_file_view.h"

#include <algorithm>

#include "engine/log_colors.h"
#include "run/run_log_lines.h"
#include "text/translate.h"

namespace drovask {

TLogFileView::TLogFileView(RunView& shown, TLogFile file)
    : m_shown(shown), m_file(std::move(file)) {}

namespace {

std::string AnswerLine(TMsgAnswer answer) {
    switch (answer) {
        case TMsgAnswer::Yes:
            return Translate("tstAnsweredYes", "Answered: Yes");
        case TMsgAnswer::No:
            return Translate("tstAnsweredNo", "Answered: No");
        case TMsgAnswer::Cancel:
            return Translate("tstAnsweredCancel", "Answered: Cancel");
        case TMsgAnswer::Ok:
            break;
    }
    return Translate("tstAnsweredOk", "Answered: OK");
}

}  // namespace

bool TLogFileView::Write(const std::string& text) {
    if (m_failed)
        return false;
    if (const int error = m_file.Append(LocalTimeText(), text); error != 0) {
        m_failed = true;
        m_shown.AppendLog(LogFileErrorText(m_file.Path(), error), kLogRed);
        return false;
    }
    return true;
}

void TLogFileView::AppendLog(const std::string& text, uint32_t color) {
    m_shown.AppendLog(text, color);
    // The held lines get the time of this call, not of the answer, because Write reads the clock
    // for each line.
    for (const std::string& held : m_heldLines)
        Write(held);
    m_heldLines.clear();
    Write(text);
}

TMsgAnswer TLogFileView::MessageBox(const std::string& text, const std::string& caption,
                                    TMsgIcon icon, TMsgButtons buttons) {
    const TMsgAnswer answer = m_shown.MessageBox(text, caption, icon, buttons);
    // As the console shows it: the caption before the text, one line for each of its
    // lines (a message breaks them with carriage returns), the empty ones left out.
    const std::string shown = caption + ": " + text;
    for (std::size_t start = 0; start < shown.size();) {
        // With caption "Warning!" and text "A\r\rB" this holds "Warning!: A" and "B". Without a
        // further break, end is clamped to the text's size and the loop ends after that piece.
        const std::size_t end = std::min(shown.find_first_of("\r\n", start), shown.size());
        if (end > start)
            m_heldLines.push_back(shown.substr(start, end - start));
        start = end + 1;
    }
    m_heldLines.push_back(AnswerLine(answer));
    return answer;
}

std::optional<TLogFile> OpenRunLogFile(const std::string& path, RunView& view) {
    int error = 0;
    TLogFile file = TLogFile::Open(path, error);
    if (!file.IsOpen()) {
        view.AppendLog(LogFileErrorText(path, error), kLogRed);
        return std::nullopt;
    }
    return file;
}

}  // namespace drovask
