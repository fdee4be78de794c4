#pragma once
// Keeps the map file of a rescue up to date while the rescue reads: the image's data on
// the medium first, then the map that says it is there, so that a map never claims what a
// crash lost. The saves during the run (when a pass begins, every 30 s) go on in a thread of
// their own, so that the rescue reads while the image is synced; the first and the last
// save are made at once and say whether they worked.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/run_state.h"
#include "images/rescue_map.h"

namespace drovask {

class ImageFile;

class MapKeeper {
  public:
    // device: the device line of the map file (see FormatMapFile).
    MapKeeper(const std::string& path, ImageFile& image, const TRescueMap& map,
              TActionContext& context, std::string device = {});
    ~MapKeeper();
    MapKeeper(const MapKeeper&) = delete;
    MapKeeper& operator=(const MapKeeper&) = delete;

    // After every read: a pass that begins is saved (the failed areas of the pass before it
    // are then kept, so that a later run does not read them first again), and so is a map
    // last saved 30 s ago. A save that failed in the background is logged here.
    void Checkpoint(bool passBegins);

    // Saves the map as it is now, once any save still under way has ended. False when the
    // map file could not be written (the reason is logged once).
    bool Save();
    // Whether any save failed, also one during the run: a sync of the image that failed may
    // have lost writes that a later sync no longer reports.
    bool Failed() const { return m_failed; }

  private:
    // The image synced, then the map file written aside and renamed: 0 or the errno.
    int Write(const TRescueMap& map);
    void SaveInBackground();
    void SaveLoop();
    void Note(int error);

    const std::string& m_path;
    ImageFile& m_image;
    const TRescueMap& m_map;
    TActionContext& m_context;
    const std::string m_startTime;
    const std::string m_device;
    uint64_t m_savedAtMs;
    bool m_failed = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<TRescueMap> m_waiting;  // the map the thread saves next
    bool m_writing = false;               // the thread is saving one
    bool m_quit = false;
    int m_backgroundError = 0;  // of a save in the thread, not logged yet
    std::thread m_thread;
};

}  // namespace drovask
