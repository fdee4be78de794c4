#include "run/log_file.h"

#include <cerrno>
#include <cstdio>

#include "engine/safe_format.h"
#include "engine/translate.h"
#include "images/image_file.h"
#include "platform/system_error.h"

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
    return SafeFormat(Translate("tstLogFileError", "Cannot write the log file %s: %s"),
                      {path, SystemErrorText(error)});
}

TLogFile TLogFile::Open(const std::string& path, int& error) {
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
    log.m_path = path;
    return log;
}

int TLogFile::Append(const std::string& time, const std::string& text) {
    const std::string lines = TimedLogLine(time, text);
    int error = 0;
    m_file.Write(lines.data(), static_cast<int64_t>(lines.size()), error);
    return error;
}

std::string SaveTextFile(const std::string& path, const std::string& content) {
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
