// Speeds on the throttled fault disk: real transfers through a loop device onto a disk that
// moves 40 MB/s but only 5 MB/s in one zone. The zone must show where it is, in the
// console's lines and in the report, whichever run measured it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fault_disk.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using nlohmann::json;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::ProcessResult;
using testing::TempDir;

constexpr uint64_t kMb = 1048576;
constexpr uint64_t kZoneBegin = 8 * kMb;
constexpr uint64_t kZoneEnd = 10 * kMb;

FaultDiskOptions ThrottledDisk(uint64_t size) {
    FaultDiskOptions options;
    options.size = size;
    options.readMbps = 40;
    options.writeMbps = 40;
    options.slowZones = {{{kZoneBegin, kZoneEnd}, 5}};
    return options;
}

std::vector<std::string> Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return arguments;
}

json ReadReport(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return nullptr;
    return json::parse(in);
}

std::string LineStartingWith(const std::string& output, const std::string& start) {
    const std::size_t at = output.find("\n" + start);
    if (at == std::string::npos)
        return {};
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

// The slowest stretch of a direction of the report's series overlaps the zone, and the
// stretches wholly outside it are (by their median, as a stray stall of the host may slow
// one) at least three times as fast.
void ExpectZoneFound(const json& series, const char* direction) {
    double slowest = 1e18;
    uint64_t slowestFrom = 0, slowestTo = 0;
    std::vector<double> outside;
    for (const json& point : series["points"]) {
        if (point[direction].is_null())
            continue;
        const double speed = point[direction].get<double>();
        const uint64_t from = point["from"].get<uint64_t>();
        const uint64_t to = point["to"].get<uint64_t>();
        if (speed < slowest) {
            slowest = speed;
            slowestFrom = from;
            slowestTo = to;
        }
        if (to <= kZoneBegin || from >= kZoneEnd)
            outside.push_back(speed);
    }
    EXPECT_GT(slowestTo, kZoneBegin) << direction << " " << series.dump();
    EXPECT_LT(slowestFrom, kZoneEnd) << direction << " " << series.dump();
    ASSERT_FALSE(outside.empty()) << direction << " " << series.dump();
    std::nth_element(outside.begin(), outside.begin() + outside.size() / 2, outside.end());
    EXPECT_GT(outside[outside.size() / 2], 3 * slowest) << direction << " " << series.dump();
}

TEST(SpeedByPosition, TheWriteTestFindsTheSlowZoneInBothDirections) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    FaultDisk disk(ThrottledDisk(16 * kMb));
    const std::string report = dir.File("run.json");
    const ProcessResult result = testing::RunProgram(Cli(
        {"/ALL", "/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + disk.Device(), "/REPORT=" + report}));
    ASSERT_EQ(0, result.exitCode) << result.output;
    const json document = ReadReport(report);
    ASSERT_TRUE(document.is_object()) << result.output;
    const json& series = document["speedSeries"];
    ASSERT_TRUE(series.is_object()) << document.dump();
    ExpectZoneFound(series, "writeMBps");
    ExpectZoneFound(series, "readMBps");
    // The console's last lines name the zone too.
    for (const char* start : {"Writing by position: ", "Reading by position: "}) {
        const std::string line = LineStartingWith(result.output, start);
        EXPECT_TRUE(line.find(" at 7 MB; fastest ") != std::string::npos ||
                    line.find(" at 8 MB; fastest ") != std::string::npos ||
                    line.find(" at 9 MB; fastest ") != std::string::npos)
            << start << "\n"
            << result.output;
    }
}

}  // namespace
}  // namespace drovask
