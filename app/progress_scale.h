#pragma once
// pbMain holds an int; a run on a device of more than 256 TiB has more 128 KiB units
// than that, so the bar then counts in steps of several units.
#include <cstdint>

namespace drovask {

class TProgressScale {
  public:
    // Sets the real maximum; returns the maximum the bar shows.
    int SetMaximum(int64_t maximum);
    int BarValue(int64_t position) const;
    int64_t Divisor() const { return m_divisor; }

  private:
    int64_t m_divisor = 1;
};

}  // namespace drovask
