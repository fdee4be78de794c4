// The fast probe on disks of terabytes: what it costs in transfers, and that the
// search for a wrap at a period that is no power of two, which reads within a budget
// there, still finds the wraps of fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "engine/capacity_probe.h"
#include "platform/target.h"
#include "tests/support/engine_harness.h"

namespace drovask {
namespace {

constexpr int64_t kSector = 512;
constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = 1024 * MiB;
constexpr int64_t TiB = 1024 * GiB;

// A disk of any announced size that holds only the sectors written to it (others read
// as zeros), and counts its transfers. With a capacity, cells from the capacity on are
// lost; with a wrap period, offsets go modulo the period first.
class SparseDisk : public Target {
  public:
    SparseDisk(int64_t size, int64_t capacity, int64_t period)
        : m_size(size), m_capacity(capacity), m_period(period) {}
    int64_t Size() const override { return m_size; }
    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override {
        ++transfers;
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t done = 0; done < length; done += kSector) {
            const auto cell = m_cells.find(Cell(offset + done));
            if (cell == m_cells.end())
                std::memset(out + done, 0, kSector);
            else
                std::memcpy(out + done, cell->second.data(), kSector);
        }
        return {length, 0};
    }
    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override {
        ++transfers;
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (int64_t done = 0; done < length; done += kSector) {
            const int64_t cell = Cell(offset + done);
            if (cell >= 0)
                std::memcpy(m_cells[cell].data(), in + done, kSector);
        }
        return {length, 0};
    }
    TTransfer Flush() override { return {0, 0}; }

    int64_t transfers = 0;

  private:
    // The cell behind an offset; -1 for a lost one.
    int64_t Cell(int64_t offset) const {
        if (m_period > 0)
            offset %= m_period;
        return m_capacity > 0 && offset >= m_capacity ? -1 : offset / kSector;
    }

    int64_t m_size, m_capacity, m_period;
    std::unordered_map<int64_t, std::array<uint8_t, kSector>> m_cells;
};

TEST(CapacityProbeOnLargeDisks, FewThousandTransfersAndTheWrapsOfFakesFound) {
    const struct {
        const char* name;
        int64_t size, capacity, period;
        TCapacityKind kind;
        int64_t usable, wrapPeriod;
    } cases[] = {
        {"genuine 2 TiB", 2 * TiB, 0, 0, ckGood, 2 * TiB, 0},
        {"genuine 16 TiB", 16 * TiB, 0, 0, ckGood, 16 * TiB, 0},
        {"2 TiB, 16 GiB chained at 24 GiB", 2 * TiB, 16 * GiB, 24 * GiB, ckChain, 16 * GiB,
         24 * GiB},
        {"2 TiB, 300 GiB chained at 384 GiB + 1 MiB", 2 * TiB, 300 * GiB, 384 * GiB + MiB, ckChain,
         300 * GiB, 384 * GiB + MiB},
        {"2 TiB wrapping at 1.5 TiB + 4 KiB", 2 * TiB, 1536 * GiB + 4096, 1536 * GiB + 4096,
         ckWraparound, 1536 * GiB + 4096, 1536 * GiB + 4096},
        {"2 TiB, 64 GiB lost past it", 2 * TiB, 64 * GiB, 0, ckLimbo, 64 * GiB, 0},
        // Fakes that hold less than the region the wraps are searched with.
        {"64 MiB wrapping at 1 MiB", 64 * MiB, MiB, MiB, ckWraparound, MiB, MiB},
        {"64 MiB wrapping at 3,000,320 bytes", 64 * MiB, 3000320, 3000320, ckWraparound, 3000320,
         3000320},
        {"64 MiB wrapping at 2 MiB + 512", 64 * MiB, 2 * MiB + 512, 2 * MiB + 512, ckWraparound,
         2 * MiB + 512, 2 * MiB + 512},
        {"64 MiB wrapping at 5 MiB", 64 * MiB, 5 * MiB, 5 * MiB, ckWraparound, 5 * MiB, 5 * MiB},
        {"64 MiB wrapping at 8 MiB - 512", 64 * MiB, 8 * MiB - 512, 8 * MiB - 512, ckWraparound,
         8 * MiB - 512, 8 * MiB - 512},
        {"1 GiB wrapping at 1 MiB", GiB, MiB, MiB, ckWraparound, MiB, MiB},
        {"1 GiB wrapping at 3,000,320 bytes", GiB, 3000320, 3000320, ckWraparound, 3000320,
         3000320},
        {"1 GiB wrapping at 2 MiB + 512", GiB, 2 * MiB + 512, 2 * MiB + 512, ckWraparound,
         2 * MiB + 512, 2 * MiB + 512},
        {"1 GiB wrapping at 5 MiB", GiB, 5 * MiB, 5 * MiB, ckWraparound, 5 * MiB, 5 * MiB},
        {"1 GiB wrapping at 8 MiB - 512", GiB, 8 * MiB - 512, 8 * MiB - 512, ckWraparound,
         8 * MiB - 512, 8 * MiB - 512},
    };
    for (const bool keep : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", data kept" : ", destructive"));
            testing::EngineHarness h;
            SparseDisk disk(c.size, c.capacity, c.period);
            TCapacitySettings settings;
            settings.keepData = keep;
            TCapacityReport report;
            TTestResult result;
            CapacityProbe(&disk, disk.Size(), settings, report, result, h.context);
            EXPECT_EQ(trOk, result.Status) << result.Message;
            ASSERT_TRUE(report.complete);
            EXPECT_EQ(c.kind, report.kind);
            EXPECT_EQ(c.usable, report.usableSize);
            EXPECT_EQ(c.wrapPeriod, report.wrapPeriod);
            EXPECT_LE(disk.transfers, 5000);
        }
    }
}

}  // namespace
}  // namespace drovask
