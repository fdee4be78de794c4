// The map file kept during a rescue: saves under way in their own thread, and the last
// save, which waits for them and says whether the map file holds the map.
#include "images/map_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "images/image_file.h"
#include "images/map_file.h"
#include "tests/support/engine_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using S = TAreaStatus;
using testing::EngineHarness;
using testing::TempDir;

constexpr int64_t kSize = 1 << 20;

std::optional<TRescueMap> MapIn(const std::string& path) {
    return LoadMapFile(path).map;
}

class MapKeeperTest : public ::testing::Test {
  protected:
    MapKeeperTest() { testing::CreateFile(m_imagePath, kSize, 0); }

    long ErrorLines() const {
        const std::vector<std::string> log = h.view.LogTexts();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find("Cannot write the map file") != std::string::npos;
        });
    }

    TempDir m_dir;
    std::string m_imagePath = m_dir.File("card.img");
    EngineHarness h;
};

// A pass that begins is saved while the rescue goes on; the last save, made after it,
// leaves the map of that moment in the file, never the older one of a save still under way.
TEST_F(MapKeeperTest, ThePassSavedInTheBackgroundGivesWayToTheLastSave) {
    const std::string path = m_dir.File("card.map");
    ImageFile image = ImageFile::OpenInPlace(m_imagePath);
    TRescueMap map(kSize);
    MapKeeper keeper(path, image, map, h.context);
    map.Set(0, 65536, S::Finished);
    map.Set(65536, 131072, S::NonTrimmed);
    keeper.Checkpoint(true);
    ASSERT_TRUE(testing::WaitUntil([&] {
        const auto saved = MapIn(path);
        return saved && saved->Areas() == map.Areas();
    })) << "the pass that began reaches the file";
    for (int round = 0; round < 20; ++round) {  // saves under way when the last one comes
        map.Set(131072 + round * 4096, 135168 + round * 4096, S::Finished);
        keeper.Checkpoint(true);
    }
    map.Set(65536, 66048, S::Bad);
    ASSERT_TRUE(keeper.Save());
    const auto saved = MapIn(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Areas(), map.Areas());
    EXPECT_EQ(ErrorLines(), 0);
}

// Between passes, the map is saved once 30 s went by since the last save, not before.
TEST_F(MapKeeperTest, WithinAPassTheMapIsSavedEveryThirtySeconds) {
    const std::string path = m_dir.File("card.map");
    ImageFile image = ImageFile::OpenInPlace(m_imagePath);
    TRescueMap map(kSize);
    MapKeeper keeper(path, image, map, h.context);  // the stepping clock: 2 ms a reading
    map.Set(0, 4096, S::Finished);
    for (int read = 0; read < 14000; ++read)  // 28 s of readings
        keeper.Checkpoint(false);
    EXPECT_FALSE(std::filesystem::exists(path));
    for (int read = 0; read < 2000; ++read)
        keeper.Checkpoint(false);
    EXPECT_TRUE(testing::WaitUntil([&] { return MapIn(path).has_value(); }));
}

// A save in the background that fails is logged once, and the last save says whether the
// map file could be written after all.
TEST_F(MapKeeperTest, AFailedSaveIsLoggedOnceAndTheLastSaveSaysSo) {
    const std::string folder = m_dir.File("maps");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/card.map";
    ImageFile image = ImageFile::OpenInPlace(m_imagePath);
    TRescueMap map(kSize);
    MapKeeper keeper(path, image, map, h.context);
    ASSERT_TRUE(keeper.Save());
    std::filesystem::remove_all(folder);  // the volume of the map file went
    map.Set(0, 4096, S::Finished);
    keeper.Checkpoint(true);
    keeper.Checkpoint(true);
    EXPECT_FALSE(keeper.Save());
    EXPECT_EQ(ErrorLines(), 1);
    std::filesystem::create_directory(folder);
    map.Set(4096, 8192, S::Bad);
    EXPECT_TRUE(keeper.Save());
    const auto saved = MapIn(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Areas(), map.Areas());
    EXPECT_EQ(ErrorLines(), 1);
}

}  // namespace
}  // namespace drovask
