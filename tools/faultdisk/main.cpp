// drovask-faultdisk: a FUSE file system holding the file "disk", whose reads and writes show
// the faults chosen on the command line, and the read-only file "reads", which holds the
// number of reads of "disk" so far (in decimal, padded with blanks). Attached as a loop device it
// is a faulty disk for the system tests. Every open is direct_io, so no page cache hides a fault:
// each read and write of the file reaches this program.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/faultdisk/faulty_disk.h"
#include "tools/faultdisk/options.h"
#include "tools/faultdisk/storage.h"

namespace {

using drovask::faultdisk::FaultyDisk;

constexpr int kExitUsage = 64;  // EX_USAGE
constexpr const char* kProgram = "drovask-faultdisk";
constexpr const char* kDiskPath = "/disk";
constexpr const char* kReadsPath = "/reads";
constexpr std::size_t kReadsFileSize = 24;

struct Served {
    std::unique_ptr<FaultyDisk> disk;
    std::uint64_t reads = 0;  // reads of kDiskPath, under mutex
    std::mutex mutex;
    uid_t uid = 0;
    gid_t gid = 0;
    time_t started = 0;
};

Served& State() {
    return *static_cast<Served*>(fuse_get_context()->private_data);
}

void* Init(fuse_conn_info*, fuse_config* config) {
    config->direct_io = 1;
    config->kernel_cache = 0;
    // A disk that can be unplugged: the kernel keeps no name or status of it, so that
    // its file is gone for every look at the directory once it vanished.
    if (static_cast<Served*>(fuse_get_context()->private_data)->disk->CanBeUnplugged()) {
        config->entry_timeout = 0;
        config->attr_timeout = 0;
        config->negative_timeout = 0;
    }
    return fuse_get_context()->private_data;
}

bool DiskUnplugged(Served& state) {
    std::lock_guard lock(state.mutex);
    return state.disk->Unplugged();
}

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
    Served& state = State();
    std::memset(info, 0, sizeof(*info));
    info->st_uid = state.uid;
    info->st_gid = state.gid;
    info->st_atime = info->st_mtime = info->st_ctime = state.started;
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kDiskPath) == 0 && !DiskUnplugged(state)) {
        info->st_mode = S_IFREG | 0600;
        info->st_nlink = 1;
        info->st_size = static_cast<off_t>(state.disk->Size());
        info->st_blksize = 4096;
        info->st_blocks = info->st_size / 512;
        return 0;
    }
    if (std::strcmp(path, kReadsPath) == 0) {
        info->st_mode = S_IFREG | 0444;
        info->st_nlink = 1;
        info->st_size = kReadsFileSize;
        return 0;
    }
    return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    if (!DiskUnplugged(State()))
        fill(buffer, kDiskPath + 1, nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, kReadsPath + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, kReadsPath) == 0 && (file->flags & O_ACCMODE) != O_RDONLY)
        return -EACCES;
    if (std::strcmp(path, kDiskPath) != 0 && std::strcmp(path, kReadsPath) != 0)
        return -ENOENT;
    if (std::strcmp(path, kDiskPath) == 0 && DiskUnplugged(State()))
        return -ENOENT;
    file->direct_io = 1;
    file->keep_cache = 0;
    return 0;
}

