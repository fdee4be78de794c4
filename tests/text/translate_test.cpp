/*
 * Checks the order in which a text is chosen: the lookup's entry, then the default, then the key.
 * The lookup is a process-wide setting, so the fixture removes it after each test. The last test
 * installs it on one thread and reads it from another.
 */
#include "text/translate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace drovask {
namespace {

class TranslateTest : public ::testing::Test {
  protected:
    void TearDown() override { SetTextLookup(nullptr); }
};

TEST_F(TranslateTest, WithoutLookupGivesTheDefaultOrTheKey) {
    EXPECT_EQ(Translate("tstReady", "Ready"), "Ready");
    EXPECT_EQ(Translate("lblStage", ""), "lblStage");
}

TEST_F(TranslateTest, LookupEntryWinsAndMissingKeysFallBack) {
    SetTextLookup([](const std::string& key, std::string& text) {
        if (key != "tstReady") {
            return false;
        }
        text = "Bereit";
        return true;
    });
    EXPECT_EQ(Translate("tstReady", "Ready"), "Bereit");
    EXPECT_EQ(Translate("tstReady", ""), "Bereit");
    EXPECT_EQ(Translate("tstNA", "n/a"), "n/a");
    // A key with dots gets no special treatment: without an entry and with an empty default it
    // comes back whole.
    EXPECT_EQ(Translate("btnOk.font.size", ""), "btnOk.font.size");

    SetTextLookup(nullptr);
    EXPECT_EQ(Translate("tstReady", "Ready"), "Ready");
}

TEST_F(TranslateTest, WorkerThreadSeesTheInstalledLookup) {
    SetTextLookup([](const std::string&, std::string& text) {
        // The answer differs from both the key and the default, so a hit can only come from the
        // installed lookup.
        text.assign(1, 'x');
        return true;
    });
    std::atomic<int> hits{0};
    std::thread worker([&hits] {
        for (int i = 0; i < 1000; ++i) {
            if (Translate("tstReady", "Ready") == "x") {
                ++hits;
            }
        }
    });
    // The worker holds a reference to hits, so it must finish before the count is read and before
    // hits goes out of scope.
    worker.join();
    EXPECT_EQ(hits, 1000);
}

}  // namespace
}  // namespace drovask
