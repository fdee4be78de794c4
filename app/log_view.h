#pragma once
// The coloured log: one line per message, limited to 64 KiB while "Scroll log" is on.
#include <QString>
#include <cstdint>
#include <string>

class QTextEdit;

namespace drovask {

constexpr int kLogLimit = 65536;

// Appends text as a new last line in color ($00BBGGRR; the toolkit's default colour
// for kLogDefault). With limitSize, whole lines are first removed from the top while
// the log holds kLogLimit characters or more, so only the new line may pass the limit.
// The line keeps time, the local time it was shown at ("2026-12-22 10:31:05").
void AppendLogLine(QTextEdit& log, const QString& text, uint32_t color, bool limitSize,
                   const std::string& time);
// The same, at the local time now.
void AppendLogLine(QTextEdit& log, const QString& text, uint32_t color, bool limitSize);

// Every line of the log with its time, as the log file of a run holds them.
std::string TimedLogText(const QTextEdit& log);

// The length of the log text, lines joined with one line break each.
int LogLength(const QTextEdit& log);

}  // namespace drovask
