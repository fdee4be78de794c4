#pragma once
// The undo journal on disk: what a run that keeps the device's data has overwritten,
// under the user's state folder ($XDG_STATE_HOME/drovask, else ~/.local/state/drovask),
// one file per device. The file is named after the device's identity (its serial, a loop
// device's backing file or an image file's path, and its size), so that a later run on
// the same device finds what a killed run left, however the device's node is called then.
//
// The file starts with lines of text (the writer's process id, the run that wrote it, the
// device's node, its identity and size, what the run writes over the device), then holds the
// records in the order they were kept: offset and length as 8-byte little-endian numbers, then the
// bytes. A record cut short (the writer died while appending it, or the file was damaged) is
// named: the next run tells from the device whether its write ever came.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/undo_journal.h"
#include "engine/written_data.h"
#include "platform/file.h"

namespace drovask {

struct TDeviceIdentity {
    std::string node;  // the device node or file the run opened
    std::string key;   // "serial:...", "backing:...", "file:..."
    int64_t size = 0;
};

// The run that keeps its data in the journal, so that the next run can name it. A journal
// without the line (written before it was kept there) is a capacity probe's.
enum class TJournalWriter { CapacityProbe, SpeedCheck };

// The folder of the journals; empty when neither variable names a home.
std::string UndoJournalFolder();
// Where the journal of this device lives.
std::string UndoJournalPath(const TDeviceIdentity& identity);

class UndoJournalFile {
  public:
    // Creates the folder as needed and the journal, replacing an older one of the device.
    static std::unique_ptr<UndoJournalFile> Create(const TDeviceIdentity& identity,
                                                   TJournalWriter writer, int& error);
    ~UndoJournalFile();
    UndoJournalFile(const UndoJournalFile&) = delete;
    UndoJournalFile& operator=(const UndoJournalFile&) = delete;

    // Names what the run writes over the device (engine/written_data.h), before the first
    // record: a later run puts back only what still holds it. 0 or the errno.
    int NameWrittenData(const TWrittenData& written);
    // Appends a record; 0 or the errno.
    int Append(const TUndoRecord& record);
    // Puts what was appended on the medium, when anything was since the last time.
    int Sync();
    // Drops every record, on the medium too: what they kept is back on the device (and
    // flushed there). A record left in the file would put old data back over what the
    // user writes after this run.
    int Forget();
    // Deletes the journal: the data it records is back on the device.
    void Remove();
    const std::string& Path() const { return m_path; }

  private:
    UndoJournalFile(std::string path, TFile file, std::string header)
        : m_path(std::move(path)),
          m_file(std::move(file)),
          m_header(std::move(header)),
          m_headerLength(static_cast<int64_t>(m_header.size()) + 1),
          m_end(m_headerLength) {}
    std::string m_path;
    TFile m_file;
    std::string m_header;  // its lines, without the blank line that ends them
    int64_t m_headerLength;
    int64_t m_end;  // where the next record goes
    bool m_dirty = true;
};

// A journal that a run left behind.
struct TLeftJournal {
    bool found = false;
    std::string path;
    int pid = 0;
    TJournalWriter writer = TJournalWriter::CapacityProbe;
    bool writerAlive = false;          // its process still runs: it is no leftover
    std::string node;                  // the node the run had opened
    TWrittenData written;              // Unknown in a journal that does not name it
    std::vector<TUndoRecord> records;  // the records that are whole
    // After them, a record that cannot be read whole: the file ends inside it, or its
    // numbers do not fit the device. Where it lies, when its offset and length were read
    // (else empty).
    bool damaged = false;
    TByteRange damagedRange;
    int64_t Bytes() const;
};

TLeftJournal FindLeftJournal(const TDeviceIdentity& identity);
// Deletes a journal whose data is back on the device (or that recorded nothing).
void RemoveLeftJournal(const TLeftJournal& left);

}  // namespace drovask
