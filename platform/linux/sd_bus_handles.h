#pragma once
// Owning handles for sd-bus objects, so every bus, message and error is released
// however a call returns.
#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

namespace drovask {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

class BusError {
  public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&m_error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* Get() { return &m_error; }
    // The service's message, or the system's text for a failure without one.
    std::string Text(int code) const {
        if (m_error.message && *m_error.message)
            return m_error.message;
        return std::strerror(code < 0 ? -code : code);
    }

  private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

}  // namespace drovask
