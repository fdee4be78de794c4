/*
 * Runs LoadImage against image files written to disk for the purpose and a target held in memory,
 * then checks what the user would see and what reached the target. The fixture's MakeImage writes
 * the image, raw or compressed, and tests of damage edit its bytes before the load. The outcome is
 * read from three places: the TTestResult, the MemoryTarget's bytes with its write and flush
 * counts, and the view of the harness, which records log lines, questions and replug prompts.
 * Harness settings such as queued answers, map size or a stop must be in place before the call.
 */
#include "images/load_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "engine/run_events.h"
#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/zim_format.h"
#include "tests/images/image_action_fixture.h"
#include "tests/images/zlib_check.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::ImageActionTest;
using testing::kMiB;
using testing::MemoryTarget;

// Compared with the whole log line, so a change of this wording in the loader must be repeated
// here. Two tests use it: one demands it for a case, the other also accepts the line that names a
// place.
const std::string kChecksumMismatch =
    "The image file's checksum does not match its data: the wrong data may be anywhere in what "
    "was written.";

// Adds the making of images to the shared fixture, which supplies the folder `dir` and the harness
// `h`. A test that runs several loads either clears what `h` recorded or makes a fresh harness for
// each load.
class LoadImageTest : public ImageActionTest {
  protected:
    // An image of content, raw or compressed; a .zim whose header claims
    // claimedSize when that is not 0.
    std::string MakeImage(const std::vector<uint8_t>& content, bool compressed,
                          int64_t claimedSize = 0) {
        // The name depends only on the kind, so two images of one kind made in the same test share
        // a path, and a test that needs the earlier bytes must have read them by then.
        const std::string path = dir.File(compressed ? "image.zim" : "image.img");
        ImageFile file = ImageFile::Create(path);
        if (!compressed) {
            // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions return without a
            // value and so cannot stand in a function that returns a string.
            EXPECT_EQ(file.Write(content.data(), static_cast<int64_t>(content.size())),
                      static_cast<int64_t>(content.size()));
            return path;
        }
        // The header goes in before the compressed stream. Since 0 stands for the content's own
        // size, a header that claims 0 bytes for content that is not empty cannot be asked for
        // here.
        WriteZimHeader(file, claimedSize ? claimedSize : static_cast<int64_t>(content.size()));
        auto writer = OpenCompressedWriter(file, 4);
        writer->Write(content.data(), content.size());
        // Ends the stream before the path is handed out. The tests that cut or flip the last bytes
        // of the file count on the check value being the last thing in it.
        writer->Finish();
        return path;
    }

    static std::vector<uint8_t> Content(int64_t size) {
        return testing::MixedContent(static_cast<std::size_t>(size), 3);
    }
};

TEST_F(LoadImageTest, WritesAnImageOfTheTargetsSize) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        const auto content = Content(16 * kMiB);
        // The fill of 0xEE marks bytes that were not written; other tests look for it to see where
        // the load stopped.
        MemoryTarget target(16 * kMiB, 0xEE);
        TTestResult result;
        // Set beforehand so that the empty message expected below shows that LoadImage clears it,
        // and not just that it left it alone.
        result.Message = "left over";
        LoadImage(MakeImage(content, compressed), &target, target.Size(), 512, compressed, result,
                  h.context);

        EXPECT_EQ(result.Status, trOk);
        EXPECT_EQ(result.ErrorCount, 0);
        EXPECT_EQ(result.Message, "");
        EXPECT_TRUE(target.Data() == content);
        EXPECT_TRUE(h.view.log.empty());
        EXPECT_EQ(h.view.labels[TLabel::Stage], "Writing");
        // 2048 sectors of 512 bytes are 1 MiB, so the 16 MiB target fills 16 blocks of the map,
        // the number of Written blocks expected next.
        EXPECT_EQ(h.view.labels[TLabel::BlockWeight], "1 block = 2048 sectors");
        EXPECT_EQ(h.view.CountColor(Written), 16);
        EXPECT_EQ(h.view.progress, 128);
        EXPECT_GT(h.state.WriteSpeed.load(), 0.0);
        EXPECT_EQ(target.FlushCalls(), 1);
        EXPECT_EQ(h.view.replugPrompts.size(), 1u);
        EXPECT_EQ(h.view.refreshes, 1);
        // Both rounds share `h`, whose lists and counters go on growing: without the clearing, the
        // compressed round would find two replug prompts and two refreshes.
        h.view.replugPrompts.clear();
        h.view.refreshes = 0;
        // The size matched: the only message box is the replug prompt.
        EXPECT_EQ(h.view.questions.size(), 1u);
        h.view.questions.clear();
    }
}

