/*
 * Writes go to the wrapped target only after Keep has recorded the bytes they replace, first in
 * the journal file and then in memory, and after that file is synced. WriteBack restores those
 * records and Compare reads them back to check. SortLeftRecords and MayHoldWrittenData work
 * without the class: they read what the device holds now to tell a run's own data from other
 * content. Transfers outside Keep, ReadAt and WriteAt go through AgainAfterAStop.
 */
#include "engine/undo_journal.h"

#include <algorithm>
#include <cstring>

#include "engine/undo_journal_file.h"
#include "platform/aligned_buffer.h"

namespace drovask {

namespace {

// The parts of range that set does not hold, in order.
std::vector<TByteRange> Missing(const TByteRangeSet& set, const TByteRange& range) {
    // Relies on Ranges() being in ascending order. With [10, 20) and [30, 40) held and [0, 35)
    // asked for, at moves from 0 to 20 to 40 and the result is [0, 10) and [20, 30).
    std::vector<TByteRange> missing;
    int64_t at = range.from;
    for (const TByteRange& held : set.Ranges()) {
        if (held.to <= at)
            continue;
        if (held.from >= range.to)
            break;
        if (held.from > at)
            missing.push_back({at, held.from});
        at = std::max(at, held.to);
    }
    if (at < range.to)
        missing.push_back({at, range.to});
    return missing;
}

// A stop signal that comes while the data goes back does not end the putting back: the
// transfer it interrupted is made once more, as the ones that start after the stop are (a
// second stop signal ends the program, and the journal file keeps what is left).
// stopCame, when given, is set once a stop interrupted a transfer.
template <class Transfer>
TTransfer AgainAfterAStop(Target& target, int64_t length, Transfer transfer,
                          bool* stopCame = nullptr) {
    // The second try repeats the whole transfer, so it does not matter how much the first one
    // moved. A second Stop is returned as it is, and callers treat it as a failure because they
    // test for Done.
    TTransfer moved = transfer();
    if (ClassifyTransfer(target, moved, length) == TTransferOutcome::Stop) {
        if (stopCame)
            *stopCame = true;
        moved = transfer();
    }
    return moved;
}

}  // namespace

UndoJournalTarget::UndoJournalTarget(Target& inner, UndoJournalFile* file)
    : m_inner(inner), m_file(file) {}

TTransfer UndoJournalTarget::ReadAt(int64_t offset, void* buffer, int64_t length) {
    return m_inner.ReadAt(offset, buffer, length);
}

TTransfer UndoJournalTarget::Keep(int64_t offset, int64_t length) {
    // Bytes already kept are not read again, since the run may have written there and its own data
    // would be recorded as the original. With [0, 4096) kept, a call for [0, 8192) records just
    // [4096, 8192).
    const std::vector<TByteRange> missing = Missing(m_kept, {offset, offset + length});
    for (const TByteRange& range : missing) {
        // Aligned, so that the read comes from the medium.
        AlignedBuffer buffer(static_cast<std::size_t>(range.Length()));
        const TTransfer read = m_inner.ReadAt(range.from, buffer.data(), range.Length());
        // A short read may carry no error number. EIO stands in, because WriteAt looks at the
        // error alone to refuse the write.
        if (ClassifyTransfer(m_inner, read, range.Length()) != TTransferOutcome::Done)
            return {0, read.error != 0 ? read.error : EIO};
        TUndoRecord record{range.from,
                           std::vector<uint8_t>(buffer.data(), buffer.data() + range.Length())};
        // The file comes before memory: when the append fails, m_kept does not hold the range, so
        // a later Keep reads and records it again.
        if (m_file) {
            if (const int error = m_file->Append(record); error != 0)
                return {0, error};
        }
        m_records.push_back(std::move(record));
        m_kept.Add(range);
        m_keptBytes += range.Length();
        m_mostKept = std::max(m_mostKept, m_keptBytes);
    }
    return {length, 0};
}

int UndoJournalTarget::NameWrittenData(const TWrittenData& written) {
    return m_file ? m_file->NameWrittenData(written) : 0;
}

int UndoJournalTarget::SyncKept() {
    return m_file ? m_file->Sync() : 0;
}

TTransfer UndoJournalTarget::WriteAt(int64_t offset, const void* buffer, int64_t length) {
    if (const TTransfer kept = Keep(offset, length); kept.error != 0)
        return {0, kept.error};
    // What the write overwrites is on the journal's medium before the device is touched.
    if (m_file) {
        // Returns at once when nothing was appended since the last sync, so writing over kept
        // bytes again costs none.
        if (const int error = m_file->Sync(); error != 0)
            return {0, error};
    }
    return m_inner.WriteAt(offset, buffer, length);
}

TByteRangeSet UndoJournalTarget::WriteBack(const TByteRange& within, bool outside) {
    // A record that crosses the edge of within is not contained in it and goes with outside. Two
    // calls, one with each value, therefore cover every record once.
    std::vector<const TUndoRecord*> chosen;
    for (const TUndoRecord& record : m_records)
        if (within.Contains(record.Range()) != outside)
            chosen.push_back(&record);
    return WriteRecordsBack(m_inner, chosen, &m_stopCame);
}

TByteRangeSet UndoJournalTarget::Compare(const TByteRange& checked) {
    TByteRangeSet differing;
    for (const TUndoRecord& record : m_records) {
        if (!checked.Contains(record.Range()))
            continue;
        const int64_t length = static_cast<int64_t>(record.bytes.size());
        AlignedBuffer buffer(static_cast<std::size_t>(length));
        const TTransfer read = AgainAfterAStop(
            m_inner, length, [&] { return m_inner.ReadAt(record.offset, buffer.data(), length); },
            &m_stopCame);
        // A failed read counts as differing, since it does not show that the data is back. One
        // unequal byte reports the whole record.
        if (ClassifyTransfer(m_inner, read, length) != TTransferOutcome::Done ||
            std::memcmp(buffer.data(), record.bytes.data(), record.bytes.size()) != 0)
            differing.Add(record.Range());
    }
    return differing;
}

TByteRangeSet WriteRecordsBack(Target& target, const std::vector<const TUndoRecord*>& records,
                               bool* stopCame) {
    TByteRangeSet failed;
    // Say offsets 0 and 8192 reach one cell: the first record holds the original A, the second the
    // B that the run wrote through 0. Writing B and then A leaves A; the other order would leave
    // B.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const TUndoRecord& record = **it;
        const int64_t length = static_cast<int64_t>(record.bytes.size());
        AlignedBuffer buffer(static_cast<std::size_t>(length));
        std::memcpy(buffer.data(), record.bytes.data(), record.bytes.size());
        const TTransfer written = AgainAfterAStop(
            target, length, [&] { return target.WriteAt(record.offset, buffer.data(), length); },
            stopCame);
        // A failure does not end the loop, so the older records still go back.
        if (ClassifyTransfer(target, written, length) != TTransferOutcome::Done)
            failed.Add(record.Range());
    }
    return failed;
}

