// The platform interface on POSIX systems. Folders and files below the working directory are
// reached with openat, mkdirat, renameat and unlinkat from a descriptor of their folder, with
// O_NOFOLLOW so that a link is never followed.
#include <dirent.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/common.hpp"
#include "platform/folders.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#endif

extern char** environ;

namespace mirevolt {
namespace {

using platform_common::kLinkRefused;
using platform_common::kNotRegular;
using platform_common::set_error;

// The longest name that the usual file systems take for a file (Linux's NAME_MAX).
constexpr std::size_t kNameMax = 255;

int fd_of(const NativeHandle& handle) {
    return static_cast<int>(handle.get());
}

// The output files being written, removed if the process is interrupted before they are
// finished: each one's folder descriptor and name there. Workers write several at once. The
// handler may run on any thread: a slot's name is published by the atomic store of its
// folder (-1: free, -2: being filled).
struct UnfinishedOutput {
    std::atomic<int> folder = -1;
    char name[256];
};
constexpr std::size_t kTrackedOutputs = 256;
UnfinishedOutput unfinished[kTrackedOutputs];
static_assert(std::atomic<int>::is_always_lock_free);

int track_unfinished(int folder, const std::string& name) {
    if (name.size() >= sizeof unfinished[0].name) return -1;
    for (std::size_t i = 0; i < kTrackedOutputs; ++i) {
        int free = -1;
        if (!unfinished[i].folder.compare_exchange_strong(free, -2)) continue;
        std::memcpy(unfinished[i].name, name.c_str(), name.size() + 1);
        unfinished[i].folder.store(folder);
        return static_cast<int>(i);
    }
    return -1;
}

void untrack_unfinished(int& slot) {
    if (slot >= 0) unfinished[slot].folder.store(-1);
    slot = -1;
}

// unlinkat, pthread_sigmask and _exit may be called in a signal handler.
void remove_unfinished_and_reraise(int signal) {
    for (UnfinishedOutput& output : unfinished) {
        const int folder = output.folder.load();
        if (folder >= 0) ::unlinkat(folder, output.name, 0);
    }
    // The signal, raised again with its default action and no longer blocked, ends the process.
    // Should the raise return all the same (a sanitizer's handler may hold it back), the run
    // must not go on without its output: it ends with the status the signal gives.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    ::_exit(128 + signal);
}

// Installs the handler, unless the signal was ignored when the process started (as nohup
// does with SIGHUP, or a shell with SIGINT for a background job).
void handle_unless_ignored(int signal) {
    if (std::signal(signal, remove_unfinished_and_reraise) == SIG_IGN) std::signal(signal, SIG_IGN);
}

PathKind kind_of(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return PathKind::link;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::other;
}

FileId id_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string name_string(std::string_view name) {
    return std::string(name);
}

// Opens without waiting (a FIFO with no writer would block an open for reading), then keeps
// only a regular file.
std::optional<InputFile> open_regular(int folder, const char* name, int flags, SystemError* error) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) {
        const bool link = errno == ELOOP && (flags & O_NOFOLLOW);
        set_error(error, link ? SystemError{0, false, kLinkRefused} : SystemError{errno});
        return std::nullopt;
    }
    NativeHandle handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        set_error(error, {errno});
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        set_error(error,
                  S_ISDIR(info.st_mode) ? SystemError{EISDIR} : SystemError{0, false, kNotRegular});
        return std::nullopt;
    }
    // O_NONBLOCK stays: reads of a regular file never wait for data, so it changes nothing.
    return InputFile{std::move(handle), static_cast<std::uint64_t>(info.st_size), id_of(info)};
}

std::optional<Folder> open_folder_path(const char* path, SystemError* error) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, {errno});
        return std::nullopt;
    }
    return Folder{NativeHandle(fd)};
}

