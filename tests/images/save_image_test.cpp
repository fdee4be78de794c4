/*
 * Runs SaveImage against an in-memory target and a real file, then compares the result record, the
 * recorded view and the file left on disk. A test sets up the target's bytes and faults, often
 * places an older file at the path, makes the call and reads the image back; ImageContent unpacks
 * the compressed kind so that one comparison serves both. The harness h lives for a whole test, so
 * loops that check its log or message count reset them or build a fresh harness. Failing runs are
 * also checked for what they must leave alone: the older file, the folder's entries and special
 * files.
 */
#include "images/save_image.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "engine/run_events.h"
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
        // EXPECT is used throughout because googletest's ASSERT macros return without a value and
        // so don't compile in a function that returns one.
        std::vector<uint8_t> bytes = FileBytes(path);
        // A raw image has no header or trailer, so the file's bytes are already the target's
        // bytes.
        if (!compressed)
            return bytes;
        EXPECT_GE(bytes.size(), kZimHeaderSize);
        TZimHeader header;
        EXPECT_TRUE(ParseZimHeader(bytes.data(), bytes.size(), header));
        // Everything behind the header has to be a single zlib stream; bytes left over or a stream
        // cut short count as a failure.
        const auto inflated = testing::InflateWhole(
            std::vector<uint8_t>(bytes.begin() + kZimHeaderSize, bytes.end()));
        EXPECT_TRUE(inflated.has_value()) << "not one whole zlib stream";
        if (inflated) {
            // The header records the size before compression, which is why it is held against the
            // inflated length and not the file's.
            EXPECT_EQ(header.Size, static_cast<int64_t>(inflated->size()));
        }
        // After a failed inflate the empty vector also fails the caller's comparison, since the
        // targets passed through here are 16 MiB.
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
        // Stale values from an earlier run: the checks below for trOk and an empty message pass
        // only if SaveImage resets the record itself.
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
        // 2048 sectors of 512 bytes are 1 MiB, so a map block stands for one chunk here.
        EXPECT_EQ(h.view.labels[TLabel::BlockWeight], "1 block = 2048 sectors");
        // Progress counts in steps of 131072 bytes: 16 MiB gives a maximum of 128, and a complete
        // run must end exactly on it.
        EXPECT_EQ(h.view.progressMax, target.Size() / 131072);
        EXPECT_EQ(h.view.progress, target.Size() / 131072);
        EXPECT_EQ(h.view.CountColor(Read), static_cast<int>(h.view.mapColors.size()));
        EXPECT_GT(h.state.ReadSpeed.load(), 0.0);
        // Reads go out in chunks of 1 MiB, never larger, even though the target would allow more.
        EXPECT_EQ(target.LargestTransfer(), kMiB);
        EXPECT_TRUE(h.view.replugPrompts.empty());
    }
}

