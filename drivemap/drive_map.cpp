/*
 * Models a range of units as a grid of coloured blocks that each stand for the same number of
 * units. Changing the range, the grid or the minimum units per block goes through Recalculate,
 * which rebuilds the blocks and so discards colours set before. A colour change is reported
 * upwards, from TBlock to TBlocks to TDriveMap and its OnChange. Work on many blocks keeps the
 * blocks quiet and reports once at the end.
 */
#include "drivemap/drive_map.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace drovask {

// A real change clears IsDefault, so code that applies a default colour must set the flag again
// afterwards, as Add and SetDefaultColors do.
void TBlock::SetColor(TColor color) {
    if (color == m_color) {
        return;
    }
    m_color = color;
    IsDefault = false;
    if (OnChange) {
        OnChange(*this);
    }
}

void TBlock::SetBorderColor(TColor color) {
    if (color == m_borderColor) {
        return;
    }
    m_borderColor = color;
    IsDefault = false;
    if (OnChange) {
        OnChange(*this);
    }
}

TBlock& TBlocks::Add(TColor fillColor, TColor borderColor) {
    auto block = std::make_unique<TBlock>();
    block->SetColor(fillColor);
    block->SetBorderColor(borderColor);
    // Attached after the colours are set, so a new block reports nothing. The handler holds this,
    // so the TBlocks object must stay at its address while it has blocks.
    block->OnChange = [this](TBlock&) { BlockChanged(); };
    block->IsDefault = true;
    // Blocks are held by pointer, so a reference to one stays valid while the list grows.
    m_list.push_back(std::move(block));
    return *m_list.back();
}

TBlock& TBlocks::Items(std::size_t index) {
    if (index >= m_list.size()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *m_list[index];
}

const TBlock& TBlocks::Items(std::size_t index) const {
    return const_cast<TBlocks*>(this)->Items(index);
}

void TBlocks::DeleteFrom(std::size_t index) {
    if (index < m_list.size()) {
        m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(index), m_list.end());
    }
}

// Only blocks still marked as default take the new colours. Updating mutes BlockChanged meanwhile
// and nothing is reported at the end, so the caller has to call Changed.
void TBlocks::SetDefaultColors(TColor fillColor, TColor borderColor) {
    Updating = true;
    for (auto& block : m_list) {
        if (block->IsDefault) {
            block->SetColor(fillColor);
            block->SetBorderColor(borderColor);
            block->IsDefault = true;
        }
    }
    Updating = false;
}

void TBlocks::BlockChanged() {
    if (OnChange && !Updating) {
        OnChange(*this);
    }
}

TDriveMap::TDriveMap() {
    m_blocks.OnChange = [this](TBlocks&) { Changed(); };
    m_unitsPerBlock = m_minUnitPerBlock;
    Recalculate();
}

void TDriveMap::SetMaxHorizontal(uint16_t value) {
    // Zero is refused because Recalculate divides by the number of cells.
    if (value == m_maxHorizontal || value < 1) {
        return;
    }
    m_maxHorizontal = value;
    Recalculate();
}

void TDriveMap::SetMaxVertical(uint16_t value) {
    if (value == m_maxVertical || value < 1) {
        return;
    }
    m_maxVertical = value;
    Recalculate();
}

namespace {

// Min < Max, and Max - Min representable.
bool ValidRange(int64_t min, int64_t max) {
    // max - min could overflow for a negative min, but this sum cannot. With min = -10, max may be
    // at most the int64_t maximum less 10.
    return min < max && !(min < 0 && max > std::numeric_limits<int64_t>::max() + min);
}

}  // namespace

// Checked against the current Max, so the order of calls matters: to go from 0..100 to 200..300,
// set Max first, because SetMin(200) is ignored while Max is 100.
void TDriveMap::SetMin(int64_t value) {
    if (value == m_min || !ValidRange(value, m_max)) {
        return;
    }
    m_min = value;
    Recalculate();
}

void TDriveMap::SetMax(int64_t value) {
    if (value == m_max || !ValidRange(m_min, value)) {
        return;
    }
    m_max = value;
    Recalculate();
}

void TDriveMap::SetMinUnitPerBlock(int64_t value) {
    if (value == m_minUnitPerBlock || value < 1) {
        return;
    }
    m_minUnitPerBlock = value;
    Recalculate();
}

