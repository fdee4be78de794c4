#pragma once
// The coloured log: one line per message, limited to 64 KiB while "Scroll log" is on.
#include <QString>
#include <cstdint>

class QTextEdit;

namespace drovask {

constexpr int kLogLimit = 65536;

// Appends text as a new last line in color ($00BBGGRR; the toolkit's default colour
// for kLogDefault). With limitSize, whole lines are first removed from the top while
// the log holds kLogLimit characters or more, so only the new line may pass the limit.
void AppendLogLine(QTextEdit& log, const QString& text, uint32_t color, bool limitSize);

// The length of the log text, lines joined with one line break each.
int LogLength(const QTextEdit& log);

}  // namespace drovask
