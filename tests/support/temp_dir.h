#pragma once
#include <string>

namespace drovask::testing {

// A fresh directory removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& base = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Writes size bytes of value (or a sparse file when sparse is set).
void CreateFile(const std::string& path, long long size, unsigned char value = 0,
                bool sparse = false);
std::string ReadWholeFile(const std::string& path);

}  // namespace drovask::testing
