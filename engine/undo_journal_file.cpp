/*
 * Keeps one journal per device: a text header ended by a blank line, then binary records appended
 * at m_end. Create writes the header, NameWrittenData may extend it while there are no records,
 * and Append leaves the file dirty until a Sync succeeds. FindLeftJournal derives the same path
 * from the same identity, checks the key and size in the header, and reads records until the end
 * or the first one it cannot take whole.
 */
#include "engine/undo_journal_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host.h"

namespace drovask {

namespace {

// FindLeftJournal compares the whole first line, so changing this text makes it pass over journals
// already on disk.
constexpr const char* kMagic = "drovask undo journal 1";

// The result names files that a later run must find, so it has to stay the same between builds,
// which std::hash does not promise.
uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void PutNumber(std::string& out, int64_t value) {
    // The lowest byte goes first whatever the host's own order: 4096 becomes 00 10 and six zero
    // bytes. GetNumber has to mirror this.
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

bool GetNumber(std::istream& in, int64_t& value) {
    unsigned char bytes[8];
    if (!in.read(reinterpret_cast<char*>(bytes), 8))
        return false;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    value = static_cast<int64_t>(bits);
    return true;
}

const char* WriterName(TJournalWriter writer) {
    // These words are stored in the header. FindLeftJournal looks for the speed check's alone and
    // otherwise keeps its default, the capacity probe.
    return writer == TJournalWriter::SpeedCheck ? "speed-check" : "capacity-probe";
}

// Whether the process with this id runs this program still (a reused id runs another).
bool WriterAlive(int pid) {
    // A header without a usable pid line leaves 0, which counts as not running.
    return pid > 0 && ProcessName(pid).rfind("drovask", 0) == 0;
}

}  // namespace

std::string UndoJournalFolder() {
    // A relative path is passed over: the folder would depend on the working directory, and a run
    // started elsewhere would not find the journal.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/drovask";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/drovask";
    return {};
}

std::string UndoJournalPath(const TDeviceIdentity& identity) {
    // The line break keeps key and size apart: without it, key "disk1" with size 20 and key "disk"
    // with size 120 would hash the same text.
    char name[64];
    std::snprintf(name, sizeof name, "probe-%016llx.journal",
                  static_cast<unsigned long long>(
                      Fnv1a(identity.key + "\n" + std::to_string(identity.size))));
    return UndoJournalFolder() + "/" + name;
}

std::unique_ptr<UndoJournalFile> UndoJournalFile::Create(const TDeviceIdentity& identity,
                                                         TJournalWriter writer, int& error) {
    const std::string folder = UndoJournalFolder();
    if (folder.empty()) {
        error = ENOENT;
        return nullptr;
    }
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = made.value();
        return nullptr;
    }
    const std::string path = UndoJournalPath(identity);
    // This drops the records of an older journal of the device, so whatever FindLeftJournal found
    // there must be dealt with before Create is called.
    TFile file = TFile::Open(path, TFileOpen::CreateOrTruncate, error);
    if (!file.IsOpen())
        return nullptr;
    file.SetPermissions(0600);  // it holds the device's data
    std::ostringstream header;
    header << kMagic << "\npid " << CurrentProcessId() << "\nrun " << WriterName(writer)
           << "\nnode " << identity.node << "\nkey " << identity.key << "\nsize " << identity.size
           << "\n";
    const std::string text = header.str() + "\n";
    // A short write without an error number is reported as ENOSPC, and the file is removed so that
    // no partial header stays behind.
    if (file.Write(text.data(), static_cast<int64_t>(text.size()), error) !=
        static_cast<int64_t>(text.size())) {
        if (error == 0)
            error = ENOSPC;
        file.Close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return nullptr;
    }
    // m_dirty starts out true, so the first Sync also covers the header. The header is passed
    // without its blank line so that NameWrittenData can add to it.
    return std::unique_ptr<UndoJournalFile>(
        new UndoJournalFile(path, std::move(file), header.str()));
}

int UndoJournalFile::NameWrittenData(const TWrittenData& written) {
    if (m_end != m_headerLength)
        return EBUSY;  // the records would have to move
    const std::string header = m_header + "written " + WrittenDataLine(written) + "\n";
    const std::string text = header + "\n";
    // Written from the start of the file, the new line takes the place of the old blank line. The
    // fields change only once the write has succeeded.
    if (const int error = m_file.WriteAt(text.data(), static_cast<int64_t>(text.size()), 0);
        error != 0)
        return error;
    m_header = header;
    m_headerLength = static_cast<int64_t>(text.size());
    m_end = m_headerLength;
    m_dirty = true;
    return 0;
}

UndoJournalFile::~UndoJournalFile() = default;

int UndoJournalFile::Append(const TUndoRecord& record) {
    std::string bytes;
    bytes.reserve(16 + record.bytes.size());
    PutNumber(bytes, record.offset);
    PutNumber(bytes, static_cast<int64_t>(record.bytes.size()));
    bytes.append(record.bytes.begin(), record.bytes.end());
    // m_end moves only on success, so the next record overwrites what a failed append left. A
    // record of 4096 bytes takes 4112 with its two numbers.
    if (const int error = m_file.WriteAt(bytes.data(), static_cast<int64_t>(bytes.size()), m_end);
        error != 0)
        return error;
    m_end += static_cast<int64_t>(bytes.size());
    m_dirty = true;
    return 0;
}

int UndoJournalFile::Forget() {
    // The header stays, so the journal can take new records, and until then a later run finds it
    // with none.
    if (const int error = m_file.Resize(m_headerLength); error != 0)
        return error;
    m_end = m_headerLength;
    m_dirty = true;
    return Sync();
}

int UndoJournalFile::Sync() {
    if (!m_dirty)
        return 0;
    const int error = m_file.Sync();
    // After a failure the file stays dirty, and the next call tries again instead of reporting
    // success.
    if (error == 0)
        m_dirty = false;
    return error;
}

void UndoJournalFile::Remove() {
    m_file.Close();
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

void RemoveLeftJournal(const TLeftJournal& left) {
    std::error_code ignored;
    std::filesystem::remove(left.path, ignored);
}

int64_t TLeftJournal::Bytes() const {
    int64_t bytes = 0;
    for (const TUndoRecord& record : records)
        bytes += static_cast<int64_t>(record.bytes.size());
    return bytes;
}

TLeftJournal FindLeftJournal(const TDeviceIdentity& identity) {
    TLeftJournal left;
    if (UndoJournalFolder().empty())
        return left;
    left.path = UndoJournalPath(identity);
    std::ifstream in(left.path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != kMagic)
        return left;
    std::string key;
    // A header without a size line must not match a device of size 0.
    int64_t size = -1;
    while (std::getline(in, line) && !line.empty()) {
        if (line.rfind("pid ", 0) == 0)
            left.pid = std::atoi(line.c_str() + 4);
        else if (line == std::string("run ") + WriterName(TJournalWriter::SpeedCheck))
            left.writer = TJournalWriter::SpeedCheck;
        else if (line.rfind("node ", 0) == 0)
            left.node = line.substr(5);
        else if (line.rfind("key ", 0) == 0)
            key = line.substr(4);
        else if (line.rfind("size ", 0) == 0)
            size = std::atoll(line.c_str() + 5);
        else if (line.rfind("written ", 0) == 0)
            left.written = ParseWrittenDataLine(line.substr(8));
    }
    if (key != identity.key || size != identity.size)
        return left;  // another device's, whose name happens to be the same
    left.found = true;
    left.writerAlive = WriterAlive(left.pid);
    // The file ending exactly between two records is a clean end; ending anywhere inside one
    // leaves damaged set.
    while (in.peek() != std::char_traits<char>::eof()) {
        left.damaged = true;  // until the record is read whole
        int64_t offset = 0, length = 0;
        // The length is limited to 1 GiB before the vector is sized, so a damaged number cannot
        // ask for more. Reading stops here because only this length tells where the next record
        // starts.
        if (!GetNumber(in, offset) || !GetNumber(in, length) || offset < 0 || length <= 0 ||
            length > (int64_t{1} << 30) || offset + length > identity.size)
            break;
        left.damagedRange = {offset, offset + length};
        TUndoRecord record{offset, std::vector<uint8_t>(static_cast<std::size_t>(length))};
        if (!in.read(reinterpret_cast<char*>(record.bytes.data()), length))
            break;
        left.records.push_back(std::move(record));
        left.damaged = false;
        left.damagedRange = {};
    }
    return left;
}

}  // namespace drovask
