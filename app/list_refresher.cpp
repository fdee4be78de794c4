/*
 * Start runs the collect function on a thread, which posts its snapshot back to the refresher's
 * thread; there the thread is joined, the busy flag cleared and collected emitted. The flag has no
 * lock, so Start has to be called from the refresher's thread too. Hot-plug events restart a timer
 * whose timeout becomes devicesChanged.
 */
#include "app/list_refresher.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/block_devices.h"

namespace drovask {

namespace {

// udev announces a device after the kernel, and a stick's partitions come one by one:
// one refresh after the burst.
constexpr int kSettleMs = 250;

}  // namespace

TListRefresher::TListRefresher(QObject* parent) : QObject(parent) {}

TListRefresher::~TListRefresher() {
    Join();
}

void TListRefresher::Join() {
    if (m_worker.joinable())
        m_worker.join();
}

bool TListRefresher::Start(std::function<TDeviceSnapshot()> collect) {
    if (m_busy)
        return false;
    Join();
    m_busy = true;
    m_worker = std::thread([this, collect = std::move(collect)] {
        TDeviceSnapshot snapshot = collect();
        QMetaObject::invokeMethod(
            this,
            [this, snapshot = std::move(snapshot)] {
                Join();
                // Cleared before the signal, so that a slot of collected can start the next read
                // at once.
                m_busy = false;
                emit collected(snapshot);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TListRefresher::WatchHotPlug() {
    if (m_monitor)
        return;
    m_monitor = std::make_unique<TBlockDeviceMonitor>();
    if (!m_monitor->Valid())
        return;
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &TListRefresher::devicesChanged);
    m_notifier = new QSocketNotifier(m_monitor->Descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // Starting a running timer begins its interval again: events at 0 and 200 ms give one
        // signal at 450 ms.
        if (m_monitor->TakeBlockDeviceEvents())
            m_settle->start();
    });
}

}  // namespace drovask
