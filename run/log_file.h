#pragma once
// The log as a text file: every line the log shows, with the local time it was
// shown at, in UTF-8. A run's log file (/LOG) is appended to line by line as the
// run goes, so that a run that crashes or is killed leaves the lines so far; a saved
// log ("Save log...") is written whole under a temporary name and then put in place.
#include <string>

#include "platform/file.h"

namespace drovask {

// "2026-12-22 10:31:05 text\n": one line, its control characters (a line break too,
// tab aside) as \xHH as the console shows them, so that a name that holds a line break
// cannot forge a log line; an empty text is the time alone.
std::string TimedLogLine(const std::string& time, const std::string& text);

// The red line of a log file that cannot be opened or written; a path that is a symbolic
// link (refused with ELOOP) is said as such.
std::string LogFileErrorText(const std::string& path, int error);

class TLogFile {
  public:
    // Opens path for appending, created when it does not exist and never emptied.
    // A block device is refused (EINVAL): the log would be written into a disk. So is a
    // symbolic link (ELOOP): it is never followed, wherever it points.
    static TLogFile Open(const std::string& path, int& error);

    TLogFile() = default;
    // A file that this open created and that never got a line is removed again: a run
    // declined at its question leaves no log behind.
    ~TLogFile();
    TLogFile(TLogFile&& other) noexcept;
    TLogFile& operator=(TLogFile&& other) noexcept;
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }
    const std::string& Path() const { return m_path; }

    // The line of one log text with its time, written in one call: it reaches the
    // system before Append returns. 0 or the system's error code.
    int Append(const std::string& time, const std::string& text);

  private:
    void RemoveIfUnused();

    TFile m_file;
    std::string m_path;
    bool m_used = false;  // a line was written (or tried)
};

// Writes content as the file path, in place of an older one only once it is whole
// (temporary name in the same folder, synced, renamed). A symbolic link as path is
// refused, the link and what it points at left as they are. Empty when saved;
// otherwise the reason, in the system's words.
std::string SaveTextFile(const std::string& path, const std::string& content);

}  // namespace drovask
