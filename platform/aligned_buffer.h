#pragma once
// A heap buffer aligned for O_DIRECT transfers, released when it goes out of scope.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drovask {

class AlignedBuffer {
  public:
    static constexpr std::size_t kAlignment = 4096;

    // Throws std::bad_alloc when the memory cannot be had.
    explicit AlignedBuffer(std::size_t size);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    void Fill(uint8_t value) { std::memset(m_data, value, m_size); }

  private:
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace drovask
