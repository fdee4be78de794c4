#pragma once
// The drive map model: a range of units shown as a grid of at most
// MaxHorizontal x MaxVertical coloured blocks. Plain C++; the painted widget
// renders a snapshot of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace drovask {

// $00BBGGRR, as the toolkit stores colours; $FF in the top byte names a system colour.
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clGray = 0x808080;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGreen = 0x008000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBtnFace = 0xFF00000F;

// The states the actions paint, by colour.
constexpr TColor Untouched = clGray;
constexpr TColor Read = clBlue;
constexpr TColor Verified = clGreen;
constexpr TColor Written = clPurple;
constexpr TColor PhysicalError = clRed;
constexpr TColor LogicalError = clYellow;
// A rescue: the block holds sectors that failed and are still to be read again.
constexpr TColor FailedWaiting = 0x0080FF;  // orange

enum TLastBlockSize { bsFull = 0, bsHalf = 1, bsProportional = 2 };

struct TRange {
    int64_t First = 0;
    int64_t Last = 0;
};

class TBlock {
  public:
    bool IsDefault = true;

    TColor Color() const { return m_color; }
    TColor BorderColor() const { return m_borderColor; }
    // A write of the current value does nothing; any other clears IsDefault and notifies.
    void SetColor(TColor color);
    void SetBorderColor(TColor color);

    std::function<void(TBlock& sender)> OnChange;

  private:
    TColor m_color = clGray;
    TColor m_borderColor = clBlack;
};

class TBlocks {
  public:
    TBlocks() = default;
    // Blocks notify the collection through a pointer to it, so it stays where it is.
    TBlocks(const TBlocks&) = delete;
    TBlocks& operator=(const TBlocks&) = delete;

    bool Updating = false;
    std::function<void(TBlocks& sender)> OnChange;

    TBlock& Add(TColor fillColor, TColor borderColor);
    TBlock& Items(std::size_t index);  // throws std::out_of_range "List index out of bounds (N)"
    const TBlock& Items(std::size_t index) const;
    std::size_t Count() const { return m_list.size(); }
    void DeleteFrom(std::size_t index);
    void Clear() { DeleteFrom(0); }
    void SetDefaultColors(TColor fillColor, TColor borderColor);

  private:
    void BlockChanged();
    std::vector<std::unique_ptr<TBlock>> m_list;
};

// Not thread-safe: one thread owns the map; a view on another thread paints from
// BlockColors(), taken by the owner in OnChange.
class TDriveMap {
  public:
    TDriveMap();
    TDriveMap(const TDriveMap&) = delete;
    TDriveMap& operator=(const TDriveMap&) = delete;

    uint16_t MaxHorizontal() const { return m_maxHorizontal; }
    uint16_t MaxVertical() const { return m_maxVertical; }
    int64_t Min() const { return m_min; }
    int64_t Max() const { return m_max; }
    int64_t MinUnitPerBlock() const { return m_minUnitPerBlock; }
    int64_t UnitsPerBlock() const { return m_unitsPerBlock; }
    TLastBlockSize LastBlockSize() const { return m_lastBlockSize; }
    TColor Color() const { return m_color; }
    TColor DefaultBlockColor() const { return m_defaultBlockColor; }
    TColor DefaultBorderColor() const { return m_defaultBorderColor; }
    uint16_t BlockSpacing() const { return m_blockSpacing; }
    uint16_t BorderWidth() const { return m_borderWidth; }

    // Writing the value a property holds does nothing at all. MaxHorizontal,
    // MaxVertical and MinUnitPerBlock below 1, and a range whose size does not fit
    // in 64 bits, are ignored like a Min that is not below Max.
    void SetMaxHorizontal(uint16_t value);
    void SetMaxVertical(uint16_t value);
    void SetMin(int64_t value);  // accepted only below Max
    void SetMax(int64_t value);  // accepted only above Min
    void SetMinUnitPerBlock(int64_t value);
    void SetLastBlockSize(TLastBlockSize value);
    void SetColor(TColor value);
    void SetDefaultBlockColor(TColor value);
    void SetDefaultBorderColor(TColor value);

    TBlocks& Blocks() { return m_blocks; }
    const TBlocks& Blocks() const { return m_blocks; }
    TBlock& SpareBlock() { return m_spareBlock; }

    void ResetBlocks();
    // The block holding unit position - 1; Min returns the spare block. Throws
    // std::out_of_range "Item index out of bounds (N)" outside Min .. Max.
    TBlock& BlockAt(int64_t position);
    int64_t BlockIndexOf(int64_t position) const;

    // Snapshots for painting, in block order.
    std::vector<TColor> BlockColors() const;
    std::vector<TColor> BlockBorderColors() const;

    // Called after every recalculation, reset and real colour change: the repaint.
    std::function<void(const TDriveMap& sender)> OnChange;

  private:
    void Recalculate();
    void RebuildBlocks();
    void Changed();

    TBlocks m_blocks;
    uint16_t m_maxHorizontal = 10;
    uint16_t m_maxVertical = 10;
    uint16_t m_blockSpacing = 1;
    uint16_t m_borderWidth = 1;
    TColor m_color = clBtnFace;
    TColor m_defaultBlockColor = clGray;
    TColor m_defaultBorderColor = clBlack;
    int64_t m_minUnitPerBlock = 1;
    int64_t m_unitsPerBlock = 1;
    int64_t m_min = 0;
    int64_t m_max = 1000;
    TLastBlockSize m_lastBlockSize = bsFull;
    TBlock m_spareBlock;
};

}  // namespace drovask
