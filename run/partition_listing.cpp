#include "run/partition_listing.h"

#include <algorithm>
#include <cstdio>

#include "partition/partition_status.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr double kMiB = 1048576.0;

std::string Row(const std::string& number, const std::string& status, const std::string& type,
                const std::string& cylinder, const std::string& head, const std::string& first,
                const std::string& count, const std::string& size) {
    char line[256];
    // The widths are minimums: a longer text pushes the later columns to the right, and a line is
    // cut at 255 characters to fit the buffer.
    std::snprintf(line, sizeof line, "%-4s %-8s %-14s %9s %10s %10s %11s %14s", number.c_str(),
                  status.c_str(), type.c_str(), cylinder.c_str(), head.c_str(), first.c_str(),
                  count.c_str(), size.c_str());
    std::string text = line;
    // Empty columns at the end leave only padding, which is dropped. A row of nothing but blanks
    // becomes empty, as npos + 1 is 0.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

std::vector<std::string> PartitionRows(TPartitionTable& table) {
    std::vector<std::string> rows;
    // Entries count logical sectors: 512 bytes, or the disk's larger ones.
    const double sectorBytes = std::max<uint32_t>(table.Geometry().BytesPerSector, 512);
    rows.push_back(
        Row("No.", "Status", "SystemID", "StartCyl", "StartHead", "StartSect", "Sectors", "Size"));
    for (int i = 0; i < kPartitionEntries; ++i) {
        const TPartitionEntry entry = table.sector.Entry(i);
        const std::string number = std::to_string(i);
        if (entry.Empty()) {
            rows.push_back(Row(number, Translate("tstPartEmpty", "empty"), "", "", "", "", "", ""));
            continue;
        }
        table.UpdateNextFree(entry);
        const std::string status = PartitionStatusText(entry.BootFlag);
        if (entry.BootFlag != 0x00 && entry.BootFlag != 0x80) {
            rows.push_back(
                Row(number, status, PartitionTypeName(entry.SystemID), "", "", "", "", ""));
            continue;
        }
        rows.push_back(Row(number, status, PartitionTypeName(entry.SystemID),
                           std::to_string(entry.StartCylinder()), std::to_string(entry.StartHead),
                           std::to_string(entry.FirstSector), std::to_string(entry.SectorCount),
                           SafeFormat(Translate("tstXMB", "%n MB"),
                                      {double(entry.SectorCount) * sectorBytes / kMiB})));
    }
    return rows;
}

std::string MbrCheckText(TMbrCheck check) {
    switch (check) {
        case mcValid:
            return Translate("tstMbrValid", "The partition table is valid.");
        case mcBigFloppy:
            return Translate("tstMbrBigFloppy",
                             "Sector 0 is the boot sector of a volume that fills the whole "
                             "device (\"big floppy\"): there is no partition table.");
        case mcCorrupted:
            return Translate("tstMbrCorrupted",
                             "The current master boot record (MBR) is probably invalid.");
        // Shares the text after the switch, which also gives a value outside the enum an answer.
        case mcNoSignature:
            break;
    }
    return Translate("tstMbrNoSignature",
                     "Sector 0 holds no partition table (it does not end in 55h AAh).");
}

std::string MbrFaultText(const TMbrFault& fault) {
    const int64_t entry = fault.entry;
    const int64_t other = fault.other;
    switch (fault.kind) {
        case TMbrFaultKind::None:
            break;
        case TMbrFaultKind::InvalidEntry:
            return SafeFormat(
                Translate("tstMbrInvalidEntry", "The partition table has an invalid entry (%d)."),
                {entry});
        case TMbrFaultKind::TwoActive:
            return SafeFormat(Translate("tstMbrTwoActive",
                                        "The partition table has two active entries (%d and %d)."),
                              {entry, other});
        case TMbrFaultKind::Overlap:
            return SafeFormat(
                Translate("tstMbrOverlap", "The partition table's entries %d and %d overlap."),
                {entry, other});
    }
    return {};
}

std::vector<std::string> MbrFaultLines(const TMasterBootRecord& sector, const TGeometry& geometry,
                                       int64_t deviceSize) {
    std::vector<std::string> lines;
    for (const TMbrFault& fault : FindMbrFaults(sector, geometry, deviceSize))
        lines.push_back(MbrFaultText(fault));
    return lines;
}

std::string NoRoomText(const TPartitionTable& table) {
    const double cylinder = double(table.CylinderBytes()) / kMiB;
    if (table.AddressableBytes() <= table.CylinderBytes())
        return SafeFormat(Translate("tstDiskBelowCylinder",
                                    "The disk (%n MB) is smaller than one cylinder (%n MB): no "
                                    "partition fits on it."),
                          {double(table.AddressableBytes()) / kMiB, cylinder});
    const int64_t free = std::max<int64_t>(table.FreeBytes(), 0);
    return SafeFormat(Translate("tstSpaceLeft",
                                "The space left (%n MB, %d bytes) is less than one cylinder "
                                "(%n MB): no further partition fits."),
                      {double(free) / kMiB, free, cylinder});
}

std::vector<std::string> FreeSpaceLines(const TPartitionTable& table) {
    std::vector<std::string> lines;
    if (table.Capped())
        lines.push_back(SafeFormat(
            Translate("tstMbrCapped",
                      "The device has %d sectors, but a partition table entry reaches only the "
                      "first 4294967296 sectors (2 TiB): the space beyond them is not offered."),
            {table.DeviceSize() / 512}));
    if (table.HasRoomForPartition()) {
        const int64_t free = table.FreeBytes();
        lines.push_back(SafeFormat(Translate("tstFreeSpace", "Free space: %n MB (%d bytes)."),
                                   {double(free) / kMiB, free}));
    } else {
        lines.push_back(NoRoomText(table));
    }
    return lines;
}

std::string GuidTableText(const TGuidPartitionTable& found) {
    return SafeFormat(
        Translate("tstGptFound", "The disk holds a GUID partition table (%d partitions)."),
        {int64_t{found.Partitions}});
}

std::string GuidTableRemovedText(const TGuidPartitionTable& found) {
    return SafeFormat(Translate("tstGptRemoved",
                                "The disk's GUID partition table (%d partitions) will be removed."),
                      {int64_t{found.Partitions}});
}

std::string GuidTableReplaceQuestion(const TGuidPartitionTable& found) {
    return GuidTableText(found) + " " +
           Translate("tstGptReplace",
                     "Its master boot record only marks the disk as taken. Do you want to "
                     "replace the GUID partition table with an empty master boot record?\rThis "
                     "is a DESTRUCTIVE operation, but all changes will be written to disk only "
                     "after the completion of the new partition table editing.");
}

}  // namespace drovask
