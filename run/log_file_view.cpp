/*
 * Each log line goes to the shown view first and then to the file, until the first failed write
 * ends the file's part for good.
 */
#include "run/log_file_view.h"

#include "engine/log_colors.h"
#include "run/run_log_lines.h"

namespace drovask {

TLogFileView::TLogFileView(RunView& shown, TLogFile file)
    : m_shown(shown), m_file(std::move(file)) {}

void TLogFileView::AppendLog(const std::string& text, uint32_t color) {
    m_shown.AppendLog(text, color);
    if (m_failed)
        return;
    if (const int error = m_file.Append(LocalTimeText(), text); error != 0) {
        m_failed = true;
        // Sent straight to the shown view, so the error line is not itself tried on the failing
        // file.
        m_shown.AppendLog(LogFileErrorText(m_file.Path(), error), kLogRed);
    }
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
