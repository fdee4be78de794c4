// Every action on a device that goes away during it: the first failure that shows the
// device gone is the action's one result, nothing is moved after it, and what the
// action leaves behind is as after any failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/capacity_full_test.h"
#include "engine/capacity_probe.h"
#include "engine/pattern_test.h"
#include "engine/read_stability_test.h"
#include "images/full_erase.h"
#include "images/load_image.h"
#include "images/save_image.h"
#include "tests/images/image_action_fixture.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::kMiB;
using testing::MemoryTarget;

constexpr int64_t kSize = 16 * kMiB;
constexpr const char* kGoneMessage = "The device is no longer present: /dev/sdz (No such device).";

class DeviceGoneTest : public testing::ImageActionTest {
  protected:
    DeviceGoneTest() { target.path = "/dev/sdz"; }

    int GoneEvents() const {
        return static_cast<int>(std::count_if(h.view.events.begin(), h.view.events.end(),
                                              [](const TRunEvent& e) { return e.deviceGone; }));
    }
    std::size_t FilesInDir() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()));
    }

    MemoryTarget target{kSize, 0x11};
    TTestResult result;
};

TEST(DeviceGone, EveryStreamingActionEndsAtTheFailureThatShowsTheDeviceGone) {
    using Run = std::function<void(MemoryTarget&, TTestResult&, TActionContext&)>;
    struct Case {
        const char* name;
        Run run;
        int maxTransfersAfter;  // a write behind may be under way when the failure is seen
    };
    const Case cases[] = {
        {"read test",
         [](MemoryTarget& target, TTestResult& result, TActionContext& context) {
             TReadReference reference;
             ReadStabilityTest(&target, 512, kSize, true, reference, result, context);
         },
         1},
        {"write test",
         [](MemoryTarget& target, TTestResult& result, TActionContext& context) {
             PatternTest(&target, 512, kSize, TPatternVariant::SmallSet, 0x55, result, context);
         },
         1},
        {"erase",
         [](MemoryTarget& target, TTestResult& result, TActionContext& context) {
             FullErase(&target, 512, kSize, 0, result, context);
         },
         1},
        {"capacity full test",
         [](MemoryTarget& target, TTestResult& result, TActionContext& context) {
             TFullTestReport report;
             CapacityFullTest(&target, 512, kSize, report, result, context);
             EXPECT_FALSE(report.complete) << "a device that went measured nothing";
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.driveMap.SetMaxHorizontal(4);
        h.driveMap.SetMaxVertical(4);
        MemoryTarget target(kSize, 0x11);
        target.path = "/dev/sdz";
        target.VanishAt(5 * kMiB + 10, ENODEV);
        TTestResult result;
        c.run(target, result, h.context);
        EXPECT_EQ(result.Status, trDeviceGone);
        EXPECT_EQ(result.Message, kGoneMessage);
        EXPECT_EQ(result.ErrorCount, 0);
        ASSERT_EQ(h.view.events.size(), 1u) << "no other failure is reported";
        EXPECT_TRUE(h.view.events[0].deviceGone);
        EXPECT_TRUE(h.view.RedLines().empty());
        EXPECT_LE(target.TransfersAfterVanishing(), c.maxTransfersAfter);
        EXPECT_EQ(target.FlushCalls(), 0) << "a device that went is not flushed";
        EXPECT_TRUE(h.view.replugPrompts.empty());
        EXPECT_EQ(h.view.mapColors.at(5), PhysicalError);
        EXPECT_EQ(h.view.CountColor(PhysicalError), 1);
    }
}

TEST_F(DeviceGoneTest, ASaveRemovesItsPartialImageAndKeepsTheOlderOne) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        EngineHarness fresh;
        fresh.driveMap.SetMaxHorizontal(4);
        fresh.driveMap.SetMaxVertical(4);
        MemoryTarget gone(kSize, 0x11);
        gone.path = "/dev/sdz";
        gone.VanishAt(5 * kMiB + 10, EIO);  // its node is gone with it
        const std::string path = dir.File(compressed ? "old.zim" : "old.img");
        testing::CreateFile(path, 3000, 0x42);
        TTestResult outcome;
        SaveImage(path, &gone, kSize, 512, compressed, outcome, fresh.context);
        EXPECT_EQ(outcome.Status, trDeviceGone);
        EXPECT_EQ(outcome.Message,
                  "The device is no longer present: /dev/sdz (Input/output error).");
        EXPECT_EQ(gone.TransfersAfterVanishing(), 1) << "the failed chunk is not read in pieces";
        EXPECT_TRUE(fresh.view.RedLines().empty());
        EXPECT_EQ(testing::ReadWholeFile(path), std::string(3000, 0x42));
        std::filesystem::remove(path);
        EXPECT_EQ(FilesInDir(), 0u) << "the partial image was left behind";
    }
}

TEST_F(DeviceGoneTest, ALoadEndsAtTheFailedChunkAndAsksForNoReplug) {
    const std::string path = dir.File("load.img");
    testing::CreateFile(path, kSize, 0x33);
    target.VanishAt(5 * kMiB + 10, ENOMEDIUM);
    LoadImage(path, &target, kSize, 512, false, result, h.context);
    EXPECT_EQ(result.Status, trDeviceGone);
    EXPECT_EQ(result.Message, "The device is no longer present: /dev/sdz (No medium found).");
    EXPECT_EQ(GoneEvents(), 1);
    EXPECT_EQ(target.TransfersAfterVanishing(), 1);
    EXPECT_EQ(target.FlushCalls(), 0);
    EXPECT_TRUE(h.view.replugPrompts.empty());
}

// The probe puts back what it overwrote; with the device gone nothing can be put back:
// it writes nothing more and names the data it could not put back.
TEST_F(DeviceGoneTest, TheCapacityProbeNamesTheDataItCouldNotPutBack) {
    // The 8 MiB region is read in eight chunks, then two of its tag chunks are written.
    target.VanishAfterTransfers(10, ENXIO);
    TCapacityReport report;
    CapacityProbe(&target, kSize, TCapacitySettings{}, report, result, h.context);
    EXPECT_EQ(result.Status, trDeviceGone);
    EXPECT_EQ(result.Message,
              "The device is no longer present: /dev/sdz (No such device or address).");
    EXPECT_FALSE(report.complete);
    EXPECT_EQ(GoneEvents(), 1);
    EXPECT_EQ(target.TransfersAfterVanishing(), 1) << "nothing is tried on a device that went";
    EXPECT_EQ(h.view.RedLines(), std::vector<std::string>{
                                     "The data at [00000000h..00800000h] could not be put back."});
}

// A device that still fails with EIO where its node is still there is not gone: the
// failures are counted as before.
TEST_F(DeviceGoneTest, IoErrorsOfADeviceStillThereAreCounted) {
    target.VanishAt(12 * kMiB, EIO, true);
    FullErase(&target, 512, kSize, 0, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 4 + 1) << "four chunks and the flush";
    EXPECT_EQ(GoneEvents(), 0);
}

}  // namespace
}  // namespace drovask
