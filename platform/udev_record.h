#pragma once
// What udev knows about a block device, and the rules by which the program reads it: the
// label as the volume holds it, and whether the record still describes the medium in the
// drive. Every part of the program that tells a device by udev's record (the lists, the
// destructive question, the report) reads it through here.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace drovask {

struct TUdevRecord {
    bool found = false;  // udev has a record of the device
    // The record's properties (ID_FS_TYPE, ID_FS_LABEL_ENC, ID_SERIAL...) together with the
    // kernel's own for the device (DEVNAME, DISKSEQ...), which are always current.
    std::map<std::string, std::string> properties;
    // The links udev made to the node, "/dev/disk/by-diskseq/12".
    std::vector<std::string> links;
    std::filesystem::file_time_type written{};  // when udev last wrote the record

    // A property's value; empty when the record has none.
    std::string Property(const std::string& name) const;
};

// udev's record of the block device "MAJ:MIN"; not found when udev has none (no udev, a
// device it has not seen yet) or the device is not there.
TUdevRecord ReadUdevRecord(const std::string& number);

// Where the records come from: the system's (ReadUdevRecord), or a test's table.
using TUdevRecords = std::function<TUdevRecord(const std::string& number)>;
TUdevRecords SystemUdevRecords();

// The file-system label as the volume holds it: udev's encoded label (ID_FS_LABEL_ENC, its
// unsafe bytes written \xNN) decoded. ID_FS_LABEL, where udev has replaced blanks and other
// bytes by '_', only for a record without an encoded one.
std::string UdevFileSystemLabel(const TUdevRecord& record);

// Whether a record was written for the medium with this sequence number: udev names it in
// the link disk/by-diskseq/N[-partM]. The kernel's DISKSEQ property is the medium's now and
// proves nothing about the record. A record that names no number (a partition's, on many
// systems) cannot be shown to be current; without a sequence number from the kernel, a
// record naming a file system is believed.
bool UdevRecordIsCurrent(const TUdevRecord& record, const std::string& diskseq);

// Whether the record tells what the medium in the drive holds now: it is current (above)
// and the device node was not written (mkfs, a load) after udev wrote it. A node that
// cannot be examined is taken as not written.
bool UdevRecordDescribesMedium(const TUdevRecord& record, const std::string& diskseq,
                               const std::string& node);

}  // namespace drovask
