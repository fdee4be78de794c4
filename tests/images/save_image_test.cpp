#include "images/save_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "images/zim_format.h"
#include "tests/images/image_action_fixture.h"
#include "tests/images/zlib_check.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::ImageActionTest;
using testing::kMiB;
using testing::MemoryTarget;

class SaveImageTest : public ImageActionTest {
  protected:
    // The target's bytes as the image holds them, whatever its kind.
    std::vector<uint8_t> ImageContent(const std::string& path, bool compressed) {
        std::vector<uint8_t> bytes = FileBytes(path);
        if (!compressed)
            return bytes;
        EXPECT_GE(bytes.size(), kZimHeaderSize);
        TZimHeader header;
        EXPECT_TRUE(ParseZimHeader(bytes.data(), bytes.size(), header));
        const auto inflated = testing::InflateWhole(
            std::vector<uint8_t>(bytes.begin() + kZimHeaderSize, bytes.end()));
        EXPECT_TRUE(inflated.has_value()) << "not one whole zlib stream";
        if (inflated) {
            EXPECT_EQ(header.Size, static_cast<int64_t>(inflated->size()));
        }
        return inflated.value_or(std::vector<uint8_t>{});
    }
};

TEST_F(SaveImageTest, CopiesTheWholeTarget) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        MemoryTarget target(16 * kMiB);
        FillCounting(target);
        const std::string path = dir.File(compressed ? "a.zim" : "a.img");
        TTestResult result;
        result.Status = trInterrupted;
        result.Message = "left over";
        SaveImage(path, &target, target.Size(), 512, compressed, result, h.context);

        EXPECT_EQ(result.Status, trOk);
        EXPECT_EQ(result.ErrorCount, 0);
        EXPECT_EQ(result.Message, "");
        EXPECT_TRUE(ImageContent(path, compressed) == target.Data());
        EXPECT_TRUE(h.view.questions.empty());
        EXPECT_TRUE(h.view.log.empty());
        EXPECT_EQ(h.view.labels[TLabel::Stage], "Reading");
        EXPECT_EQ(h.view.labels[TLabel::BlockWeight], "1 block = 2048 sectors");
        EXPECT_EQ(h.view.progressMax, target.Size() / 131072);
        EXPECT_EQ(h.view.progress, target.Size() / 131072);
        EXPECT_EQ(h.view.CountColor(Read), static_cast<int>(h.view.mapColors.size()));
        EXPECT_GT(h.state.ReadSpeed.load(), 0.0);
        EXPECT_EQ(target.LargestTransfer(), kMiB);
        EXPECT_TRUE(h.view.replugPrompts.empty());
    }
}

TEST_F(SaveImageTest, UnreadableChunksAreStoredAsZerosAndLogged) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        MemoryTarget target(16 * kMiB);
        FillCounting(target);
        target.FailReads({kMiB + 10, kMiB + 20});
        target.FailReads({16 * kMiB - 1, 16 * kMiB});  // in the last chunk
        const std::string path = dir.File("bad.img");
        TTestResult result;
        SaveImage(path, &target, target.Size(), 512, compressed, result, h.context);

        EXPECT_EQ(result.Status, trOk);
        EXPECT_EQ(result.ErrorCount, 2);
        EXPECT_EQ(result.Message, "One or more errors found.");
        EXPECT_EQ(h.view.RedLines(),
                  (std::vector<std::string>{
                      "Error at range [00100000h..00200000h]: device read error.",
                      "Error at range [00F00000h..01000000h]: device read error."}));
        EXPECT_EQ(h.view.labels[TLabel::ErrorsFound], "2");
        std::vector<uint8_t> expected = target.Data();
        std::fill(expected.begin() + kMiB, expected.begin() + 2 * kMiB, 0);
        std::fill(expected.end() - kMiB, expected.end(), 0);
        EXPECT_TRUE(ImageContent(path, compressed) == expected);
        ASSERT_EQ(h.view.mapColors.size(), 16u);
        EXPECT_EQ(h.view.mapColors[1], PhysicalError);
        EXPECT_EQ(h.view.mapColors[15], PhysicalError);
        EXPECT_EQ(h.view.CountColor(Read), 14);
        h.view.log.clear();
    }
}

