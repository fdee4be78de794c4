#pragma once
// The texts that tell the user what a run is about to touch and how it went: the
// target as the destructive-data question and the first log line name it, the
// action, the image file, and the line after the closing line.
#include <cstdint>
#include <string>

#include "run/run_options.h"

namespace drovask {

// The target with what tells it apart: device node (or file), size, model or backing
// file, labels. "/dev/sdb (14.91 GB, SanDisk Cruzer, label "STICK")". probeLabels
// lets a volume that udev does not know be read for its label.
std::string TargetText(const TRunOptions& options, bool probeLabels);

// The question's own line: "Target: " + the target text, and the mount points that
// the run unmounts before it writes.
std::string DestroyTargetLine(const TRunOptions& options);

// "Write and read test (small pattern set, one full pass)".
std::string ActionText(const TRunOptions& options);

// The first line of a run: action, target and the local start time.
std::string RunStartLine(const TRunOptions& options, const std::string& localTime);

// "Image file: /backup/stick.zim (compressed image)".
std::string ImageFileLine(const std::string& path, bool compressed);

// After the closing line: "Elapsed 00:01:02, average read speed 12.00 MB/s, average
// write speed n/a." A speed of 0 (nothing moved that way) shows as n/a.
std::string RunSummaryLine(uint64_t elapsedMs, double readSpeed, double writeSpeed);

// The local wall-clock time, "2026-12-22 07:40:00".
std::string LocalTimeText();

// The harmonic mean of pass speeds above 0: the speed over all passes when each
// pass moves the same amount. Collected pass by pass.
class TAverageSpeed {
  public:
    void AddPass(double speed);
    double Average() const;

  private:
    int m_passes = 0;
    double m_inverseSum = 0.0;
};

}  // namespace drovask