TEST_F(LoadImageTest, SmallerImageAsksFirst) {
    // One sector short of the target: 4194304 - 512 = 4193792 bytes, the smallest shortfall in
    // whole sectors.
    const auto content = Content(4 * kMiB - 512);
    for (bool compressed : {false, true}) {
        for (TMsgAnswer answer : {TMsgAnswer::No, TMsgAnswer::Yes}) {
            SCOPED_TRACE(std::string(compressed ? "compressed" : "raw") +
                         (answer == TMsgAnswer::Yes ? ", Yes" : ", No"));
            // A harness of its own for each pair of filter and answer, so that questions[0] is the
            // question of this load.
            testing::EngineHarness fresh;
            MemoryTarget target(4 * kMiB, 0xEE);
            // The answer is queued before the load, which asks its question while it runs.
            fresh.view.answers = {answer};
            TTestResult result;
            LoadImage(MakeImage(content, compressed), &target, target.Size(), 512, compressed,
                      result, fresh.context);

            // Fatal, because the next lines index the list. It asks for at least one entry and not
            // exactly one: after Yes, the replug prompt at the end is recorded as a question too.
            ASSERT_GE(fresh.view.questions.size(), 1u);
            EXPECT_EQ(fresh.view.questions[0].text,
                      "The image size is less than the device or partition capacity! There is "
                      "not safe to write this image. Do you want to proceed?");
            EXPECT_EQ(fresh.view.questions[0].buttons, TMsgButtons::YesNo);
            EXPECT_EQ(fresh.view.questions[0].icon, TMsgIcon::Warning);
            if (answer == TMsgAnswer::No) {
                // Declined with nothing written: the run ends as stopped by the user.
                EXPECT_EQ(result.Status, trInterrupted);
                EXPECT_EQ(result.Message, "");
                EXPECT_EQ(target.WriteCalls(), 0);
                EXPECT_EQ(target.FlushCalls(), 0);
                EXPECT_TRUE(fresh.view.replugPrompts.empty());
            } else {
                EXPECT_EQ(result.Status, trOk);
                // Compares just the content's length. The vectors as a whole differ, since the
                // target is 512 bytes longer than the image.
                EXPECT_TRUE(std::equal(content.begin(), content.end(), target.Data().begin()));
                EXPECT_TRUE(std::all_of(target.Data().end() - 512, target.Data().end(),
                                        [](uint8_t b) { return b == 0xEE; }))
                    << "the last sector must keep its old contents";
                EXPECT_EQ(fresh.view.replugPrompts.size(), 1u);
            }
        }
    }
}

TEST_F(LoadImageTest, LargerOrEmptyImageIsRefusedWithoutAQuestion) {
    // One byte too many, 4194305, and none at all. The empty image is smaller than the target, yet
    // it gets no question as other smaller images do. int64_t{0} gives both entries one type,
    // without which the braced list would not compile.
    for (int64_t imageSize : {4 * kMiB + 1, int64_t{0}}) {
        MemoryTarget target(4 * kMiB, 0xEE);
        TTestResult result;
        LoadImage(MakeImage(Content(imageSize), false), &target, target.Size(), 512, false, result,
                  h.context);
        EXPECT_EQ(result.Status, trInvalidHandle) << imageSize;
        EXPECT_EQ(result.Message, "Image size mismatch.");
        // The sizes themselves, so that the user sees which side is wrong and by how much.
        ASSERT_FALSE(h.view.RedLines().empty()) << imageSize;
        // The last red line is taken because both sizes log into the same harness: in the second
        // round the list still holds the line about 4194305 bytes.
        EXPECT_EQ(h.view.RedLines().back(), "The image holds " + std::to_string(imageSize) +
                                                " bytes, the target 4194304 bytes.");
        EXPECT_TRUE(h.view.questions.empty());
        EXPECT_EQ(target.WriteCalls(), 0);
    }
}

