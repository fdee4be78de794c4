#pragma once
// A heap buffer aligned for O_DIRECT transfers, released when it goes out of scope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace drovask {

class AlignedBuffer {
  public:
    static constexpr std::size_t kAlignment = 4096;

    explicit AlignedBuffer(std::size_t size) : m_size(size) {
        const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
        m_data =
            static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded ? rounded : kAlignment));
        if (!m_data)
            throw std::bad_alloc();
    }
    ~AlignedBuffer() { std::free(m_data); }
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