// A failed chunk is retried in I/O units, and neighbouring failed units are merged into one range.
// That range is the unit for the error count, the red lines and the zeros. For the fault at 2 MiB
// + 500 to 600, the units at +0 and +512 both fail, giving one range of 1024 bytes and one error.
TEST_F(SaveImageTest, FailedChunksAreReadAgainAndOnlyUnreadablePiecesBecomeZeros) {
    // Chunks of 1 MiB, read again in pieces of the 512-byte I/O unit.
    const struct {
        const char* name;
        std::vector<ByteRange> faults;
        // Half-open and aligned to 512 bytes: the bad byte at 1 MiB + 10 costs the unit from 1 MiB
        // to 1 MiB + 512.
        std::vector<std::pair<int64_t, int64_t>> zeros;  // the ranges logged and zeroed
    } cases[] = {
        {"one bad byte costs its piece only", {{kMiB + 10, kMiB + 11}}, {{kMiB, kMiB + 512}}},
        {"neighbouring pieces are one range",
         {{2 * kMiB + 500, 2 * kMiB + 600}},
         {{2 * kMiB, 2 * kMiB + 1024}}},
        {"two spots in one chunk are two ranges",
         {{3 * kMiB, 3 * kMiB + 1}, {3 * kMiB + 4096, 3 * kMiB + 4097}},
         {{3 * kMiB, 3 * kMiB + 512}, {3 * kMiB + 4096, 3 * kMiB + 4608}}},
        {"a wholly unreadable chunk is one range", {{5 * kMiB, 6 * kMiB}}, {{5 * kMiB, 6 * kMiB}}},
        {"the target's last byte", {{16 * kMiB - 1, 16 * kMiB}}, {{16 * kMiB - 512, 16 * kMiB}}},
    };
    for (bool compressed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(compressed ? "compressed, " : "raw, ") + c.name);
            // The log, labels and map colours are compared exactly, so nothing may carry over from
            // the case before.
            testing::EngineHarness fresh;
            // Four by four cells for 16 chunks: a cell is one chunk, which makes the index and the
            // count of 15 at the end of the loop valid.
            fresh.driveMap.SetMaxHorizontal(4);
            fresh.driveMap.SetMaxVertical(4);
            MemoryTarget target(16 * kMiB);
            FillCounting(target);
            for (const ByteRange& fault : c.faults)
                target.FailReads(fault);
            const std::string path = dir.File(compressed ? "bad.zim" : "bad.img");
            TTestResult result;
            SaveImage(path, &target, target.Size(), 512, compressed, result, fresh.context);

            // Unreadable sectors don't fail the run: the status stays trOk, and the losses show in
            // the error count and the message.
            EXPECT_EQ(result.Status, trOk);
            // Ranges are counted, not units: the wholly unreadable chunk has 2048 failed units but
            // is one error.
            EXPECT_EQ(result.ErrorCount, static_cast<int32_t>(c.zeros.size()));
            EXPECT_EQ(result.Message, "One or more errors found.");
            std::vector<testing::RecordingView::FailedRange> ranges;
            std::vector<uint8_t> expected = target.Data();
            for (auto [from, to] : c.zeros) {
                ranges.push_back({TFailure::Read, from, to});
                std::fill(expected.begin() + from, expected.begin() + to, 0);
            }
            EXPECT_EQ(fresh.view.FailedRanges(), ranges);
            EXPECT_EQ(fresh.view.RedLines().size(), c.zeros.size());
            for (const TRunEvent& failure : fresh.view.EventsOf(TRunEventType::ChunkFailed))
                EXPECT_EQ(failure.error, EIO);
            EXPECT_EQ(fresh.view.labels[TLabel::ErrorsFound], std::to_string(c.zeros.size()));
            EXPECT_TRUE(ImageContent(path, compressed) == expected)
                << "readable bytes of a failed chunk are missing from the image";
            ASSERT_EQ(fresh.view.mapColors.size(), 16u);
            // The chunk's cell keeps the error colour although most of its units may have been
            // read. For a fault at 3 MiB the index is 3.
            EXPECT_EQ(fresh.view.mapColors[c.zeros.front().first / kMiB], PhysicalError);
            EXPECT_EQ(fresh.view.CountColor(Read), 15);
        }
    }
}

TEST_F(SaveImageTest, AChunkThatReadsInPiecesIsNoError) {
    // The chunk's read came up short, but every piece of it reads: nothing is lost.
    MemoryTarget target(4 * kMiB);
    FillCounting(target);
    target.ShortReadAt(2 * kMiB + 4096);
    const std::string path = dir.File("short.img");
    TTestResult result;
    SaveImage(path, &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 0);
    EXPECT_TRUE(h.view.RedLines().empty());
    EXPECT_TRUE(FileBytes(path) == target.Data());
    // The failed read of the whole chunk must not leave its mark on the map once the pieces have
    // supplied the data.
    EXPECT_EQ(h.view.CountColor(PhysicalError), 0);
}

TEST_F(SaveImageTest, StopLeavesAnOlderImageAsItWas) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        MemoryTarget target(16 * kMiB);
        target.FailReads({0, 1});
        const std::string path = dir.File("stopped.img");
        testing::CreateFile(path, 3000, 0x42);
        // The view is shared by both rounds, so the messages of the raw round must not count
        // towards the stop in the compressed one.
        h.view.processMessagesCalls = 0;
        h.StopAfterMessages(3);
        TTestResult result;
        SaveImage(path, &target, target.Size(), 512, compressed, result, h.context);

        EXPECT_EQ(result.Status, trInterrupted);
        if (compressed) {
            // The stream is written in order: the failed first chunk is read again at once,
            // sector by sector, and the stop is taken between those reads. The first sector
            // was found bad by then.
            EXPECT_EQ(result.ErrorCount, 1);
            EXPECT_EQ(result.Message, "One or more errors found.");
            EXPECT_GE(target.ReadCalls(), 3);
            // One chunk holds 2048 units of 512 bytes, so a lower count shows that the stop was
            // taken inside the chunk and not after it.
            EXPECT_LT(target.ReadCalls(), 2048);
        } else {
            // A raw image leaves the failed chunk for after the pass, which the stop ended
            // after two chunks (the first message comes before the first read).
            EXPECT_EQ(result.ErrorCount, 0);
            EXPECT_EQ(target.ReadCalls(), 2);
        }
        // The new image must not touch the old file until it is complete, so an interrupted run
        // leaves all 3000 bytes in place.
        EXPECT_EQ(testing::ReadWholeFile(path), std::string(3000, 0x42));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "the temporary file was left behind";
    }
}

