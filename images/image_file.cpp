#include "images/image_file.h"

#include <cerrno>
#include <filesystem>
#include <random>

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

// Names of the temporary file: the image's own name, hidden, with a random ending.
std::string TemporaryName(const std::filesystem::path& finalPath) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = ".";
    name.append(finalPath.filename().string().substr(0, 200)).append(".");
    for (int i = 0; i < 8; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return (finalPath.parent_path() / name).string();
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
        // The new image keeps the permissions of the one it replaces.
        if (exists)
            file.m_file.SetPermissions(existing.permissions);
        return file;
    }
    throw EImageFileError(EEXIST, "no free temporary name beside " + path);
}

ImageFile ImageFile::OpenForReading(const std::string& path) {
    // Looked at before it is opened, and opened without waiting: a FIFO would hold
    // the open (or the first read) until somebody writes into it.
    TFileStatus before;
    if (ExamineFile(path, true, before) == 0 && before.type != TFileType::Regular)
        throw EImageFileError(EINVAL, path + " is no regular file", before.type);
    int error = 0;
    TFile opened = TFile::Open(path, TFileOpen::Read, error);
    if (!opened.IsOpen())
        throw EImageFileError(error, "cannot open " + path);
    ImageFile file(std::move(opened), path);
    TFileStatus info;
    if (const int failed = file.m_file.Status(info); failed != 0)
        throw EImageFileError(failed, "cannot examine " + path);
    if (info.type != TFileType::Regular)
        throw EImageFileError(EINVAL, path + " is no regular file", info.type);
    return file;
}

ImageFile ImageFile::OpenInPlace(const std::string& path) {
    int error = 0;
    TFile opened = TFile::Open(path, TFileOpen::ReadWriteExisting, error);
    if (!opened.IsOpen())
        throw EImageFileError(error, "cannot open " + path);
    ImageFile file(std::move(opened), path);
    TFileStatus info;
    if (const int failed = file.m_file.Status(info); failed != 0)
        throw EImageFileError(failed, "cannot examine " + path);
    if (info.type != TFileType::Regular)
        throw EImageFileError(EINVAL, path + " is no regular file", info.type);
    return file;
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_path(std::move(other.m_path)),
      m_finalPath(std::move(other.m_finalPath)),
      m_lastError(other.m_lastError),
      m_deleteOnDestroy(other.m_deleteOnDestroy) {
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