void TDriveMap::SetLastBlockSize(TLastBlockSize value) {
    if (value == m_lastBlockSize) {
        return;
    }
    // The number of blocks does not depend on this value, so nothing is rebuilt and the colours
    // stay.
    m_lastBlockSize = value;
    Changed();
}

void TDriveMap::SetColor(TColor value) {
    if (value == m_color) {
        return;
    }
    m_color = value;
    Changed();
}

void TDriveMap::SetDefaultBlockColor(TColor value) {
    if (value == m_defaultBlockColor) {
        return;
    }
    m_defaultBlockColor = value;
    m_blocks.SetDefaultColors(m_defaultBlockColor, m_defaultBorderColor);
    Changed();
}

void TDriveMap::SetDefaultBorderColor(TColor value) {
    if (value == m_defaultBorderColor) {
        return;
    }
    m_defaultBorderColor = value;
    m_blocks.SetDefaultColors(m_defaultBlockColor, m_defaultBorderColor);
    Changed();
}

void TDriveMap::RebuildBlocks() {
    const int64_t units = m_max - m_min;
    // Rounds up: 25 units at 10 per block give 3 blocks. References to earlier blocks must not be
    // kept past this rebuild.
    const int64_t count = units / m_unitsPerBlock + (units % m_unitsPerBlock != 0 ? 1 : 0);
    m_blocks.Clear();
    for (int64_t i = 0; i < count; ++i) {
        m_blocks.Add(m_defaultBlockColor, m_defaultBorderColor);
    }
}

void TDriveMap::ResetBlocks() {
    RebuildBlocks();
    m_spareBlock.SetColor(m_defaultBlockColor);
    m_spareBlock.SetBorderColor(m_defaultBorderColor);
    m_spareBlock.IsDefault = true;
    Changed();
}

TBlock& TDriveMap::BlockAt(int64_t position) {
    if (position < m_min || position > m_max) {
        throw std::out_of_range("Item index out of bounds (" + std::to_string(position) + ")");
    }
    if (position == m_min) {
        return m_spareBlock;
    }
    // A block includes its upper end. With Min 0, Max 30 and 10 units per block, position 10 is in
    // block 0, 11 in block 1 and 30 in block 2; without the -1, 30 would ask for block 3, which
    // does not exist. Min is below the first block and gets the spare one.
    return m_blocks.Items(static_cast<std::size_t>(BlockIndexOf(position - 1)));
}

int64_t TDriveMap::BlockIndexOf(int64_t position) const {
    return (position - m_min) / m_unitsPerBlock;
}

std::vector<TColor> TDriveMap::BlockColors() const {
    std::vector<TColor> colors;
    colors.reserve(m_blocks.Count());
    for (std::size_t i = 0; i < m_blocks.Count(); ++i) {
        colors.push_back(m_blocks.Items(i).Color());
    }
    return colors;
}

std::vector<TColor> TDriveMap::BlockBorderColors() const {
    std::vector<TColor> colors;
    colors.reserve(m_blocks.Count());
    for (std::size_t i = 0; i < m_blocks.Count(); ++i) {
        colors.push_back(m_blocks.Items(i).BorderColor());
    }
    return colors;
}

// UnitsPerBlock becomes the smallest multiple of MinUnitPerBlock that is at least
// ceil(N / C), which is where the stepwise rule (N div C, raise to a multiple, add
// MinUnitPerBlock while the grid is too small) ends; computed without overflow.
void TDriveMap::Recalculate() {
    const int64_t units = m_max - m_min;
    // Widened first, because two uint16_t values are multiplied as int, which 65535 by 65535
    // overflows.
    const int64_t cells = int64_t{m_maxHorizontal} * m_maxVertical;
    // With 1001 units, 100 cells and a minimum of 4, needed is 11, multiples is 3 and a block gets
    // 12 units, which makes 84 blocks.
    const int64_t needed = units / cells + (units % cells != 0 ? 1 : 0);
    const int64_t multiples =
        needed / m_minUnitPerBlock + (needed % m_minUnitPerBlock != 0 ? 1 : 0);
    m_unitsPerBlock = std::max<int64_t>(multiples, 1) * m_minUnitPerBlock;
    RebuildBlocks();
    Changed();
}

void TDriveMap::Changed() {
    if (OnChange) {
        OnChange(*this);
    }
}

}  // namespace drovask