// A transfer that hangs: only a signal to its caller (the kernel passes it on as an
// interrupt of the request) ends it, with EINTR; the program's end ends it too.
int Hang(off_t offset) {
    std::cerr << kProgram << ": a transfer at offset " << offset << " hangs" << std::endl;
    for (int waited = 0; waited < 60000; waited += 10) {
        if (fuse_interrupted())
            return -EINTR;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -EIO;
}

int ReadCount(char* data, size_t length, off_t offset, Served& state) {
    std::string text;
    {
        std::lock_guard lock(state.mutex);
        text = std::to_string(state.reads);
    }
    text.resize(kReadsFileSize - 1, ' ');
    text += '\n';
    if (static_cast<std::size_t>(offset) >= text.size())
        return 0;
    const std::size_t count = std::min(length, text.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, text.data() + offset, count);
    return static_cast<int>(count);
}

int Read(const char* path, char* data, size_t length, off_t offset, fuse_file_info*) {
    Served& state = State();
    if (offset < 0)
        return -EINVAL;
    if (std::strcmp(path, kReadsPath) == 0)
        return ReadCount(data, length, offset, state);
    if (std::unique_lock lock(state.mutex); state.disk->Hangs(length)) {
        lock.unlock();
        return Hang(offset);
    }
    std::lock_guard lock(state.mutex);
    ++state.reads;
    return static_cast<int>(
        state.disk->Read(offset, reinterpret_cast<unsigned char*>(data), length));
}

int Write(const char* path, const char* data, size_t length, off_t offset, fuse_file_info*) {
    Served& state = State();
    if (std::strcmp(path, kDiskPath) != 0)
        return -EACCES;
    if (offset < 0)
        return -EINVAL;
    if (std::unique_lock lock(state.mutex); state.disk->Hangs(length)) {
        lock.unlock();
        return Hang(offset);
    }
    std::lock_guard lock(state.mutex);
    return static_cast<int>(
        state.disk->Write(offset, reinterpret_cast<const unsigned char*>(data), length));
}

int Fsync(const char*, int, fuse_file_info*) {
    Served& state = State();
    std::lock_guard lock(state.mutex);
    return state.disk->Flush();
}

// The disk has a fixed size; truncating to it (as an open with O_TRUNC would not) is a no-op.
int Truncate(const char* path, off_t size, fuse_file_info*) {
    if (std::strcmp(path, kDiskPath) != 0)
        return -EPERM;
    return static_cast<std::uint64_t>(size) == State().disk->Size() ? 0 : -EPERM;
}

int Utimens(const char*, const timespec*, fuse_file_info*) {
    return 0;
}

// Mounts, serves in the foreground on one thread (faults are counted in the order transfers
// arrive) until unmounted or stopped by a signal, and unmounts. A disk whose transfers hang
// is served by several threads, so that the kernel's interrupt of a hanging request is read
// while it hangs.
int Serve(const std::string& mountDir, const fuse_operations& operations, Served& state,
          bool threaded) {
    std::vector<std::string> arguments = {kProgram, "-o",
                                          "fsname=drovask-faultdisk,subtype=faultdisk"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse* session = fuse_new(&args, &operations, sizeof(operations), &state);
    if (!session)
        return 1;
    int result = 1;
    if (fuse_mount(session, mountDir.c_str()) == 0) {
        if (fuse_set_signal_handlers(fuse_get_session(session)) == 0) {
            const int loop = threaded ? fuse_loop_mt(session, 0) : fuse_loop(session);
            // A stop by SIGTERM, SIGINT or SIGHUP is an ordinary end.
            result = (loop == 0 || loop == SIGTERM || loop == SIGINT || loop == SIGHUP) ? 0 : 1;
            fuse_remove_signal_handlers(fuse_get_session(session));
        }
        fuse_unmount(session);
    }
    fuse_destroy(session);
    fuse_opt_free_args(&args);
    return result;
}

int UsageError(const std::string& message) {
    std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace drovask::faultdisk;
    const ParseResult parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.helpRequested) {
        std::cout << UsageText(kProgram);
        return 0;
    }
    if (!parsed.options)
        return UsageError(parsed.error);
    const DiskOptions& options = *parsed.options;

    struct stat dirInfo {};
    if (stat(options.mountDir.c_str(), &dirInfo) != 0 || !S_ISDIR(dirInfo.st_mode))
        return UsageError("mount directory " + options.mountDir + " is not a directory");

    Served state;
    state.uid = getuid();
    state.gid = getgid();
    state.started = time(nullptr);
    try {
        std::unique_ptr<Storage> storage;
        if (options.backingFile.empty())
            storage = std::make_unique<MemoryStorage>(FaultyDisk::StorageSize(options));
        else
            storage = std::make_unique<FileStorage>(options.backingFile,
                                                    FaultyDisk::StorageSize(options));
        state.disk = std::make_unique<FaultyDisk>(options, std::move(storage));
    } catch (const std::exception& error) {
        std::cerr << kProgram << ": " << error.what() << "\n";
        return 1;
    }

    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.fsync = Fsync;
    operations.truncate = Truncate;
    operations.utimens = Utimens;

    return Serve(options.mountDir, operations, state, options.hangAfter.has_value());
}
