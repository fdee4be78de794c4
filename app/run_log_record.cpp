/*
 * Collects the text of a run with a time on each line, and forms a file name for it from the
 * target and the start time.
 */
#include "app/run_log_record.h"

#include "run/log_file.h"

namespace drovask {

void TRunLogRecord::Add(const std::string& time, const std::string& text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // Without a further break end is npos, and substr cuts the huge count to what is left.
        m_text += TimedLogLine(time, text.substr(start, end - start));
        if (end == std::string::npos)
            return;
        // A text ending in a break therefore adds an empty timed line.
        start = end + 1;
    }
}

std::string SuggestedLogName(const std::string& target, const std::string& localStartTime) {
    std::string name = "drovask";
    // The last part of the path: sdb for /dev/sdb, the mount point's or file's name.
    std::string path = target;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Without a slash npos + 1 wraps to 0 and the whole name is kept.
    std::string part = path.substr(path.find_last_of('/') + 1);
    for (char& c : part) {
        if (c == ' ' || c == ':' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    }
    if (!part.empty())
        name += "-" + part;
    // "2027-01-01 14:12:05" becomes "2027-01-01-1412".
    if (localStartTime.size() >= 16)
        name += "-" + localStartTime.substr(0, 10) + "-" + localStartTime.substr(11, 2) +
                localStartTime.substr(14, 2);
    return name + ".log";
}

}  // namespace drovask
