/*
 * Writes a rescue map either at once in the caller's thread or in one background thread, which the
 * first save during the run starts. The caller's thread puts a copy of the map into a one-place
 * slot, and the saving thread leaves its first error behind to be collected, both under one mutex.
 * Logging stays with the caller's thread. A direct save empties the slot and waits out a running
 * one, so two writes never overlap.
 */
#include "images/map_keeper.h"

#include <system_error>
#include <utility>

#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "images/image_file.h"
#include "images/map_file.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr uint64_t kMapSaveEveryMs = 30000;

}  // namespace

MapKeeper::MapKeeper(const std::string& path, ImageFile& image, const TRescueMap& map,
                     TActionContext& context, std::string device)
    : m_path(path),
      m_image(image),
      m_map(map),
      m_context(context),
      m_startTime(MapFileTimeNow()),
      m_device(std::move(device)),
      m_savedAtMs(context.clock.NowMs()) {}

// A map still in the slot is dropped, as the loop looks at m_quit first, while join waits for a
// write under way.
MapKeeper::~MapKeeper() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

int MapKeeper::Write(const TRescueMap& map) {
    const int error = m_image.SyncData();
    return error != 0 ? error : SaveMapFile(m_path, map, m_startTime, m_device);
}

void MapKeeper::Note(int error) {
    if (error != 0 && !m_failed)
        m_context.view.AppendLog(
            SafeFormat(Translate("tstMapWriteError", "Cannot write the map file %s: %s"),
                       {m_path, SystemErrorText(error)}),
            kLogRed);
    m_failed |= error != 0;
}

void MapKeeper::Checkpoint(bool passBegins) {
    if (m_thread.joinable()) {
        int error = 0;
        {
            std::lock_guard lock(m_mutex);
            // Taking the error and leaving 0 behind reports it once; Note runs after the lock is
            // released, so logging does not hold up the thread.
            std::swap(error, m_backgroundError);
        }
        Note(error);
    }
    if (passBegins || m_context.clock.NowMs() - m_savedAtMs >= kMapSaveEveryMs)
        SaveInBackground();
}

bool MapKeeper::Save() {
    m_savedAtMs = m_context.clock.NowMs();
    if (m_thread.joinable()) {
        std::unique_lock lock(m_mutex);
        m_waiting.reset();  // this save takes its place
        m_changed.wait(lock, [this] { return !m_writing; });
        Note(std::exchange(m_backgroundError, 0));
    }
    const int error = Write(m_map);
    Note(error);
    return error == 0;
}

void MapKeeper::SaveInBackground() {
    m_savedAtMs = m_context.clock.NowMs();
    if (!m_thread.joinable()) {
        // A stop signal that this thread happens to take is passed on to the reads
        // (platform/stop_signals.h); the file calls here go on after an interruption.
        try {
            m_thread = std::thread([this] { SaveLoop(); });
        } catch (const std::system_error&) {
            Note(Write(m_map));  // no thread to be had: saved here
            return;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_waiting = m_map;  // a newer map takes the place of one not yet begun
    }
    m_changed.notify_all();
}

void MapKeeper::SaveLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_waiting; });
        if (m_quit)
            return;
        const TRescueMap map = std::move(*m_waiting);
        // A moved-from optional still holds a value, so without this reset the next wait would end
        // at once.
        m_waiting.reset();
        m_writing = true;
        // Unlocked during the write, so that the caller can put a newer map into the slot
        // meanwhile.
        lock.unlock();
        const int error = Write(map);
        lock.lock();
        m_writing = false;
        if (error != 0 && m_backgroundError == 0)
            m_backgroundError = error;
        m_changed.notify_all();
    }
}

}  // namespace drovask
