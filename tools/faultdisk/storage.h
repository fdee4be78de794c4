#pragma once
// Where the disk's real bytes live: memory pieces allocated on first write, or a sparse file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace drovask::faultdisk {

class Storage {
  public:
    virtual ~Storage() = default;
    // Both return 0 or a negative errno; the range lies inside the storage's size.
    virtual int Read(std::uint64_t offset, unsigned char* data, std::size_t length) = 0;
    virtual int Write(std::uint64_t offset, const unsigned char* data, std::size_t length) = 0;
    virtual int Flush() = 0;
};

class MemoryStorage : public Storage {
  public:
    explicit MemoryStorage(std::uint64_t size);
    int Read(std::uint64_t offset, unsigned char* data, std::size_t length) override;
    int Write(std::uint64_t offset, const unsigned char* data, std::size_t length) override;
    int Flush() override { return 0; }

  private:
    static constexpr std::size_t kPieceSize = 1 << 20;
    // A piece that was never written is absent and reads as zeros.
    std::vector<std::unique_ptr<unsigned char[]>> m_pieces;
};

class FileStorage : public Storage {
  public:
    // Opens or creates path; extends it (sparse) to size when it is shorter. Throws
    // std::runtime_error with the reason when that fails.
    FileStorage(const std::string& path, std::uint64_t size);
    ~FileStorage() override;
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    int Read(std::uint64_t offset, unsigned char* data, std::size_t length) override;
    int Write(std::uint64_t offset, const unsigned char* data, std::size_t length) override;
    int Flush() override;

  private:
    int m_fd = -1;
};

}  // namespace drovask::faultdisk
