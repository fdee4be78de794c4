#include "partition/guid_table.h"

#include <algorithm>
#include <cstring>

#include "partition/mbr.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

namespace {

constexpr uint32_t kMinHeaderBytes = 92;
constexpr uint32_t kMinEntryBytes = 128;
// Far more than any tool makes (128 entries of 128 bytes are 32 sectors): a header that
// names a larger array is taken for something else.
constexpr int64_t kMaxArrayBytes = 1 << 20;

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Get64(const uint8_t* p) {
    return uint64_t{Get32(p)} | (uint64_t{Get32(p + 4)} << 32);
}

// The reflected IEEE CRC-32 the header and its array are checked with.
uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// stopped: set when a stop signal ended the read.
bool ReadSectors(Target& disk, int64_t first, int64_t count, std::vector<uint8_t>& bytes,
                 bool& stopped) {
    AlignedBuffer buffer(static_cast<size_t>(count * kSectorBytes));
    const TTransfer read = disk.ReadAt(first * kSectorBytes, buffer.data(), count * kSectorBytes);
    const TTransferOutcome outcome = ClassifyTransfer(disk, read, count * kSectorBytes);
    stopped = stopped || outcome == TTransferOutcome::Stop;
    if (outcome != TTransferOutcome::Done)
        return false;
    bytes.assign(buffer.data(), buffer.data() + count * kSectorBytes);
    return true;
}

struct THeader {
    int64_t Alternate = 0;
    int64_t ArrayFirst = 0;
    int64_t ArraySectors = 0;
    uint32_t Entries = 0;
    uint32_t EntryBytes = 0;
    uint32_t ArrayCrc = 0;
};

// The header at sector `at`, when its signature, CRC, own address and array hold.
bool ReadHeader(Target& disk, int64_t at, int64_t sectors, THeader& header, bool& stopped) {
    std::vector<uint8_t> bytes;
    if (at <= 0 || at >= sectors || !ReadSectors(disk, at, 1, bytes, stopped))
        return false;
    if (std::memcmp(bytes.data(), "EFI PART", 8) != 0)
        return false;
    const uint32_t size = Get32(&bytes[12]);
    if (size < kMinHeaderBytes || size > kSectorBytes)
        return false;
    const uint32_t crc = Get32(&bytes[16]);
    std::fill_n(bytes.begin() + 16, 4, uint8_t{0});
    if (Crc32(bytes.data(), size) != crc || static_cast<int64_t>(Get64(&bytes[24])) != at)
        return false;
    header.Alternate = static_cast<int64_t>(Get64(&bytes[32]));
    header.ArrayFirst = static_cast<int64_t>(Get64(&bytes[72]));
    header.Entries = Get32(&bytes[80]);
    header.EntryBytes = Get32(&bytes[84]);
    header.ArrayCrc = Get32(&bytes[88]);
    if (header.EntryBytes < kMinEntryBytes || header.EntryBytes % kMinEntryBytes != 0)
        return false;
    const int64_t arrayBytes = int64_t{header.Entries} * header.EntryBytes;
    if (arrayBytes > kMaxArrayBytes)
        return false;
    header.ArraySectors = (arrayBytes + kSectorBytes - 1) / kSectorBytes;
    return header.ArrayFirst > 0 && header.ArrayFirst + header.ArraySectors <= sectors;
}

// The entries in use of the header's array; -1 when the array's CRC does not hold.
int CountEntries(Target& disk, const THeader& header, bool& stopped) {
    std::vector<uint8_t> bytes;
    if (header.ArraySectors == 0)
        return header.ArrayCrc == Crc32(nullptr, 0) ? 0 : -1;
    if (!ReadSectors(disk, header.ArrayFirst, header.ArraySectors, bytes, stopped))
        return -1;
    if (Crc32(bytes.data(), size_t{header.Entries} * header.EntryBytes) != header.ArrayCrc)
        return -1;
    int used = 0;
    for (uint32_t entry = 0; entry < header.Entries; ++entry) {
        const uint8_t* type = bytes.data() + size_t{entry} * header.EntryBytes;
        used += std::any_of(type, type + 16, [](uint8_t b) { return b != 0; });
    }
    return used;
}

}  // namespace

TGuidPartitionTable FindGuidPartitionTable(Target& disk, int64_t deviceSize) {
    TGuidPartitionTable table;
    const int64_t sectors = deviceSize / kSectorBytes;
    std::vector<int64_t> places = {1, sectors - 1};
    THeader primary;
    if (ReadHeader(disk, 1, sectors, primary, table.Stopped) && primary.Alternate != sectors - 1)
        places.push_back(primary.Alternate);  // a backup left where a smaller disk ended
    if (table.Stopped)
        return table;
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    bool counted = false;
    for (const int64_t at : places) {
        THeader header;
        const bool read = ReadHeader(disk, at, sectors, header, table.Stopped);
        if (table.Stopped)
            return table;
        if (!read)
            continue;
        table.Found = true;
        table.Sectors.push_back({at, at + 1});
        // An array whose CRC does not hold may have been written over since: its
        // sectors are no longer the table's.
        const int used = CountEntries(disk, header, table.Stopped);
        if (table.Stopped)
            return table;
        if (used < 0)
            continue;
        if (header.ArraySectors > 0)
            table.Sectors.push_back({header.ArrayFirst, header.ArrayFirst + header.ArraySectors});
        if (!counted) {
            table.Partitions = used;
            counted = true;
        }
    }
    return table;
}

}  // namespace drovask