TEST_F(LoadImageTest, TruncatedStreamStopsAfterTheLastCompleteChunk) {
    // Random data hardly shrinks, so an offset in the file is close to the offset in the content.
    // With compressible data, the cut below would not fall in a chunk known beforehand.
    const auto content = testing::RandomContent(16 * kMiB);
    const std::string path = MakeImage(content, true);
    const auto whole = FileBytes(path);
    // Random bytes compress to about their own size: cut after some 5.5 MiB of data.
    StoreBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + 5 * kMiB + kMiB / 2));
    MemoryTarget target(16 * kMiB, 0xEE);
    TTestResult result;
    LoadImage(path, &target, target.Size(), 512, true, result, h.context);

    // The status is the one for write errors although the reading failed; the message and the log
    // line are what name the image file.
    EXPECT_EQ(result.Status, trWriteError);
    EXPECT_EQ(result.Message, "File read error.");
    // The offset is the end of the last whole chunk: 5 chunks of 1 MiB are 500000h. The half chunk
    // that could still be read is not written.
    EXPECT_EQ(h.view.RedLines(),
              (std::vector<std::string>{"Error reading image file: the image ends before its size",
                                        "The target was overwritten up to offset 00500000h."}));
    // The image ended in its sixth chunk, with no error of the system.
    using Range = testing::RecordingView::FailedRange;
    EXPECT_EQ(h.view.FailedRanges(),
              (std::vector<Range>{{TFailure::ImageRead, 5 * kMiB, 6 * kMiB}}));
    EXPECT_EQ(h.view.events.back().error, 0);
    EXPECT_EQ(target.WriteCalls(), 5);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 5 * kMiB, target.Data().begin()));
    // The first byte of the sixth chunk still holds the fill, so no part of that chunk went out.
    EXPECT_EQ(target.Data()[5 * kMiB], 0xEE);
    // An aborted load that has written something still flushes and asks for the replug, unlike a
    // load that fails before its first write.
    EXPECT_EQ(target.FlushCalls(), 1);
    EXPECT_EQ(h.view.replugPrompts.size(), 1u);
}

