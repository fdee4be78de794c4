// A sector 0 comes from any device or file: classifying it, listing its entries and
// planning partitions after them must survive any bytes and any geometry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "partition/fat_volume.h"
#include "partition/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace drovask;
    if (size < 16)
        return 0;
    // The first 16 bytes choose the device: heads, sectors, size; the rest is the sector.
    TGeometry geometry;
    geometry.TracksPerCylinder = 1 + data[0] % 255;
    geometry.SectorsPerTrack = 1 + data[1] % 63;
    geometry.BytesPerSector = 512;
    int64_t deviceSize = 0;
    std::memcpy(&deviceSize, data + 2, 7);
    deviceSize &= (int64_t{1} << 52) - 1;
    geometry.Cylinders = static_cast<uint64_t>(deviceSize) /
                         (uint64_t{geometry.TracksPerCylinder} * geometry.SectorsPerTrack * 512);

    TPartitionTable table(geometry, deviceSize);
    std::memcpy(table.sector.Bytes.data(), data + 16,
                size - 16 < table.sector.Bytes.size() ? size - 16 : table.sector.Bytes.size());
    ValidateMBR(table.sector, geometry, deviceSize);
    for (int i = 0; i < kPartitionEntries; ++i) {
        const TPartitionEntry entry = table.sector.Entry(i);
        PartitionTypeName(entry.SystemID);
        if (!entry.Empty())
            table.UpdateNextFree(entry);
        PlanFatVolume(entry.SystemID, entry.FirstSector, entry.SectorCount);
    }
    if (table.HasRoomForPartition()) {
        const TMakeEntryResult made = table.MakeEntry(table.LargestSize(), data[9]);
        if (made.Made() && uint64_t{made.entry.FirstSector} + made.entry.SectorCount >
                               static_cast<uint64_t>(table.AddressableBytes() / 512))
            __builtin_trap();  // a new entry never reaches past the device
    }
    return 0;
}