#ifdef __GLIBC__
// Pictures and payloads are large buffers touched once each; on the first 60 MiB of the heap
// they fault in huge pages where the system grants them on request, one fault per 2 MiB
// instead of 512. Nothing is touched here: the memory is only reserved and given back to the
// heap, which keeps it.
void ask_huge_pages_for_the_heap() {
    constexpr std::size_t kPart = 30u << 20;  // below the threshold above which glibc maps
    constexpr std::uintptr_t kHuge = 2u << 20;
    void* first = std::malloc(kPart);
    void* second = first ? std::malloc(kPart) : nullptr;
    if (first && second) {
        const auto low = std::min(reinterpret_cast<std::uintptr_t>(first),
                                  reinterpret_cast<std::uintptr_t>(second));
        const std::uintptr_t begin = (low + kHuge - 1) / kHuge * kHuge;
        const std::uintptr_t end = (low + 2 * kPart - 64 * 1024) / kHuge * kHuge;
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    std::free(second);
    std::free(first);
}

// glibc maps blocks above 128 KiB (a threshold that it only slowly raises) and unmaps them on
// free, and trims the heap top beyond 128 KiB. Entries of up to 32 MiB now stay on the heap,
// and up to 64 MiB of free heap is kept.
void keep_heap_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Every thread allocates from the one arena: a worker's own arena would reserve 64 MiB of
    // address space, so that under a memory limit a run on more cores could fail entries that
    // one core packs. The workers' allocations are few and large.
    mallopt(M_ARENA_MAX, 1);
    // Threads get stacks of 1 MiB, as on Windows, not 8: each stack is address space that a
    // memory limit counts, so a run on two cores could not pack what one core packs.
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        if (pthread_attr_setstacksize(&threads, 1u << 20) == 0)
            pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }
    ask_huge_pages_for_the_heap();
}
#else
void keep_heap_memory() {}
#endif

#ifdef __linux__
// The processors of the CPU affinity; 0 when it can't be had.
unsigned affinity_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}
#else
unsigned affinity_cpu_count() {
    return 0;
}
#endif

}  // namespace

NativeHandle::~NativeHandle() {
    if (valid()) ::close(static_cast<int>(value_));
}

PathRules host_path_rules() {
    return PathRules::posix;
}

std::string system_error_text(const SystemError& error) {
    if (error.plain) return error.plain;
    if (error.windowsCode) return "Windows error " + std::to_string(error.code);
    if (error.code == 0) return "unknown error";
    return std::strerror(error.code);
}

std::string new_temporary_name() {
    return platform_common::next_temporary_name(static_cast<long>(::getpid()));
}

std::optional<Folder> open_folder_at(const std::string& path, SystemError* error) {
    return open_folder_path(path.c_str(), error);
}

bool replace_file(const std::string& from, const std::string& to, SystemError* error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    set_error(error, {errno});
    return false;
}

std::optional<Folder> open_working_folder(SystemError* error) {
    return open_folder_path(".", error);
}

std::optional<ParentFolder> open_parent_folder(const std::string& path, SystemError* error) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        set_error(error, {EISDIR});
        return std::nullopt;
    }
    auto opened = open_folder_path(folder.c_str(), error);
    if (!opened) return std::nullopt;
    return ParentFolder{std::move(*opened), name};
}

FolderStep open_folder(const Folder& parent, std::string_view name, bool create) {
    FolderStep step;
    const std::string component = name_string(name);
    if (create && ::mkdirat(fd_of(parent.handle), component.c_str(), 0777) != 0 && errno != EEXIST)
        step.error = {errno};
    const int fd = ::openat(fd_of(parent.handle), component.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        step.folder = Folder{NativeHandle(fd)};
        step.found = PathKind::directory;
        return step;
    }
    if (step.error.code == 0) step.error = {errno};
    step.found = name_info(parent, name).kind;
    return step;
}

NameInfo name_info(const Folder& folder, std::string_view name) {
    struct stat info {};
    if (::fstatat(fd_of(folder.handle), name_string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return {kind_of(info), id_of(info)};
}

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::optional<FileStamp> stamp_of(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim), id_of(info)};
}

}  // namespace

