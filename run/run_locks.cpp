#include "run/run_locks.h"

#include <cerrno>
#include <optional>

#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/host.h"
#include "platform/sys_block.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string InUseText(const std::string& path, const TLockHolder& holder) {
    if (holder.pid > 0 && ProcessName(holder.pid).rfind("drovask", 0) == 0)
        return holder.writing
                   ? SafeFormat(Translate("tstLockedWriting",
                                          "%s is in use: another Drovask run (pid %d) is "
                                          "writing to it."),
                                {path, static_cast<int64_t>(holder.pid)})
                   : SafeFormat(Translate("tstLockedReading",
                                          "%s is in use: another Drovask run (pid %d) is "
                                          "reading it."),
                                {path, static_cast<int64_t>(holder.pid)});
    return SafeFormat(
        Translate("tstLockedOther", "%s is in use: another program holds a lock on it."), {path});
}

// The refusal when path (or its partition) is locked by somebody else, else empty.
std::string Take(RunLocks& locks, const std::string& path, TLockMode mode, unsigned partition = 0) {
    TLockHolder holder;
    const int error = locks.Take(path, mode, holder, partition);
    return error == EWOULDBLOCK ? InUseText(path, holder) : std::string();
}

}  // namespace

ExclusiveRunLocks::ExclusiveRunLocks(RunLocks& locks) : m_locks(locks) {
    TLockHolder holder;
    std::string path;
    const int error = m_locks.Raise(holder, path);
    if (error == EWOULDBLOCK)
        m_refused = InUseText(path, holder);
    else if (error != 0)
        m_refused = SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                               {path + ": " + SystemErrorText(error)});
}

ExclusiveRunLocks::~ExclusiveRunLocks() {
    m_locks.Lower();
}

std::string TakeRunLocks(const TRunOptions& options, bool writes, RunLocks& locks) {
    const std::string& target = options.target;
    if (target.empty())
        return {};
    const TLockMode mode = writes ? TLockMode::Exclusive : TLockMode::Shared;
    // The exclusive locks first: a shared one of the same file would stand in their way.
    if (std::string refused = Take(locks, target, mode); !refused.empty())
        return refused;
    if (options.access == TAccessType::TempFile || !IsBlockDevice(target))
        return {};
    std::optional<TSysBlockAttributes> disk =
        ReadSysBlockHolding(BlockDeviceNumberOf(target), "/sys");
    if (!disk)
        return {};
    ReadSysBlockDetails(*disk);  // the backing file of a loop device is one of them
    const bool whole = disk->dev == BlockDeviceNumberOf(target);
    // A run on a partition locks its part of the disk (and of the file behind a loop
    // device): runs on the other partitions keep going, a run on the whole disk does not.
    const unsigned partition = whole ? 0 : BlockPartitionNumber(target);
    const TLockMode partMode = whole || partition != 0 ? mode : TLockMode::Shared;
    if (!disk->backingFile.empty()) {
        if (std::string refused = Take(locks, disk->backingFile, partMode, partition);
            !refused.empty())
            return refused;
    }
    if (!whole)
        return Take(locks, "/dev/" + disk->name, partMode, partition);
    return {};
}

}  // namespace drovask
