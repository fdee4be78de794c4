#pragma once
// Every line of the run the log shows, with its time, from the run's first line on: the
// log view keeps only its last 64 KiB while "Scroll log" is on, but "Save log..." saves
// the whole run.
#include <string>

namespace drovask {

class TRunLogRecord {
  public:
    void Clear() { m_text.clear(); }
    // A text with line breaks is one line per part, each with the time.
    void Add(const std::string& time, const std::string& text);
    // As the log file of a run holds them.
    const std::string& Text() const { return m_text; }

  private:
    std::string m_text;
};

// The name "Save log..." suggests: "drovask-sdb-2027-01-01-1412.log" for a run on /dev/sdb
// that began at that local time ("2027-01-01 14:12:05"); "drovask-2027-...log" without a
// target, "drovask.log" before any run.
std::string SuggestedLogName(const std::string& target, const std::string& localStartTime);

}  // namespace drovask