std::optional<FileStamp> name_stamp(const Folder& folder, std::string_view name) {
    struct stat info {};
    if (::fstatat(fd_of(folder.handle), name_string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return stamp_of(info);
}

std::optional<FileStamp> file_stamp(const InputFile& file) {
    struct stat info {};
    if (::fstat(fd_of(file.handle), &info) != 0) return std::nullopt;
    return stamp_of(info);
}

std::optional<InputFile> open_input(const std::string& path, SystemError* error) {
    return open_regular(AT_FDCWD, path.c_str(), 0, error);
}

std::optional<InputFile> open_input_in(const Folder& folder, std::string_view name,
                                       SystemError* error) {
    return open_regular(fd_of(folder.handle), name_string(name).c_str(), O_NOFOLLOW, error);
}

void platform_common::clear_last_error() {
    errno = 0;
}

std::optional<SystemError> platform_common::last_read_error() {
    if (errno == 0) return std::nullopt;
    return SystemError{errno};
}

std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out) {
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t piece = std::min(out.size() - done, kMaxPiece);
        const ssize_t got =
            ::pread(fd_of(file.handle), out.data() + done, piece, static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

OutputFile::OutputFile(NativeHandle file, NativeHandle folder, std::string temporaryName,
                       std::string finalName)
    : file_(std::move(file)),
      folder_(std::move(folder)),
      temporaryName_(std::move(temporaryName)),
      finalName_(std::move(finalName)) {
    tracked_ = track_unfinished(fd_of(folder_), temporaryName_);
}

std::uint64_t OutputFile::copy_by_system(const InputFile& from, std::uint64_t offset,
                                         std::uint64_t length) {
    std::uint64_t done = 0;
#if defined(__linux__)
    if (failed_ || !file_.valid() || !flush()) return 0;
    auto in = static_cast<loff_t>(offset);
    while (done < length) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 30));
        const ssize_t copied =
            ::copy_file_range(fd_of(from.handle), &in, fd_of(file_), nullptr, piece, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
        done += static_cast<std::uint64_t>(copied);
    }
    position_ += done;
#else
    (void)from;
    (void)offset;
    (void)length;
#endif
    return done;
}

bool OutputFile::put(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_of(file_), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            fail({put < 0 ? errno : ENOSPC});
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return !failed_;
}

bool OutputFile::sync() {
    if (!flush() || !file_.valid()) return false;
    if (::fsync(static_cast<int>(file_.get())) != 0) fail({errno});
    return !failed_;
}

bool OutputFile::commit_to(std::intptr_t finalFolder) {
    if (!file_.valid()) return false;
    flush();
    if (::close(static_cast<int>(file_.release())) != 0) fail({errno});
    const int folder = fd_of(folder_);
    if (!failed_ && ::renameat(folder, temporaryName_.c_str(), static_cast<int>(finalFolder),
                               finalName_.c_str()) != 0)
        fail({errno});
    if (failed_) ::unlinkat(folder, temporaryName_.c_str(), 0);
    untrack_unfinished(tracked_);
    return !failed_;
}

void OutputFile::discard() {
    if (!file_.valid()) return;
    file_ = NativeHandle();
    ::unlinkat(fd_of(folder_), temporaryName_.c_str(), 0);
    untrack_unfinished(tracked_);
}

std::optional<OutputFile> create_output_replacing(const Folder& folder, std::string_view finalName,
                                                  SystemError* error) {
    static const long pid = static_cast<long>(::getpid());
    const int dir = fd_of(folder.handle);
    // What the final name can't be is known before anything is written.
    if (finalName.empty() || finalName == "." || finalName == "..") {
        set_error(error, {EISDIR});
        return std::nullopt;
    }
    if (finalName.size() > kNameMax) {
        set_error(error, {ENAMETOOLONG});
        return std::nullopt;
    }
    SystemError why;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = platform_common::next_temporary_name(pid);
        // O_EXCL also fails on a link, which is never followed.
        const int fd =
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            why = {errno};
            if (errno == EEXIST) continue;
            break;
        }
        const int folderCopy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (folderCopy < 0) {
            why = {errno};
            ::close(fd);
            ::unlinkat(dir, name.c_str(), 0);
            break;
        }
        return OutputFile(NativeHandle(fd), NativeHandle(folderCopy), name, name_string(finalName));
    }
    set_error(error, why);
    return std::nullopt;
}

