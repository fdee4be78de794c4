#pragma once
// What the run report tells of its target beside what the open found: the records
// the target lists were filled from. No other device is looked at.
#include "discovery/device_lists.h"
#include "report/run_report.h"
#include "run/run_options.h"

namespace drovask {

// lists: the lists the run's target was chosen from; none for a target that no list
// holds (the console's scratch image).
TReportTarget DescribeTarget(const TRunOptions& options, const TDeviceLists* lists);

}  // namespace drovask
