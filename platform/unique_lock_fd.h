#pragma once
// A descriptor held only for the lock it carries; closing it gives the lock back.
namespace drovask {

class UniqueLockFd {
  public:
    explicit UniqueLockFd(int fd) : m_fd(fd) {}
    ~UniqueLockFd();
    UniqueLockFd(UniqueLockFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    UniqueLockFd& operator=(UniqueLockFd&&) = delete;
    UniqueLockFd(const UniqueLockFd&) = delete;
    UniqueLockFd& operator=(const UniqueLockFd&) = delete;

    int Get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace drovask