TEST_F(LoadImageTest, BadImagesFailToOpen) {
    const auto content = Content(4 * kMiB);
    const struct {
        const char* name;
        bool compressed;
        // A function and not a path, so that each image is made when its turn comes in the loop.
        // MakeImage and the FIFO need the fixture's folder, which the lambdas reach through their
        // capture.
        std::function<std::string()> make;
    } cases[] = {
        {"raw image under the compressed filter", true, [&] { return MakeImage(content, false); }},
        {"missing file", false, [&] { return dir.File("none.img"); }},
        {"missing compressed file", true, [&] { return dir.File("none.zim"); }},
        {"a directory", false, [&] { return dir.Path(); }},
        {"a FIFO", false,
         [&] {
             ::mkfifo(dir.File("fifo").c_str(), 0600);
             return dir.File("fifo");
         }},
        {"a block device", false, [&] { return std::string("/dev/full"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EngineHarness fresh;
        MemoryTarget target(4 * kMiB, 0xEE);
        TTestResult result;
        LoadImage(c.make(), &target, target.Size(), 512, c.compressed, result, fresh.context);
        EXPECT_EQ(result.Status, trReadError);
        // One message for each of these causes, and ErrorCount stays 0: a failed open is told by
        // the status and is not counted as an error of the run.
        EXPECT_EQ(result.Message, "Error opening image file.");
        EXPECT_EQ(result.ErrorCount, 0);
        EXPECT_TRUE(fresh.view.replugPrompts.empty());
        EXPECT_EQ(target.WriteCalls(), 0);
        EXPECT_EQ(target.FlushCalls(), 0);
    }
}

TEST_F(LoadImageTest, NoRegularFileIsRefusedWithoutWaitingAndSaysWhatItIs) {
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here, so a loader that opened it plainly would hang this test. Fatal, since without the
    // FIFO the first case would test a missing file.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string red;
    } cases[] = {
        {dir.File("fifo"), "The image file " + dir.File("fifo") +
                               " is a FIFO; an image can only be a regular file or a new name."},
        {"/dev/full",
         "The image file /dev/full is a character device; an image can only be a "
         "regular file or a new name."},
        {dir.File("none.img"), "File or device error: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::EngineHarness fresh;
        MemoryTarget target(kMiB);
        TTestResult result;
        LoadImage(c.path, &target, target.Size(), 512, false, result, fresh.context);
        EXPECT_EQ(result.Status, trReadError);
        // Compares the whole list, so the line with the reason must also be the only red one.
        EXPECT_EQ(fresh.view.RedLines(), std::vector<std::string>{c.red});
    }
}

TEST_F(LoadImageTest, DamageFoundAfterWritingBeganSaysWhereAndStillFlushesAndReplugs) {
    const auto content = Content(4 * kMiB);
    // The sound image is read once; each case spoils its own copy, so damage does not add up from
    // case to case.
    const std::string zim = testing::ReadWholeFile(MakeImage(content, true));
    const int64_t chunk = kMiB / 4;  // a 4 MiB target on a map of 16 blocks
    const struct {
        const char* name;
        std::function<void(std::string&)> spoil;
        // Both bounds are inclusive and in bytes. With chunks of 256 KiB, the garbage case allows
        // 1 to 15 chunks, the wrong check value 15 or 16, and the missing one exactly 16.
        int64_t minWritten, maxWritten;  // how far the target is overwritten
        bool rightData;                  // whether what was written is the image's data
        std::string reason;
    } cases[] = {
        // Inflating garbage may give wrong bytes before zlib sees the damage.
        {"garbage in the stream",
         [](std::string& bytes) {
             for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 100; ++i)
                 bytes[i] = static_cast<char>(0xFF);
         },
         chunk, 4 * kMiB - chunk, false, ""},
        // zlib compares the check value as it inflates the last bytes, or just after.
        {"wrong check value", [](std::string& bytes) { bytes.back() ^= 0x40; }, 4 * kMiB - chunk,
         4 * kMiB, true, "incorrect data check"},
        {"no check value", [](std::string& bytes) { bytes.resize(bytes.size() - 4); }, 4 * kMiB,
         4 * kMiB, true, "the stream ends before its check value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string spoilt = zim;
        c.spoil(spoilt);
        const std::string path = dir.File("spoilt.zim");
        StoreBytes(path, std::vector<uint8_t>(spoilt.begin(), spoilt.end()));
        testing::EngineHarness fresh;
        // A map of 4 by 4 has 16 blocks, so 4 MiB is written in chunks of 256 KiB and the place
        // where writing stopped is known more finely than with 1 MiB. It must be set before the
        // load.
        fresh.driveMap.SetMaxHorizontal(4);
        fresh.driveMap.SetMaxVertical(4);
        MemoryTarget target(4 * kMiB, 0xEE);
        TTestResult result;
        LoadImage(path, &target, target.Size(), 512, true, result, fresh.context);

        EXPECT_EQ(result.Status, trReadError);
        EXPECT_EQ(result.Message, "The image file is damaged.");
        EXPECT_EQ(target.FlushCalls(), 1);
        EXPECT_EQ(fresh.view.replugPrompts.size(), 1u);
        const std::vector<std::string> red = fresh.view.RedLines();
        ASSERT_EQ(red.size(), 2u);
        if (c.reason == "incorrect data check") {
            // The checksum covers the whole image: no place is named.
            EXPECT_EQ(red[0], kChecksumMismatch);
        } else if (c.reason.empty()) {
            // Garbage over stored data is found by the checksum, over codes in place.
            EXPECT_TRUE(red[0] == kChecksumMismatch ||
                        red[0].rfind("The image file is damaged at offset ", 0) == 0)
                << red[0];
        } else {
            EXPECT_EQ(red[0].rfind("The image file is damaged at offset ", 0), 0u) << red[0];
            if (!c.reason.empty()) {
                // The reason stands right after the parenthesis that closes the place and ends in
                // a full stop; matching both keeps a longer or cut reason from passing.
                EXPECT_NE(red[0].find("): " + c.reason + "."), std::string::npos) << red[0];
            }
        }
        // What the target holds now: whole chunks of the image, then its old bytes.
        const int64_t written = target.WriteCalls() * chunk;
        // Built with the same eight hex digits as the log: after 15 chunks, 15 * 262144 = 3932160
        // gives 003C0000h.
        char upTo[80];
        std::snprintf(upTo, sizeof upTo, "The target was overwritten up to offset %.8llXh.",
                      static_cast<long long>(written));
        EXPECT_EQ(red[1], upTo);
        EXPECT_GE(written, c.minWritten);
        EXPECT_LE(written, c.maxWritten);
        // Left out for garbage, where inflating may have produced wrong bytes that were written
        // before the damage showed.
        if (c.rightData) {
            EXPECT_TRUE(
                std::equal(content.begin(), content.begin() + written, target.Data().begin()));
        }
        // When all 16 chunks were written this range is empty and the check holds by itself.
        EXPECT_TRUE(std::all_of(target.Data().begin() + written, target.Data().end(),
                                [](uint8_t b) { return b == 0xEE; }));
        // True for the missing check value alone. The place named is then the end of the shortened
        // file, and 00400000h in the image, for all 4 MiB had been inflated by then.
        if (c.minWritten == 4 * kMiB) {
            char at[80];
            std::snprintf(at, sizeof at, "%.8llXh (offset %.8llXh of the image it holds)",
                          static_cast<long long>(spoilt.size()), 4LL * kMiB);
            EXPECT_NE(red[0].find(at), std::string::npos) << red[0];
        }
    }
}

// A byte spoilt in stored (incompressible) data is found only by the checksum at the
// stream's end: the log names no place, for the wrong byte is on the target far before
// the end. Damage that zlib meets in place (a stream that ends early, codes that inflate
// to nothing) keeps its place and no checksum line.
TEST_F(LoadImageTest, AWrongChecksumSaysTheDamageMayLieAnywhere) {
    const std::vector<uint8_t> content = testing::RandomContent(4 * kMiB, 7);
    const std::string zim = testing::ReadWholeFile(MakeImage(content, true));
    // Random content is stored at about its own size, so a third of the file lies near 1.3 MiB of
    // the data, far from both the header and the check value.
    const std::size_t spoiltAt = zim.size() / 3;
    const struct {
        const char* name;
        std::function<void(std::string&)> spoil;
        bool checksum;  // the checksum line, else the line that names the place
    } cases[] = {
        {"a byte of stored data", [&](std::string& bytes) { bytes[spoiltAt] ^= 0x5A; }, true},
        {"no check value", [](std::string& bytes) { bytes.resize(bytes.size() - 4); }, false},
        {"garbage where a block starts",
         [](std::string& bytes) {
             // The two bytes skipped are the zlib stream's own header. The garbage thus starts at
             // the first deflate block, whose type bits, both set, are the reserved type that zlib
             // rejects at once.
             for (std::size_t i = kZimHeaderSize + 2; i < kZimHeaderSize + 2 + 64; ++i)
                 bytes[i] = static_cast<char>(0xFF);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string spoilt = zim;
        c.spoil(spoilt);
        const std::string path = dir.File("spoilt.zim");
        StoreBytes(path, std::vector<uint8_t>(spoilt.begin(), spoilt.end()));
        testing::EngineHarness fresh;
        MemoryTarget target(4 * kMiB, 0xEE);
        TTestResult result;
        LoadImage(path, &target, target.Size(), 512, true, result, fresh.context);

        EXPECT_EQ(result.Status, trReadError);
        const std::vector<std::string> red = fresh.view.RedLines();
        ASSERT_EQ(red.size(), 2u);
        // Just the start is compared, as the three cases stop at different offsets.
        EXPECT_EQ(red[1].rfind("The target was overwritten up to offset ", 0), 0u) << red[1];
        if (c.checksum) {
            EXPECT_EQ(red[0], kChecksumMismatch);
            // The place zlib found is the stream's end; the wrong byte went out long before.
            const auto differs =
                std::mismatch(content.begin(), content.end(), target.Data().begin());
            // Fatal, so that the distance below is measured to a byte that really differs; had the
            // load written correct data throughout, there would be none.
            ASSERT_NE(differs.first, content.end());
            EXPECT_LT(differs.first - content.begin(), static_cast<std::ptrdiff_t>(3 * kMiB));
        } else {
            EXPECT_EQ(red[0].rfind("The image file is damaged at offset ", 0), 0u) << red[0];
            EXPECT_EQ(red[0].find("incorrect data check"), std::string::npos) << red[0];
        }
    }
}

TEST_F(LoadImageTest, CompressedImageUnderTheRawFilterIsWrittenAsItsBytes) {
    const std::string path = MakeImage(Content(kMiB), true);
    const auto bytes = FileBytes(path);
    // As large as the .zim file itself, not as the 1 MiB it holds, so the sizes match and the load
    // has no question to ask.
    MemoryTarget target(static_cast<int64_t>(bytes.size()));
    TTestResult result;
    LoadImage(path, &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_TRUE(target.Data() == bytes);
    const std::vector<uint8_t> head(target.Data().begin(), target.Data().begin() + 6);
    // The file's header arrives on the target like other data: the raw filter neither interprets
    // nor skips it.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x5A, 0x49, 0x4D, 0x21, 0x01, 0x01}));
}

TEST_F(LoadImageTest, WriteErrorsAreCountedAndTheLoadGoesOn) {
    const auto content = Content(16 * kMiB);
    MemoryTarget target(16 * kMiB, 0xEE);
    // A range of a single byte, the one at 3 MiB + 5. The write that covers it fails as a whole,
    // so the range reported below is the full chunk from 3 to 4 MiB.
    target.FailWrites({3 * kMiB + 5, 3 * kMiB + 6});
    TTestResult result;
    LoadImage(MakeImage(content, true), &target, target.Size(), 512, true, result, h.context);
    // Write errors leave the status at trOk; that something went wrong is told by ErrorCount and
    // the message.
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 1);
    EXPECT_EQ(result.Message, "One or more errors found.");
    using Range = testing::RecordingView::FailedRange;
    EXPECT_EQ(h.view.FailedRanges(), (std::vector<Range>{{TFailure::Write, 3 * kMiB, 4 * kMiB}}));
    EXPECT_EQ(h.view.RedLines().size(), 1u);
    // Block 3 counts from 0 and is the chunk at 3 MiB; the other 15 of the 16 are Written.
    EXPECT_EQ(h.view.mapColors[3], PhysicalError);
    EXPECT_EQ(h.view.CountColor(Written), 15);
    // The chunk after the failed one went to its own place.
    EXPECT_TRUE(
        std::equal(content.begin() + 4 * kMiB, content.end(), target.Data().begin() + 4 * kMiB));
}

TEST_F(LoadImageTest, StopStillFlushesAndAsksForTheReplug) {
    const auto content = Content(16 * kMiB);
    MemoryTarget target(16 * kMiB, 0xEE);
    h.StopAfterMessages(2);
    TTestResult result;
    LoadImage(MakeImage(content, false), &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trInterrupted);
    // Two of the 16 chunks are on the target when the stop takes effect. As the target was
    // changed, the flush and the replug prompt still follow.
    EXPECT_EQ(target.WriteCalls(), 2);
    EXPECT_EQ(target.FlushCalls(), 1);
    EXPECT_EQ(h.view.replugPrompts.size(), 1u);
}

TEST_F(LoadImageTest, FailedFlushIsAnError) {
    const auto content = Content(2 * kMiB);
    MemoryTarget target(2 * kMiB);
    target.FailFlush(true);
    TTestResult result;
    LoadImage(MakeImage(content, false), &target, target.Size(), 512, false, result, h.context);
    // A failed flush is treated like a failed write: counted, logged in red, with the status left
    // at trOk.
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 1);
    EXPECT_EQ(result.Message, "One or more errors found.");
    ASSERT_EQ(h.view.RedLines().size(), 1u);
    EXPECT_EQ(h.view.RedLines()[0].rfind("Device flush error: ", 0), 0u);
}

// Another open's lock on the image, as a rescue writing the image in place or a test of
// the image file holds it: 0, or the errno of the try.
int TryLock(const std::string& path, int how) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // LOCK_NB turns a wait into EWOULDBLOCK, which matters because one caller runs in the middle
    // of the load that holds the lock. The errno is kept before close, which may change it; close
    // also gives back a lock that was obtained.
    const int error = ::flock(fd, how | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// An image that another run writes (a rescue going on in place, a test of the image file)
// would put a mix of two states on the target: the load refuses it before writing.
TEST_F(LoadImageTest, AnImageThatAnotherRunWritesIsNotLoaded) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        const std::string image = MakeImage(Content(4 * kMiB), compressed);
        // A lock by flock belongs to the open file and not to the process, so this second open
        // conflicts with the loader's just as another program's would.
        const int writer = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
        testing::EngineHarness fresh;
        MemoryTarget target(4 * kMiB, 0xEE);
        TTestResult result;
        LoadImage(image, &target, target.Size(), 512, compressed, result, fresh.context);
        ::close(writer);

        EXPECT_EQ(result.Status, trReadError);
        EXPECT_EQ(result.ErrorCount, 0);
        EXPECT_EQ(fresh.view.RedLines(),
                  std::vector<std::string>{"Another run is writing the image " + image +
                                           ": nothing was written to the target."});
        EXPECT_EQ(target.WriteCalls(), 0);
        EXPECT_TRUE(fresh.view.replugPrompts.empty());
        EXPECT_TRUE(std::all_of(target.Data().begin(), target.Data().end(),
                                [](uint8_t byte) { return byte == 0xEE; }));
    }
}

// While the load reads, a run that would write the image cannot lock it; once the load
// is over it can.
TEST_F(LoadImageTest, TheImageIsKeptFromWritersWhileItIsRead) {
    const auto content = Content(4 * kMiB);
    const std::string image = MakeImage(content, false);
    MemoryTarget target(4 * kMiB);
    std::vector<int> exclusiveTries;
    target.onTransfer = [&](int64_t, int64_t) {
        // The results are collected here and judged after the load. Even a shared lock held by the
        // loader makes this exclusive try fail.
        exclusiveTries.push_back(TryLock(image, LOCK_EX));
    };
    TTestResult result;
    LoadImage(image, &target, target.Size(), 512, false, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_TRUE(target.Data() == content);
    // all_of is true for an empty list, so without this the test would pass if the hook had not
    // run.
    ASSERT_FALSE(exclusiveTries.empty());
    EXPECT_TRUE(std::all_of(exclusiveTries.begin(), exclusiveTries.end(),
                            [](int error) { return error == EWOULDBLOCK; }));
    EXPECT_EQ(TryLock(image, LOCK_EX), 0);
}

}  // namespace
}  // namespace drovask
