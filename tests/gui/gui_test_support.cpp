/*
 * Lets window tests wait by running the event loop in short slices, and builds device lists from
 * fixed data.
 */
#include "tests/gui/gui_test_support.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

namespace drovask::testing {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    // Counts nominal 10 ms waits, not clock time: with timeoutMs 25 the condition is checked at 0,
    // 10, 20 and 30, then it gives up.
    for (int waited = 0; !condition(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void HandlePostedEvents() {
    // Twice round: a handler may post one more event, as a layout request does.
    for (int round = 0; round < 2; ++round) {
        bool handled = false;
        // Queued, not direct: a direct call would set handled at once, before the events already
        // waiting.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&handled] { handled = true; }, Qt::QueuedConnection);
        WaitFor([&handled] { return handled; });
    }
}

TDeviceSources OneTestDisk(const std::string& device, int64_t size) {
    TDiskRecord disk;
    disk.device = device;
    disk.caption = "Test disk";
    disk.interfaceType = "USB";
    disk.size = size;
    disk.kind = TDiskKind::Removable;
    TDeviceSources sources;
    sources.volumes = [] { return std::vector<TVolumeRecord>{}; };
    // Captures disk by value, since the lambda outlives this function.
    sources.serviceDisks = [disk]() -> std::optional<std::vector<TDiskRecord>> {
        return std::vector<TDiskRecord>{disk};
    };
    sources.probedDisks = [] { return std::vector<TProbedDisk>{}; };
    return sources;
}

}  // namespace drovask::testing