void remove_unfinished_output_on_interrupt() {
    handle_unless_ignored(SIGINT);
    handle_unless_ignored(SIGTERM);
    handle_unless_ignored(SIGHUP);
    handle_unless_ignored(SIGPIPE);
    std::signal(SIGXFSZ, SIG_IGN);
}

void keep_freed_memory_for_reuse() {
    keep_heap_memory();
}

unsigned usable_cpu_count() {
    const unsigned affine = affinity_cpu_count();
    if (affine > 0) return affine;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void prepare_console() {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// A terminal shows the bytes as its locale reads them, as the user's file names are.
bool write_to_console(std::FILE*, std::string_view) {
    return false;
}

std::optional<std::vector<FolderItem>> list_folder(const std::string& nativePath,
                                                   SystemError* error) {
    DIR* folder = ::opendir(nativePath.c_str());
    if (folder == nullptr) {
        set_error(error, {errno});
        return std::nullopt;
    }
    std::vector<FolderItem> items;
    while (const dirent* entry = ::readdir(folder)) {
        FolderItem item{entry->d_name, PathKind::other};
        if (platform_common::is_dot_or_dot_dot(item.name)) continue;
        // The folder's listing gives each item's kind on most file systems; the others are
        // asked, without following links.
        unsigned char type = entry->d_type;
        struct stat info;
        if (type == DT_UNKNOWN &&
            ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        if (type == DT_LNK) item.kind = PathKind::link;
        if (type == DT_DIR) item.kind = PathKind::directory;
        items.push_back(std::move(item));
    }
    ::closedir(folder);
    return items;
}

bool remove_name(const Folder& folder, std::string_view name, SystemError* error) {
    if (::unlinkat(fd_of(folder.handle), std::string(name).c_str(), 0) == 0) return true;
    set_error(error, {errno});
    return false;
}

bool remove_file(const std::string& nativePath, SystemError* error) {
    if (std::remove(nativePath.c_str()) == 0) return true;
    set_error(error, {errno});
    return false;
}

bool remove_empty_folder(const std::string& nativePath, SystemError* error) {
    if (::rmdir(nativePath.c_str()) == 0) return true;
    set_error(error, {errno});
    return false;
}

std::optional<NativeHandle> try_lock_file(const std::string& nativePath, bool& busy,
                                          SystemError* error) {
    busy = false;
    NativeHandle file(::open(nativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!file.valid()) {
        set_error(error, {errno});
        return std::nullopt;
    }
    while (::flock(fd_of(file), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        busy = errno == EWOULDBLOCK;
        set_error(error, {errno});
        return std::nullopt;
    }
    return file;
}

bool rename_keeping(const std::string& from, const std::string& to, SystemError* error) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        set_error(error, {errno});
        return false;
    }
#endif
    // A file system without an atomic rename that keeps: a second name, then the first goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        set_error(error, {errno});
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::optional<FileStamp> file_stamp(const std::string& nativePath, SystemError* error) {
    struct stat info {};
    if (::stat(nativePath.c_str(), &info) != 0) {
        set_error(error, {errno});
        return std::nullopt;
    }
    return FileStamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim), id_of(info)};
}

namespace {

bool sync_opened(const char* path, int flags, SystemError* error) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, {errno});
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) set_error(error, {errno});
    ::close(fd);
    return synced;
}

}  // namespace

bool sync_file(const std::string& nativePath, SystemError* error) {
    return sync_opened(nativePath.c_str(), O_RDONLY, error);
}

