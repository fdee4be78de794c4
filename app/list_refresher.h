#pragma once
// Reads the target lists' sources on a worker thread, so that a slow device never
// freezes the window, and hears of block devices that come and go.
#include <QObject>
#include <functional>
#include <memory>
#include <thread>

#include "discovery/device_lists.h"

class QSocketNotifier;
class QTimer;

namespace drovask {

class TBlockDeviceMonitor;

class TListRefresher : public QObject {
    Q_OBJECT
  public:
    explicit TListRefresher(QObject* parent = nullptr);
    ~TListRefresher() override;  // waits for a read in progress

    // Starts reading; false (and nothing done) while a read is in progress.
    bool Start(std::function<TDeviceSnapshot()> collect);
    bool Busy() const { return m_busy; }

    // Announces devicesChanged (a little after the last of a burst of announcements).
    void WatchHotPlug();

  signals:
    // In the refresher's thread, once the read has ended.
    void collected(const drovask::TDeviceSnapshot& snapshot);
    void devicesChanged();

  private:
    void Join();

    std::thread m_worker;
    bool m_busy = false;
    std::unique_ptr<TBlockDeviceMonitor> m_monitor;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_settle = nullptr;
};

}  // namespace drovask
