#include "app/log_view.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "app/palette_colors.h"
#include "drivemap/drive_map_widget.h"
#include "engine/log_colors.h"
#include "run/log_file.h"
#include "run/run_log_lines.h"

namespace drovask {

int LogLength(const QTextEdit& log) {
    // characterCount counts one separator per line plus the final one.
    return log.document()->characterCount() - 1;
}

namespace {

// Every appended line marks its block, so an empty first line is told from an empty log.
constexpr int kLine = 1;
constexpr int kNoLine = -1;

// The time a line was shown at, kept with its block.
class TLineTime : public QTextBlockUserData {
  public:
    explicit TLineTime(std::string time) : time(std::move(time)) {}
    const std::string time;
};

bool HasLines(const QTextDocument& document) {
    return document.blockCount() > 1 || document.firstBlock().userState() == kLine;
}

void RemoveFirstLine(QTextDocument& document) {
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::Start);
    if (document.blockCount() > 1) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return;
    }
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    document.firstBlock().setUserState(kNoLine);
}

}  // namespace

void AppendLogLine(QTextEdit& log, const QString& text, uint32_t color, bool limitSize) {
    AppendLogLine(log, text, color, limitSize, LocalTimeText());
}

void AppendLogLine(QTextEdit& log, const QString& text, uint32_t color, bool limitSize,
                   const std::string& time) {
    QTextDocument& document = *log.document();
    log.setUpdatesEnabled(false);
    while (limitSize && LogLength(log) >= kLogLimit)
        RemoveFirstLine(document);

    QTextCharFormat format;
    if (color != kLogDefault)
        format.setForeground(ShownColor(ToQColor(color, log.palette()), log.palette()));
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    if (HasLines(document))
        cursor.insertBlock();
    // A line carries its own colour; it does not inherit the one before it.
    QTextBlockFormat blockFormat;
    cursor.setBlockFormat(blockFormat);
    cursor.setBlockCharFormat(format);
    const int firstBlock = cursor.blockNumber();
    cursor.insertText(text, format);
    cursor.block().setUserState(kLine);
    // A text with line breaks fills several blocks: each keeps the time.
    for (int number = firstBlock; number <= cursor.blockNumber(); ++number)
        document.findBlockByNumber(number).setUserData(new TLineTime(time));

    log.setUpdatesEnabled(true);
    // The newest line in view, from its start: lines are longer than the view, and the
    // view follows its own cursor whenever it is shown or resized.
    QTextCursor lineStart(cursor.block());
    log.setTextCursor(lineStart);
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
    log.horizontalScrollBar()->setValue(0);
}

std::string TimedLogText(const QTextEdit& log) {
    const QTextDocument& document = *log.document();
    if (!HasLines(document))
        return {};
    std::string text;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        const auto* time = static_cast<const TLineTime*>(block.userData());
        text += TimedLogLine(time ? time->time : std::string(), block.text().toStdString());
    }
    return text;
}

}  // namespace drovask