TEST_F(SaveImageTest, ACompleteImageReplacesTheOlderOneWithItsPermissions) {
    MemoryTarget target(2 * kMiB);
    FillCounting(target);
    const std::string path = dir.File("old.img");
    testing::CreateFile(path, 3000, 0x42);
    // Mode 0640 differs from the 0644 a new file usually gets and from the 0600 of mkstemp, so
    // finding it afterwards points to a copy from the old file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    TTestResult result;
    SaveImage(path, &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_TRUE(FileBytes(path) == target.Data());
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    // The one entry is the image: the replacement leaves no second file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SaveImageTest, TargetsAboveFourGibibytesAskFirst) {
    MemoryTarget target(kMiB);
    const std::string path = dir.File("big.img");
    testing::CreateFile(path, 100, 0x42);
    TTestResult result;
    // A leftover count has to be cleared even when the run ends at the question, before any read.
    result.ErrorCount = 7;
    // The size is an argument of its own, so a 1 MiB target can claim to be one byte over the
    // limit; the question depends on the claim alone.
    SaveImage(path, &target, kLargeImageSize + 1, 512, false, result, h.context);

    // The run ends as interrupted after the question, the same status a stop gives, and not as an
    // error.
    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_EQ(result.ErrorCount, 0);
    ASSERT_EQ(h.view.questions.size(), 1u);
    const testing::Question& question = h.view.questions[0];
    // The text is compared letter for letter, with a single backslash behind the mount point.
    EXPECT_EQ(question.text, "Do you REALLY want to write over then 4096 MBytes to the drive " +
                                 ImageDrivePart(path) + "\\ ?");
    EXPECT_EQ(question.caption, "Warning");
    EXPECT_EQ(question.icon, TMsgIcon::Warning);
    EXPECT_EQ(question.buttons, TMsgButtons::YesNo);
    EXPECT_EQ(target.ReadCalls(), 0);
    EXPECT_EQ(testing::ReadWholeFile(path), std::string(100, 0x42)) << "the old file was touched";
}

// The limit is exclusive: a size equal to kLargeImageSize goes ahead without a question.
TEST_F(SaveImageTest, ExactlyFourGibibytesDoesNotAsk) {
    MemoryTarget target(2 * kMiB);
    const std::string path = dir.File("four.img");
    // Only 2 MiB stand behind the claimed size, so the run is stopped at its first message, which
    // comes before the first read.
    h.StopAfterMessages(1);
    TTestResult result;
    SaveImage(path, &target, kLargeImageSize, 512, false, result, h.context);
    EXPECT_TRUE(h.view.questions.empty());
    EXPECT_EQ(result.Status, trInterrupted);
    // No older file existed here, so an interrupted run must leave the name unused.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SaveImageTest, DrivePartIsTheMountPointHoldingTheFile) {
    EXPECT_EQ(ImageDrivePart("/proc/self/status"), "/proc");
    // Folders that don't exist still give an answer: the mount point above them, here the root.
    EXPECT_EQ(ImageDrivePart("/no/such/dir/a.img"), "/");
    // /dev/shm is a mount of its own below /dev, so the deepest mount on the path has to win. The
    // file itself need not exist.
    EXPECT_EQ(ImageDrivePart("/dev/shm/a.img"), "/dev/shm");
}

// Files above a size limit fail to grow (EFBIG), as a full disk fails them.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process when a write passes the limit; with the signal
        // ignored, the write returns EFBIG instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays, because a process without
        // privileges could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Restored after the limit, so that the default action is never active while the low limit
        // still holds.
        std::signal(SIGXFSZ, m_oldHandler);
    }

  private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

