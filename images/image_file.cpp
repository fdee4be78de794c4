#include "images/image_file.h"

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/host.h"

namespace drovask {

ImageFile::ImageFile(TFile file, std::string path)
    : m_file(std::move(file)), m_path(std::move(path)) {}

ImageFile ImageFile::Create(const std::string& path) {
    int error = 0;
    TFile opened = TFile::Open(path, TFileOpen::CreateOrTruncate, error);
    if (!opened.IsOpen())
        throw EImageFileError(error, "cannot create " + path);
    ImageFile file(std::move(opened), path);
    // Saving "into" a disk would overwrite it without the question that every run
    // asks before it destroys a device's data; a disk is written by loading an image.
    // Opening wrote nothing: truncating does not touch a block device.
    TFileStatus info;
    if (file.m_file.Status(info) == 0 && info.type == TFileType::BlockDevice)
        throw EImageFileError(EPERM, path + " is a block device, not an image file");
    return file;
}

namespace {

// What starts the name of a temporary file beside finalPath: the image's own name, hidden.
std::string TemporaryPrefix(const std::filesystem::path& finalPath) {
    return "." + finalPath.filename().string().substr(0, 200) + ".";
}

// Names of the temporary file: the prefix, the writing process's id and a random ending
// (".disk.img.p1234-r5yxnp4v").
std::string TemporaryName(const std::filesystem::path& finalPath) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = TemporaryPrefix(finalPath) + "p" + std::to_string(CurrentProcessId()) + "-";
    for (int i = 0; i < 8; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return (finalPath.parent_path() / name).string();
}

// The writer's process id of a temporary file beside finalPath, 0 for any other name.
int WriterOf(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix + "p", 0) != 0)
        return 0;
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash <= prefix.size() + 1 || name.size() - dash - 1 != 8)
        return 0;
    int pid = 0;
    for (std::size_t i = prefix.size() + 1; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000)
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// Removes the temporary files beside finalPath whose writer no longer runs.
std::vector<std::string> RemoveLeftovers(const std::filesystem::path& finalPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    const std::string prefix = TemporaryPrefix(finalPath);
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(finalPath.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        const int pid = WriterOf(name, prefix);
        std::error_code ignored;
        if (pid <= 0 || ProcessName(pid).rfind("drovask", 0) == 0 ||
            !entry.is_regular_file(ignored))
            continue;
        if (fs::remove(entry.path(), ignored))
            removed.push_back(entry.path().string());
    }
    return removed;
}

}  // namespace

ImageFile ImageFile::CreateReplacing(const std::string& path) {
    namespace fs = std::filesystem;
    // Through links to the file they name: that file is the one replaced, in its folder.
    std::error_code ignored;
    fs::path finalPath = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    if (finalPath.empty())
        finalPath = path;
    TFileStatus existing;
    const int examined = ExamineFile(finalPath.string(), false, existing);
    const bool exists = examined == 0;
    if (!exists && examined != ENOENT)
        throw EImageFileError(examined, "cannot examine " + path);
    if (exists && existing.type != TFileType::Regular)
        throw EImageFileError(EEXIST, path + " is no regular file", existing.type);

    std::vector<std::string> removed = RemoveLeftovers(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = TemporaryName(finalPath);
        // A new file or nothing, also where a link lies in the way.
        int error = 0;
        TFile opened = TFile::Open(temporary, TFileOpen::CreateNew, error);
        if (!opened.IsOpen() && error == EEXIST)
            continue;
        if (!opened.IsOpen())
            throw EImageFileError(error, "cannot create " + temporary);
        ImageFile file(std::move(opened), temporary);
        file.m_finalPath = finalPath.string();
        file.m_deleteOnDestroy = true;
        file.m_removedLeftovers = std::move(removed);
        // The new image keeps the permissions of the one it replaces.
        if (exists)
            file.m_file.SetPermissions(existing.permissions);
        return file;
    }
    throw EImageFileError(EEXIST, "no free temporary name beside " + path);
}

namespace {

// The file at path opened as mode, refused unless what was opened is a regular file.
TFile OpenRegularFile(const std::string& path, TFileOpen mode) {
    int error = 0;
    TFile opened = TFile::Open(path, mode, error);
    if (!opened.IsOpen())
        throw EImageFileError(error, "cannot open " + path);
    TFileStatus info;
    if (const int failed = opened.Status(info); failed != 0)
        throw EImageFileError(failed, "cannot examine " + path);
    if (info.type != TFileType::Regular)
        throw EImageFileError(EINVAL, path + " is no regular file", info.type);
    return opened;
}

}  // namespace

ImageFile ImageFile::OpenForReading(const std::string& path) {
    // Looked at before it is opened, and opened without waiting: a FIFO would hold
    // the open (or the first read) until somebody writes into it.
    TFileStatus before;
    if (ExamineFile(path, true, before) == 0 && before.type != TFileType::Regular)
        throw EImageFileError(EINVAL, path + " is no regular file", before.type);
    return ImageFile(OpenRegularFile(path, TFileOpen::Read), path);
}

ImageFile ImageFile::OpenInPlace(const std::string& path) {
    return ImageFile(OpenRegularFile(path, TFileOpen::ReadWriteExisting), path);
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_path(std::move(other.m_path)),
      m_finalPath(std::move(other.m_finalPath)),
      m_lastError(other.m_lastError),
      m_deleteOnDestroy(other.m_deleteOnDestroy),
      m_removedLeftovers(std::move(other.m_removedLeftovers)) {
    other.m_deleteOnDestroy = false;
}

ImageFile::~ImageFile() {
    Close();
    if (m_deleteOnDestroy && !m_path.empty())
        RemoveFile(m_path);
}

int64_t ImageFile::Read(void* buffer, int64_t count) {
    return m_file.Read(buffer, count, m_lastError);
}

int64_t ImageFile::Write(const void* buffer, int64_t count) {
    return m_file.Write(buffer, count, m_lastError);
}

int64_t ImageFile::Length() {
    // A device opened by Create (tests write into /dev/full): its length is where its end lies.
    int error = 0;
    const int64_t length = m_file.Length(error);
    if (length < 0)
        m_lastError = error;
    return length;
}

bool ImageFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
    m_lastError = m_file.WriteAt(buffer, count, offset);
    return m_lastError == 0;
}

bool ImageFile::Resize(int64_t size) {
    m_lastError = m_file.Resize(size);
    return m_lastError == 0;
}

bool ImageFile::Sync() {
    m_lastError = m_file.Sync();
    return m_lastError == 0;
}

bool ImageFile::SyncAndClose() {
    if (!m_file.IsOpen())
        return false;
    bool good = true;
    if (const int error = m_file.Sync(); error != 0) {
        m_lastError = error;
        good = false;
    }
    if (const int error = m_file.Close(); error != 0 && good) {
        m_lastError = error;
        good = false;
    }
    return good;
}

bool ImageFile::Commit() {
    if (!SyncAndClose())
        return false;
    if (m_finalPath.empty())
        return true;
    if (const int error = RenameFile(m_path, m_finalPath); error != 0) {
        m_lastError = error;
        return false;
    }
    m_deleteOnDestroy = false;
    m_path = m_finalPath;
    // The new name on the medium too, not only the data.
    if (const int error = SyncFolder(std::filesystem::path(m_finalPath).parent_path().string());
        error != 0) {
        m_lastError = error;
        return false;
    }
    return true;
}

void ImageFile::Close() {
    m_file.Close();
}

}  // namespace drovask
