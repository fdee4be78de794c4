#pragma once
// What an interrupted run that keeps the data (the capacity probe, the speed check) left
// on a device: a run that finds the undo journal of its target (engine/undo_journal_file.h)
// says which run left it and offers to put the data back, before its own action touches
// the device.
#include <string>

#include "engine/run_state.h"
#include "engine/target_access.h"
#include "engine/undo_journal_file.h"
#include "run/low_level_init.h"
#include "run/run_locks.h"

namespace drovask {

// Logs what the journal of the target records and, when the user agrees, writes it back
// (through the target when it is open for writing, else through openForWriting) and
// removes the journal. A run that overwrites the device with the user's consent deletes
// the journal instead: its old data written back later would damage what the user keeps
// on the device after this run. The put-back holds the run's locks exclusively (and is
// not offered while another run works on the device); then they are as they were. True
// when no journal of a process that is gone stays.
bool OfferLeftJournal(const TOpenedTarget& target, bool openForWriting, bool overwritesDevice,
                      const TOpenForWriting& reopen, RunLocks& locks, TActionContext& context);

// The refusal of a run (starter) that would write its own journal over the one left at path.
std::string LeftJournalRefusal(const TLeftJournal& left, TJournalWriter starter);
// A run's own journal could not be made (error): what it overwrites is kept in memory only.
std::string JournalInMemoryLine(TJournalWriter writer, const std::string& error);

}  // namespace drovask
