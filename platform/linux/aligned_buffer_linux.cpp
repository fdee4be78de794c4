#include "platform/aligned_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace drovask {

namespace {

constexpr std::size_t kLargePage = 2 * 1024 * 1024;

std::size_t RoundUp(std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
}

}  // namespace

AlignedBuffer::AlignedBuffer(std::size_t size) : m_size(size) {
    // Chunk buffers of a megabyte and more sit on large pages where the system offers
    // them: the kernel pins and maps a direct transfer's memory page by page, and
    // with 4 KiB pages that costs a fast device a good part of its speed.
    const bool large = size >= kLargePage / 2;
    const std::size_t alignment = large ? kLargePage : kAlignment;
    const std::size_t rounded = RoundUp(size ? size : 1, alignment);
    m_data = static_cast<uint8_t*>(std::aligned_alloc(alignment, rounded));
    if (!m_data)
        throw std::bad_alloc();
    if (large)
        ::madvise(m_data, rounded, MADV_HUGEPAGE);  // advice only: small pages work too
}

AlignedBuffer::~AlignedBuffer() {
    std::free(m_data);
}

}  // namespace drovask
