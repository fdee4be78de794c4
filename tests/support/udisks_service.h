#pragma once
// The system's disk service for tests: a system D-Bus, udev (whose data udisksd
// needs to see any device) and udisksd, each started only when it is not already
// running, and each stopped again by the fixture that started it. Works without
// systemd. Test processes that run at the same time take turns: one fixture at a
// time holds the service.
#include <sys/types.h>
#include <functional>
#include <string>

namespace drovask::testing {

class UDisksService {
  public:
    // ready tells whether the service answers; it is polled after the start.
    explicit UDisksService(std::function<bool()> ready);
    ~UDisksService();
    UDisksService(const UDisksService&) = delete;
    UDisksService& operator=(const UDisksService&) = delete;

    // Empty when the service runs; otherwise why it could not be had.
    const std::string& UnavailableReason() const { return m_reason; }

    // Waits (up to timeoutMs) until the condition holds, letting udev settle first.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000);

  private:
    void Start(const std::function<bool()>& ready);

    int m_lockFd = -1;
    std::string m_reason;
    pid_t m_dbusPid = -1;
    bool m_startedUdev = false;
    pid_t m_udisksPid = -1;
};

}  // namespace drovask::testing
