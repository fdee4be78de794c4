#include "run/log_file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "images/image_file.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

std::string TimedLogLine(const std::string& time, const std::string& text) {
    std::string line = time;
    if (!text.empty())
        line += ' ';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            line += hex;
        } else {
            line += c;
        }
    }
    return line + '\n';
}

std::string LogFileErrorText(const std::string& path, int error) {
    TFileStatus status;
    if (error == ELOOP && ExamineFile(path, false, status) == 0 && status.type == TFileType::Link)
        return SafeFormat(Translate("tstLogFileIsLink",
                                    "The log file %s is a symbolic link: it is not followed. "
                                    "Name the file itself."),
                          {path});
    return SafeFormat(Translate("tstLogFileError", "Cannot write the log file %s: %s"),
                      {path, SystemErrorText(error)});
}

namespace {

// Whether the name (its link followed or not) leads to the regular file that was opened.
bool NameLeadsTo(const std::string& path, bool followLink, const TFileStatus& opened,
                 TFileStatus& named) {
    return ExamineFile(path, followLink, named) == 0 && named.type == TFileType::Regular &&
           named.volume == opened.volume && named.node == opened.node;
}

}  // namespace

// Every run holds a shared lock on its log file, so that a run that created the file and
// is declined sees whether another run has it open too (RemoveIfUnused). A file removed
// by such a run just before this open took its lock is opened (made) again.
TLogFile TLogFile::Open(const std::string& path, int& error) {
    for (int attempt = 0;; ++attempt) {
        TLogFile log;
        log.m_file = TFile::Open(path, TFileOpen::Append, error);
        if (!log.m_file.IsOpen())
            return log;
        TFileStatus status;
        if (const int failed = log.m_file.Status(status); failed != 0) {
            error = failed;
            return TLogFile();
        }
        if (status.type == TFileType::BlockDevice) {
            error = EINVAL;
            return TLogFile();
        }
        // Followed: the open took a link only as one of this process's descriptors
        // (/dev/fd/N).
        TFileStatus named;
        if (status.type == TFileType::Regular && log.m_file.LockShared() == 0 &&
            !NameLeadsTo(path, true, status, named) && attempt < 3)
            continue;
        log.m_path = path;
        return log;
    }
}

TLogFile::~TLogFile() {
    RemoveIfUnused();
}

TLogFile::TLogFile(TLogFile&& other) noexcept
    : m_file(std::move(other.m_file)),
      m_path(std::move(other.m_path)),
      m_used(std::exchange(other.m_used, false)) {}

TLogFile& TLogFile::operator=(TLogFile&& other) noexcept {
    if (this != &other) {
        RemoveIfUnused();
        m_file = std::move(other.m_file);
        m_path = std::move(other.m_path);
        m_used = std::exchange(other.m_used, false);
    }
    return *this;
}

// Only while the name still leads to the file opened here (whatever took its place since
// is somebody else's) and no other run has it open.
void TLogFile::RemoveIfUnused() {
    if (!m_file.IsOpen() || !m_file.Created() || m_used)
        return;
    TFileStatus opened, named;
    const bool same =
        m_file.Status(opened) == 0 && NameLeadsTo(m_path, false, opened, named) && named.size == 0;
    // Held while the name goes, so that a run opening the file meanwhile waits and then
    // makes it again; not to be had while another run has the file open.
    const bool alone = m_file.TryLockExclusive() == 0;
    if (same && alone)
        RemoveFile(m_path);
    m_file.Close();
}

int TLogFile::Append(const std::string& time, const std::string& text) {
    m_used = true;
    const std::string lines = TimedLogLine(time, text);
    int error = 0;
    m_file.Write(lines.data(), static_cast<int64_t>(lines.size()), error);
    return error;
}

std::string SaveTextFile(const std::string& path, const std::string& content) {
    // The rename at the end would replace a link itself, not what it points at.
    TFileStatus status;
    if (ExamineFile(path, false, status) == 0 && status.type == TFileType::Link)
        return Translate("tstSaveIsLink",
                         "it is a symbolic link: it is not replaced. Name the file itself.");
    try {
        ImageFile file = ImageFile::CreateReplacing(path);
        const auto size = static_cast<int64_t>(content.size());
        if (file.Write(content.data(), size) != size)
            return SystemErrorText(file.LastError() != 0 ? file.LastError() : ENOSPC);
        if (!file.Commit())
            return SystemErrorText(file.LastError() != 0 ? file.LastError() : EIO);
    } catch (const EImageFileError& error) {
        return error.FileType() != TFileType::None
                   ? Translate("tstMbrNotRegularFile", "it is not a regular file")
                   : SystemErrorText(error.Code());
    }
    return {};
}

}  // namespace drovask
