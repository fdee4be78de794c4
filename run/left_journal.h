#pragma once
// What an interrupted capacity probe left on a device: a run that finds the probe's undo
// journal of its target (engine/undo_journal_file.h) says so and offers to put the data
// back, before its own action touches the device.
#include "engine/run_state.h"
#include "engine/target_access.h"
#include "run/low_level_init.h"

namespace drovask {

// Logs what the journal of the target records and, when the user agrees, writes it back
// (through the target when it is open for writing, else through openForWriting) and
// removes the journal. A run that overwrites the device with the user's consent deletes
// the journal instead: its old data written back later would damage what the user keeps
// on the device after this run. True when no journal of a process that is gone stays.
bool OfferLeftJournal(const TOpenedTarget& target, bool openForWriting, bool overwritesDevice,
                      const TOpenForWriting& reopen, TActionContext& context);

}  // namespace drovask
