#pragma once
// The classes that memory cards carry on their labels, with the figures a card must
// reach for each: speed classes C2 to C10 and UHS U1, U3 by sustained sequential writing,
// video classes V6 to V90 likewise, application classes A1 and A2 by random 4 KiB reads
// and writes as well. Which of them measured figures meet, and which they miss.
#include <string>
#include <vector>

namespace drovask {

struct TSpeedClass {
    const char* name;        // as the label shows it: "C10", "U3", "V30", "A1"
    double sequentialMBps;   // sustained sequential writing, MB/s (1 MB = 1048576 bytes)
    double randomReadIops;   // 4 KiB random reads per second; 0: not a condition
    double randomWriteIops;  // 4 KiB random writes per second; 0: not a condition
    bool queuedRandom;       // random figures at the deepest queue rather than one by one
};

constexpr TSpeedClass kSpeedClasses[] = {
    {"C2", 2, 0, 0, false},       {"C4", 4, 0, 0, false},   {"C6", 6, 0, 0, false},
    {"C10", 10, 0, 0, false},     {"U1", 10, 0, 0, false},  {"U3", 30, 0, 0, false},
    {"V6", 6, 0, 0, false},       {"V10", 10, 0, 0, false}, {"V30", 30, 0, 0, false},
    {"V60", 60, 0, 0, false},     {"V90", 90, 0, 0, false}, {"A1", 10, 1500, 500, false},
    {"A2", 10, 4000, 2000, true},
};

// What the speed check measured, as the classes are judged by it.
struct TMeasuredSpeeds {
    double sustainedWriteMBps = 0.0;
    double readIops = 0.0;  // queue depth 1
    double writeIops = 0.0;
    double queuedReadIops = 0.0;  // the deepest queue measured
    double queuedWriteIops = 0.0;
};

struct TClassVerdict {
    std::vector<const TSpeedClass*> met;     // in the table's order
    std::vector<const TSpeedClass*> missed;  // likewise
};

bool Meets(const TSpeedClass& speedClass, const TMeasuredSpeeds& measured);
TClassVerdict JudgeClasses(const TMeasuredSpeeds& measured);
const TSpeedClass* FindSpeedClass(const std::string& name);

// What a class needs, as the verdict names it: "30 MB/s", or for an application class
// "1500 read IOPS, 500 write IOPS and 10 MB/s".
std::string NeedsText(const TSpeedClass& speedClass);

// "Meets: C10 U1 V10 A1; misses U3 (needs 30 MB/s), V30 (needs 30 MB/s), A2 (...)": of
// each family the first class missed, as the ones above it are missed too.
std::string VerdictLine(const TClassVerdict& verdict);

}  // namespace drovask