TLeftRecords SortLeftRecords(Target& target, const std::vector<TUndoRecord>& records,
                             const WrittenDataRecognizer& written) {
    TLeftRecords sorted;
    for (const TUndoRecord& record : records) {
        const int64_t length = static_cast<int64_t>(record.bytes.size());
        AlignedBuffer now(static_cast<std::size_t>(length));
        const TTransfer read = AgainAfterAStop(
            target, length, [&] { return target.ReadAt(record.offset, now.data(), length); });
        // When what the run writes is not known, its data cannot be told from later writes, so the
        // record is put back whole.
        if (!written.Known() || ClassifyTransfer(target, read, length) != TTransferOutcome::Done) {
            sorted.putBack.push_back(record);
            continue;
        }
        TUndoRecord* piece = nullptr;  // the part being gathered, while sectors follow on
        for (int64_t at = 0; at < length; at += kWrittenDataSector) {
            const int64_t bytes = std::min(kWrittenDataSector, length - at);
            const uint8_t* held = now.data() + at;
            const uint8_t* kept = record.bytes.data() + at;
            // Take four sectors: the first equals what was kept, the next two hold the run's data,
            // the last holds neither. The first is dropped, the middle two become one record in
            // putBack, and the last goes to changedSince.
            if (std::memcmp(held, kept, static_cast<std::size_t>(bytes)) == 0) {
                piece = nullptr;
                continue;
            }
            if (bytes < kWrittenDataSector || !written.Holds(held, record.offset + at)) {
                sorted.changedSince.Add({record.offset + at, record.offset + at + bytes});
                piece = nullptr;
                continue;
            }
            // A push can move the elements of putBack, but it happens only while piece is null,
            // and piece is then taken afresh.
            if (!piece) {
                sorted.putBack.push_back({record.offset + at, {}});
                piece = &sorted.putBack.back();
            }
            piece->bytes.insert(piece->bytes.end(), kept, kept + bytes);
        }
    }
    return sorted;
}

bool MayHoldWrittenData(Target& target, const TByteRange& range,
                        const WrittenDataRecognizer& written) {
    // True is the cautious answer, given whenever the sectors cannot all be judged.
    if (!written.Known() || range.Length() <= 0 || range.Length() % kWrittenDataSector != 0)
        return true;
    constexpr int64_t kPiece = int64_t{4} << 20;
    AlignedBuffer now(static_cast<std::size_t>(std::min(kPiece, range.Length())));
    // One buffer serves all pieces: a range of 10 MiB is read as 4, 4 and 2 MiB.
    for (int64_t from = range.from; from < range.to; from += kPiece) {
        const int64_t length = std::min(kPiece, range.to - from);
        const TTransfer read = AgainAfterAStop(
            target, length, [&] { return target.ReadAt(from, now.data(), length); });
        if (ClassifyTransfer(target, read, length) != TTransferOutcome::Done)
            return true;
        for (int64_t at = 0; at < length; at += kWrittenDataSector)
            if (written.Holds(now.data() + at, from + at))
                return true;
    }
    return false;
}

}  // namespace drovask