bool sync_folder_of(const std::string& nativePath, SystemError* error) {
    const auto slash = nativePath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : nativePath.substr(0, slash + 1);
    return sync_opened(folder.c_str(), O_RDONLY | O_DIRECTORY, error);
}

bool replace_file_durably(const std::string& from, const std::string& to, SystemError* error) {
    if (!sync_file(from, error) || !replace_file(from, to, error)) return false;
    sync_folder_of(to);  // the rename is made; a folder that can't be flushed doesn't undo it
    return true;
}

Exchange exchange_files(const std::string& a, const std::string& b, SystemError* error) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return Exchange::done;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        set_error(error, {errno});
        return Exchange::failed;
    }
#else
    (void)a;
    (void)b;
    (void)error;
#endif
    return Exchange::unsupported;
}

std::string absolute_path(const std::string& path) {
    if (path.empty() || path.starts_with('/')) return path;
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE || folder.size() > (1u << 20)) return path;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    if (path == ".") return folder;
    return folder + (folder.ends_with('/') ? "" : "/") + path;
}

bool console_is_own_window() {
    return false;
}

bool is_file_in_use(const SystemError&) {
    return false;
}

bool is_write_refused(const SystemError& error) {
    return !error.windowsCode && !error.plain &&
           (error.code == EACCES || error.code == EPERM || error.code == EROFS);
}

void set_exclusive_address(std::uintptr_t socket) {
    int on = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool open_in_browser(const std::string& target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's own messages would mix with the tool's lines.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    // xdg-open returns once the browser is started; its status is collected on the side.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

std::optional<std::string> write_private_file(std::string_view stem, std::string_view extension,
                                              std::string_view content) {
    std::string folder;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') {
            folder = value;
            break;
        }
    }
    if (folder.empty()) folder = "/tmp";
    std::string path = folder + "/" + std::string(stem) + "-XXXXXX" + std::string(extension);
    // mkstemps makes the file new (O_EXCL) with mode 0600.
    const int fd = mkstemps(path.data(), static_cast<int>(extension.size()));
    if (fd < 0) return std::nullopt;
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR) continue;
        written = count > 0;
        if (written) done += static_cast<std::size_t>(count);
    }
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

void wait_readable(std::span<const std::uintptr_t> sockets, std::span<std::uint8_t> readable,
                   int timeoutMs) {
    std::vector<pollfd> polled;
    for (const std::uintptr_t socket : sockets)
        polled.push_back({static_cast<int>(socket), POLLIN, 0});
    std::fill(readable.begin(), readable.end(), 0);
    if (::poll(polled.data(), polled.size(), timeoutMs) <= 0) return;
    for (std::size_t i = 0; i < polled.size(); ++i)
        readable[i] = polled[i].revents != 0;
}

bool wait_socket(std::uintptr_t socket, bool forWriting, int timeoutMs) {
    pollfd polled{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    int result = 0;
    do {
        result = ::poll(&polled, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

std::ptrdiff_t receive_some(std::uintptr_t socket, std::span<std::uint8_t> out) {
    ssize_t count = 0;
    do {
        count = ::recv(static_cast<int>(socket), out.data(), out.size(), 0);
    } while (count < 0 && errno == EINTR);
    return count;
}

std::ptrdiff_t send_some(std::uintptr_t socket, std::span<const std::uint8_t> bytes) {
    ssize_t count = 0;
    do {
        count = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    return count;
}

void close_connection(std::uintptr_t socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
    ::close(static_cast<int>(socket));
}

std::span<const int> hang_up_signals() {
    static constexpr int kSignals[] = {SIGHUP};
    return kSignals;
}

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    ok_ = state_->context != nullptr &&
          EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

void Sha256::update(ByteView bytes) {
    if (ok_) ok_ = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned size = 0;
    if (ok_) ok_ = EVP_DigestFinal_ex(state_->context, digest.data(), &size) == 1 && size == 32;
    return digest;
}

Sha256::~Sha256() = default;

}  // namespace mirevolt
