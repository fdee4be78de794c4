#include "platform/udev_record.h"

#include <charconv>
#include <string_view>

namespace drovask {

namespace {

// udev writes a label's unsafe bytes (blanks, slashes, quotes, bytes of no valid UTF-8) as
// \xNN.
std::string DecodeUdevText(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            decoded += static_cast<char>(value);
            i += 3;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The sequence number in a link disk/by-diskseq/N or disk/by-diskseq/N-partM; empty when
// the record has no such link.
std::string RecordedSequence(const TUdevRecord& record) {
    static constexpr std::string_view kLink = "disk/by-diskseq/";
    for (const std::string& link : record.links) {
        const std::size_t at = link.find(kLink);
        if (at == std::string::npos)
            continue;
        const std::string rest = link.substr(at + kLink.size());
        return rest.substr(0, rest.find("-part"));
    }
    return {};
}

}  // namespace

std::string TUdevRecord::Property(const std::string& name) const {
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

TUdevRecords SystemUdevRecords() {
    return [](const std::string& number) { return ReadUdevRecord(number); };
}

std::string UdevFileSystemLabel(const TUdevRecord& record) {
    const auto encoded = record.properties.find("ID_FS_LABEL_ENC");
    if (encoded != record.properties.end())
        return DecodeUdevText(encoded->second);
    return record.Property("ID_FS_LABEL");
}

bool UdevRecordIsCurrent(const TUdevRecord& record, const std::string& diskseq) {
    if (!record.found)
        return false;
    if (!diskseq.empty())
        return RecordedSequence(record) == diskseq;
    // A kernel without sequence numbers: a record naming a file system is believed.
    return !record.Property("ID_FS_TYPE").empty();
}

}  // namespace drovask
