#pragma once
// A target that keeps what its writes overwrite, so that all of it can be put back:
// before a write reaches bytes it has not kept yet, it reads them and records them,
// and a write whose bytes cannot be read first is refused (nothing is overwritten that
// could not be put back). The records can also go to a journal file, synced before the
// write they belong to reaches the device, so that a run killed midway leaves a record of
// what it overwrote (engine/undo_journal_file.h).
//
// Putting back goes newest first: each record puts back what its cell held just before
// it was first written, also where two addresses reach one cell (a device that wraps),
// so every cell ends with what it held before the first write.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/written_data.h"
#include "platform/byte_range.h"
#include "platform/target.h"

namespace drovask {

class UndoJournalFile;

struct TUndoRecord {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;  // what [offset, offset + size) held before the first write
    TByteRange Range() const { return {offset, offset + static_cast<int64_t>(bytes.size())}; }
};

class UndoJournalTarget final : public Target {
  public:
    // file, when given, receives every record before the write it belongs to.
    explicit UndoJournalTarget(Target& inner, UndoJournalFile* file = nullptr);

    int64_t Size() const override { return m_inner.Size(); }
    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override;
    // Keeps what the bytes hold first; a failure to read them is this write's failure.
    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override;
    TTransfer Flush() override { return m_inner.Flush(); }
    std::string Path() const override { return m_inner.Path(); }
    bool Present() const override { return m_inner.Present(); }

    // Names in the journal file, if any, what the run writes (engine/written_data.h);
    // before the first record. 0 or the errno.
    int NameWrittenData(const TWrittenData& written);
    // Reads and records what the bytes of [offset, offset + length) not kept yet hold,
    // before anything is written there. The read's result (count 0 or all).
    TTransfer Keep(int64_t offset, int64_t length);
    // Puts what was kept on the journal file's medium now (each write does it first
    // anyway), so that a write timed next is the device's alone. 0 or the errno.
    int SyncKept();

    // Writes back, newest first, the records that lie inside within (or, with outside,
    // those that do not) and keeps them: later writes there are undone by the same
    // records. The bytes that could not be written back.
    TByteRangeSet WriteBack(const TByteRange& within, bool outside = false);
    // Reads back the records that lie inside checked and returns the bytes that do not
    // hold what they held before the first write.
    TByteRangeSet Compare(const TByteRange& checked);

    bool Empty() const { return m_records.empty(); }
    // Whether a stop signal interrupted a transfer of WriteBack or Compare (each made once
    // more): the run that put its data back was asked to stop meanwhile.
    bool StopCame() const { return m_stopCame; }
    const TByteRangeSet& Kept() const { return m_kept; }
    const std::vector<TUndoRecord>& Records() const { return m_records; }
    int64_t KeptBytes() const { return m_keptBytes; }
    int64_t MostKeptBytes() const { return m_mostKept; }

  private:
    Target& m_inner;
    UndoJournalFile* m_file;
    std::vector<TUndoRecord> m_records;  // oldest first
    TByteRangeSet m_kept;                // the addresses the records hold
    int64_t m_keptBytes = 0;
    int64_t m_mostKept = 0;
    bool m_stopCame = false;
};

// Writes the records back to target newest first; the bytes that could not be written.
// stopCame, when given, is set when a stop signal interrupted a write (made once more).
TByteRangeSet WriteRecordsBack(Target& target, const std::vector<const TUndoRecord*>& records,
                               bool* stopCame = nullptr);

// What a run that was interrupted left, sector by sector, as the device holds it now: a
// sector that holds what its record kept is as it was (also one whose write never came),
// one that holds what the run writes is to be put back, anything else was written since
// by somebody else and is left as it is. Records that cannot be read are put back whole.
struct TLeftRecords {
    std::vector<TUndoRecord> putBack;  // the parts of the records to write back, oldest first
    TByteRangeSet changedSince;
};
TLeftRecords SortLeftRecords(Target& target, const std::vector<TUndoRecord>& records,
                             const WrittenDataRecognizer& written);

// Whether range of the device may hold what the run writes: false only when every sector
// of it was read and none holds it (a write that never came there, or one written over
// since by somebody else).
bool MayHoldWrittenData(Target& target, const TByteRange& range,
                        const WrittenDataRecognizer& written);

}  // namespace drovask