TEST_F(SaveImageTest, ImageWriteFailuresNameTheirCause) {
    const struct {
        const char* name;
        bool compressed;
        rlim_t limit;
        // Counts read errors only. With a limit of 0 the run fails before the bad first sector is
        // read, so the count is 0; with 100000 bytes the header fits, the sector is read and
        // counted, and the stream fails later.
        int errors;
        std::vector<std::string> red;
    } cases[] = {
        // The raw image takes its size first: nothing is read into an image that cannot hold it.
        {"raw image", false, 0, 0, {"Error writing image file: File too large"}},
        {"compressed header", true, 0, 0, {"Error writing image file: File too large"}},
        {"compressed stream",
         true,
         100000,
         1,
         {"Error at range [00000000h..00000200h]: device read error.",
          "Error writing image file: File too large"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.view.log.clear();
        MemoryTarget target(4 * kMiB);
        target.Data() = testing::RandomContent(4 * kMiB);  // more than the limit, compressed
        target.FailReads({0, 1});
        const std::string path = dir.File("limited.img");
        testing::CreateFile(path, 3000, 0x42);
        TTestResult result;
        {
            // The limit holds for the whole process, so it must end with this block: the next
            // round has to write its 3000-byte file again.
            FileSizeLimit limit(c.limit);
            SaveImage(path, &target, target.Size(), 512, c.compressed, result, h.context);
        }
        EXPECT_EQ(result.Status, trWriteError);
        EXPECT_EQ(result.Message, "File write error.");
        EXPECT_EQ(result.ErrorCount, c.errors);
        EXPECT_EQ(h.view.RedLines(), c.red);
        EXPECT_EQ(testing::ReadWholeFile(path), std::string(3000, 0x42));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(SaveImageTest, OnlyARegularFileOrANewNameIsAnImage) {
    // A plain open of a FIFO for writing waits for a reader, and none ever comes here, so the
    // refusal must not depend on such an open.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The folder "nowhere" is never created, so the link exists while its destination does not.
    std::filesystem::create_symlink(dir.File("nowhere/x.img"), dir.File("dangling.img"));
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {"/dev/full",
         "The image file /dev/full is a character device; an image can only be a "
         "regular file or a new name."},
        {dir.File("fifo"), "The image file " + dir.File("fifo") +
                               " is a FIFO; an image can only be a regular file or a new name."},
        {dir.Path(), "The image file " + dir.Path() +
                         " is a folder; an image can only be a regular file or a new name."},
        {dir.File("dangling.img"),
         "The image file " + dir.File("dangling.img") +
             " is a link that leads nowhere; an image can only be a regular file or a new name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        h.view.log.clear();
        MemoryTarget target(kMiB);
        TTestResult result;
        SaveImage(c.path, &target, target.Size(), 512, false, result, h.context);
        EXPECT_EQ(result.Status, trWriteError);
        EXPECT_EQ(result.Message, "Error creating image file.");
        EXPECT_EQ(h.view.RedLines(), std::vector<std::string>{c.says});
        EXPECT_EQ(target.ReadCalls(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/full")) << "a device node must never be deleted";
    // Refused paths must survive the cleanup after a failure as well.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
}

TEST_F(SaveImageTest, ALinkLeadsToTheFileItNames) {
    MemoryTarget target(kMiB);
    FillCounting(target);
    std::filesystem::create_directory(dir.File("real"));
    testing::CreateFile(dir.File("real/disk.img"), 10, 0x42);
    std::filesystem::create_symlink(dir.File("real/disk.img"), dir.File("link.img"));
    TTestResult result;
    SaveImage(dir.File("link.img"), &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    // A rename onto the link's own path would replace the link with a regular file, so the
    // destination must be resolved first.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.img")));
    EXPECT_TRUE(FileBytes(dir.File("real/disk.img")) == target.Data());
}

TEST_F(SaveImageTest, FileThatCannotBeCreated) {
    MemoryTarget target(kMiB);
    TTestResult result;
    SaveImage(dir.File("missing/a.img"), &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trWriteError);
    EXPECT_EQ(result.Message, "Error creating image file.");
    EXPECT_EQ(result.ErrorCount, 0);
    // The message is the same as for a refused file type, but here the red line carries the
    // system's text for ENOENT.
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
        // With a single map cell for the whole target, the chunks must still be 1 MiB and not grow
        // to the size of the cell.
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
    // Either fault is enough alone: a null handle with a good size, or a good handle with size 0.
    // Both are refused before a file is created.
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