TEST_F(SaveImageTest, StopRemovesThePartialFile) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        MemoryTarget target(16 * kMiB);
        target.FailReads({0, 1});
        const std::string path = dir.File("stopped.img");
        h.view.processMessagesCalls = 0;
        h.StopAfterMessages(3);
        TTestResult result;
        SaveImage(path, &target, target.Size(), 512, compressed, result, h.context);

        EXPECT_EQ(result.Status, trInterrupted);
        EXPECT_EQ(result.ErrorCount, 1);
        EXPECT_EQ(result.Message, "One or more errors found.");
        EXPECT_EQ(target.ReadCalls(), 3);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(SaveImageTest, TargetsAboveFourGibibytesAskFirst) {
    MemoryTarget target(kMiB);
    const std::string path = dir.File("big.img");
    testing::CreateFile(path, 100, 0x42);
    TTestResult result;
    result.ErrorCount = 7;
    SaveImage(path, &target, kLargeImageSize + 1, 512, false, result, h.context);

    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_EQ(result.ErrorCount, 0);
    ASSERT_EQ(h.view.questions.size(), 1u);
    const testing::Question& question = h.view.questions[0];
    EXPECT_EQ(question.text, "Do you REALLY want to write over then 4096 MBytes to the drive " +
                                 ImageDrivePart(path) + "\\ ?");
    EXPECT_EQ(question.caption, "Warning");
    EXPECT_EQ(question.icon, TMsgIcon::Warning);
    EXPECT_EQ(question.buttons, TMsgButtons::YesNo);
    EXPECT_EQ(target.ReadCalls(), 0);
    EXPECT_EQ(testing::ReadWholeFile(path), std::string(100, 0x42)) << "the old file was touched";
}

TEST_F(SaveImageTest, ExactlyFourGibibytesDoesNotAsk) {
    MemoryTarget target(2 * kMiB);
    const std::string path = dir.File("four.img");
    h.StopAfterMessages(1);
    TTestResult result;
    SaveImage(path, &target, kLargeImageSize, 512, false, result, h.context);
    EXPECT_TRUE(h.view.questions.empty());
    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SaveImageTest, DrivePartIsTheMountPointHoldingTheFile) {
    EXPECT_EQ(ImageDrivePart("/proc/self/status"), "/proc");
    EXPECT_EQ(ImageDrivePart("/no/such/dir/a.img"), "/");
    EXPECT_EQ(ImageDrivePart("/dev/shm/a.img"), "/dev/shm");
}

TEST_F(SaveImageTest, ImageWriteFailures) {
    const struct {
        const char* name;
        bool compressed;
        uint8_t status;
        const char* message;
        int errors;
        std::vector<std::string> red;
    } cases[] = {
        {"raw image on a full disk",
         false,
         trWriteError,
         "File write error.",
         1,
         {"Error at range [00000000h..00040000h]: device read error.",
          "Error writing image file: No space left on device"}},
        {"compressed header on a full disk",
         true,
         trWriteError,
         "Error creating image file.",
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.view.log.clear();
        MemoryTarget target(4 * kMiB);
        target.FailReads({0, 1});
        TTestResult result;
        SaveImage("/dev/full", &target, target.Size(), 512, c.compressed, result, h.context);
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Message, c.message);
        EXPECT_EQ(result.ErrorCount, c.errors);
        EXPECT_EQ(h.view.RedLines(), c.red);
        EXPECT_TRUE(std::filesystem::exists("/dev/full")) << "a device node must never be deleted";
    }
}

TEST_F(SaveImageTest, FileThatCannotBeCreated) {
    MemoryTarget target(kMiB);
    TTestResult result;
    SaveImage(dir.File("missing/a.img"), &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trWriteError);
    EXPECT_EQ(result.Message, "Error creating image file.");
    EXPECT_EQ(result.ErrorCount, 0);
    EXPECT_EQ(h.view.RedLines(),
              std::vector<std::string>{"File or device error: No such file or directory"});
    EXPECT_EQ(target.ReadCalls(), 0);
}

TEST_F(SaveImageTest, ChunksAreWholeAndNeverEmpty) {
    const struct {
        int64_t size;
        uint32_t ioUnit;
        std::vector<int64_t> reads;
    } cases[] = {
        {3 * kMiB, 512, {kMiB, kMiB, kMiB}},
        {2 * kMiB + 512, 512, {kMiB, kMiB, 512}},
    };
    for (const auto& c : cases) {
        h.driveMap.SetMaxHorizontal(1);
        h.driveMap.SetMaxVertical(1);
        MemoryTarget target(c.size);
        std::vector<int64_t> reads;
        target.onTransfer = [&](int64_t, int64_t length) { reads.push_back(length); };
        TTestResult result;
        SaveImage(dir.File("c.img"), &target, c.size, c.ioUnit, false, result, h.context);
        EXPECT_EQ(reads, c.reads) << c.size;
        EXPECT_EQ(result.Status, trOk);
    }
}

TEST_F(SaveImageTest, MissingHandleOrSize) {
    MemoryTarget target(kMiB);
    for (auto [handle, size] : {std::pair<Target*, int64_t>{nullptr, kMiB}, {&target, 0}}) {
        TTestResult result;
        SaveImage(dir.File("x.img"), handle, size, 512, false, result, h.context);
        EXPECT_EQ(result.Status, trInvalidHandle);
        EXPECT_EQ(result.Message, "Invalid handle.");
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.img")));
    }
}

}  // namespace
}  // namespace drovask
