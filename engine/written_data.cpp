/*
 * Turns the description of a run's written data into a journal line and back, and decides whether
 * a sector still holds such data. For a random block the recognizer makes the block again from its
 * seed and indexes its sectors by hash, so the line needs only seed and size. Tagged sectors need
 * no table: they are checked against the nonce and the offset.
 */
#include "engine/written_data.h"

#include <cstring>
#include <sstream>

#include "engine/capacity_tag.h"

namespace drovask {

namespace {

// Mixes the 512 bytes in as 64 words of 8 bytes. Different sectors may share a hash, so a match
// only picks candidates, which Holds then compares byte by byte.
uint64_t SectorHash(const uint8_t* sector) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (int64_t i = 0; i < kWrittenDataSector; i += 8) {
        uint64_t word;
        std::memcpy(&word, sector + i, 8);
        hash = (hash ^ word) * 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

void FillRandomBlock(uint8_t* data, std::size_t size, uint64_t seed) {
    // Shifts and xors would keep a zero state at zero, so the lowest bit is forced on; seeds 6 and
    // 7 thus give the same block.
    uint64_t state = seed | 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(data + i, &state, 8);
    }
}

std::string WrittenDataLine(const TWrittenData& written) {
    std::ostringstream line;
    if (written.kind == TWrittenData::TKind::Tags)
        line << "tags " << written.seed;
    else if (written.kind == TWrittenData::TKind::RandomBlock)
        line << "random " << written.seed << " " << written.blockBytes;
    return line.str();
}

TWrittenData ParseWrittenDataLine(const std::string& line) {
    std::istringstream fields(line);
    std::string kind;
    TWrittenData written;
    if (!(fields >> kind))
        return {};
    if (kind == "tags" && fields >> written.seed) {
        written.kind = TWrittenData::TKind::Tags;
        return written;
    }
    // The constructor allocates this size, so it must be whole sectors, from 512 bytes to 256 MiB:
    // 1000 is refused, as 1000 % 512 leaves 488.
    if (kind == "random" && fields >> written.seed >> written.blockBytes &&
        written.blockBytes >= kWrittenDataSector && written.blockBytes <= (int64_t{1} << 28) &&
        written.blockBytes % kWrittenDataSector == 0) {
        written.kind = TWrittenData::TKind::RandomBlock;
        return written;
    }
    return {};
}

WrittenDataRecognizer::WrittenDataRecognizer(const TWrittenData& written) : m_written(written) {
    if (written.kind != TWrittenData::TKind::RandomBlock)
        return;
    m_block.resize(static_cast<std::size_t>(written.blockBytes));
    FillRandomBlock(m_block.data(), m_block.size(), written.seed);
    for (int64_t at = 0; at < written.blockBytes; at += kWrittenDataSector)
        m_sectors.emplace(SectorHash(m_block.data() + at), at);
}

bool WrittenDataRecognizer::Holds(const uint8_t* sector, int64_t offset) const {
    switch (m_written.kind) {
        case TWrittenData::TKind::Tags: {
            const TTagFinding finding = CheckTaggedSector(sector, m_written.seed, offset).finding;
            return finding == TTagFinding::Own || finding == TTagFinding::OtherOffset;
        }
        case TWrittenData::TKind::RandomBlock: {
            // The block's first sector begins with the stamp of the offset it was written at.
            if (std::memcmp(m_block.data() + kStampBytes, sector + kStampBytes,
                            kWrittenDataSector - kStampBytes) == 0)
                return true;
            const auto [from, to] = m_sectors.equal_range(SectorHash(sector));
            for (auto it = from; it != to; ++it)
                if (std::memcmp(m_block.data() + it->second, sector, kWrittenDataSector) == 0)
                    return true;
            return false;
        }
        case TWrittenData::TKind::Unknown:
            break;
    }
    return false;
}

}  // namespace drovask
