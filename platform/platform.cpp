/*
 * Puts the file, process and console calls of Windows and POSIX behind one interface: each branch
 * of the #ifdef defines the same small helpers, and the functions after them are mostly written
 * once. Input passes through open_input, which takes size and identity from the open file, and
 * then read_at, which reads by position. Output passes through an OutputFile, which ends either in
 * commit, with a rename if it has a final path, or in discard, which removes it. A static path and
 * flag, shared with the signal handler, let an interrupt remove the output being written.
 */
#include "platform/platform.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "names/ascii_case.hpp"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace mirevolt {
namespace {

#ifdef _WIN32
using StatBuffer = struct _stat64;
int stat_file(std::FILE* file, StatBuffer* buffer) {
    return _fstat64(_fileno(file), buffer);
}
// One positioned read of at most 1 GiB; -1 on failure.
long long read_piece_at(std::FILE* file, std::uint64_t pos, std::uint8_t* out, std::size_t size) {
    // The position travels with the call instead of being sought beforehand, so reads through one
    // handle don't depend on each other's position. It is split into two halves: 0x180000000 gives
    // Offset 0x80000000 and OffsetHigh 1.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(pos);
    where.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD got = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (!ReadFile(handle, out, static_cast<DWORD>(size), &got, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}
unsigned affinity_cpu_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    // Each round clears the lowest set bit: 1011 becomes 1010, 1000 and then 0, three rounds for
    // three processors.
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}
int make_dir(const char* path) {
    return _mkdir(path);
}
// Call it right after the failing call, since a later system call may replace the code.
SystemError last_windows_error() {
    return {static_cast<int>(GetLastError()), true};
}
// Deletion on close makes the file go away when the process ends, also from the console
// handler's thread, where removing a file that is still open fails.
bool set_delete_on_close(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}
// A new file, opened for writing and marked for deletion on close; -1 when it can't be made,
// with `exists` set when the name is taken.
int open_exclusive(const char* path, SystemError& error, bool& exists) {
    // DELETE access is what set_delete_on_close needs on this handle, and CREATE_NEW makes the
    // call fail on a taken name instead of opening the file there.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_windows_error();
        exists = error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS;
        return -1;
    }
    set_delete_on_close(handle, true);
    // On success the descriptor owns the handle, and closing the descriptor closes both. Only on
    // failure must the handle be closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = {errno};
        CloseHandle(handle);
    }
    return fd;
}
// Takes back the mark that open_exclusive set. It has to run while the file is still open, because
// closing a marked file deletes it.
bool keep_on_close(std::FILE* file, SystemError& error) {
    if (set_delete_on_close(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), false))
        return true;
    error = last_windows_error();
    return false;
}
std::FILE* file_from_descriptor(int fd) {
    return _fdopen(fd, "wb");
}
void close_descriptor(int fd) {
    _close(fd);
}
int process_id() {
    return _getpid();
}
bool rename_replacing(const char* from, const char* to, SystemError& error) {
    // Without a flag that allows copying, a move to another volume fails, so the two names have to
    // be on the same one.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
    error = last_windows_error();
    return false;
}
PathKind path_kind_of(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Only reparse points that stand for another name (symbolic links, junctions) lead
        // elsewhere; others, such as those of cloud storage, are ordinary files and folders.
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(path, &data);
        // When the reparse tag can't be looked up, the answer is link, so the item isn't taken for
        // an ordinary file or folder.
        if (find == INVALID_HANDLE_VALUE) return PathKind::link;
        FindClose(find);
        if (IsReparseTagNameSurrogate(data.dwReserved0)) return PathKind::link;
    }
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::directory : PathKind::other;
}
std::string windows_message(int code) {
    char text[512];
    // No arguments are passed, so inserts such as %1 must be left as they are. On failure n is 0,
    // the message stays empty and the numeric text below is used.
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, n);
    // System messages end in a full stop and a line break; without them "Access is denied" can
    // stand inside a longer line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(code) : message;
}
void remove_in_handler(const char* path) {
    std::remove(path);
}
std::optional<FileId> id_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}
std::optional<FileId> id_of_file(std::FILE* file) {
    return id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}
std::optional<FileId> id_of_path(const char* path) {
    // Access 0 asks only for the file's attributes, and the full sharing flags let the open
    // succeed beside other users of the file. FILE_FLAG_BACKUP_SEMANTICS is required for opening a
    // folder.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto id = id_of_handle(handle);
    CloseHandle(handle);
    return id;
}
void set_binary_output() {
    // In text mode the C runtime would write each "\n" as "\r\n" and so change binary data sent to
    // these streams.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
#else
using StatBuffer = struct stat;
int stat_file(std::FILE* file, StatBuffer* buffer) {
    return ::fstat(fileno(file), buffer);
}
long long read_piece_at(std::FILE* file, std::uint64_t pos, std::uint8_t* out, std::size_t size) {
    ssize_t got;
    do {
        // pread leaves the stream's own position alone. A read interrupted by a signal before any
        // byte arrived is simply repeated.
        got = ::pread(fileno(file), out, size, static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    return got;
}
unsigned affinity_cpu_count() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors this process may run on, which can be fewer
    // than are online. If the call fails, for instance because the system's mask is larger than
    // cpu_set_t, the online count below is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}
int make_dir(const char* path) {
    return ::mkdir(path, 0777);
}
// A new file, opened for writing; -1 when it can't be made, with `exists` set when the name
// is taken. O_EXCL also fails on a link, which is never followed.
int open_exclusive(const char* path, SystemError& error, bool& exists) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = {errno};
        exists = errno == EEXIST;
    }
    return fd;
}
// Nothing to take back here: on POSIX an unfinished file is removed by name, not by a mark on its
// handle.
bool keep_on_close(std::FILE*, SystemError&) {
    return true;
}
std::FILE* file_from_descriptor(int fd) {
    return fdopen(fd, "wb");
}
void close_descriptor(int fd) {
    ::close(fd);
}
int process_id() {
    return static_cast<int>(::getpid());
}
bool rename_replacing(const char* from, const char* to, SystemError& error) {
    // POSIX rename replaces an existing target in one step, so the name leads to either the old
    // file or the new one.
    if (std::rename(from, to) == 0) return true;
    error = {errno};
    return false;
}
PathKind path_kind_of(const char* path) {
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder is reported as a link, and so is a
    // link that leads nowhere. Any failure, not just an absent name, counts as missing.
    if (::lstat(path, &info) != 0) return PathKind::missing;
    if (S_ISLNK(info.st_mode)) return PathKind::link;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::other;
}
std::string windows_message(int code) {
    return "Windows error " + std::to_string(code);
}
// unlink, unlike remove, may be called in a signal handler.
void remove_in_handler(const char* path) {
    ::unlink(path);
}
std::optional<FileId> id_of_file(std::FILE* file) {
    struct stat info {};
    if (::fstat(fileno(file), &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
std::optional<FileId> id_of_path(const char* path) {
    struct stat info {};
    // stat follows links, so a link and the file it leads to give the same identity.
    if (::stat(path, &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
void set_binary_output() {}
#endif

// The file being written, removed if the process is interrupted before it is finished. Only
// one output file is open at a time.
char unfinishedPath[4096];
// This is the type that the language allows a signal handler to share with the code it interrupts.
volatile std::sig_atomic_t hasUnfinished = 0;

void track_unfinished(const std::string& path) {
    // The flag is lowered before the path changes and raised only once the whole path is in place,
    // so a signal in between removes nothing rather than a file under a half-written name.
    hasUnfinished = 0;
    // The terminator needs a byte too, so 4,095 characters is the longest path that fits. A longer
    // one stays untracked, and the handler leaves that file alone.
    if (path.size() >= sizeof unfinishedPath) return;
    std::memcpy(unfinishedPath, path.c_str(), path.size() + 1);
    hasUnfinished = 1;
}

void untrack_unfinished() {
    hasUnfinished = 0;
}

void remove_unfinished_and_reraise(int signal) {
    if (hasUnfinished) remove_in_handler(unfinishedPath);
    // With the default action restored, raising the signal again ends the process by that signal,
    // which is what its parent then sees.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Installs the handler, unless the signal was ignored when the process started (as nohup
// does with SIGHUP, or a shell with SIGINT for a background job).
void handle_unless_ignored(int signal) {
    // signal returns the previous handler, so the earlier setting is learned by replacing it and
    // put back if it was to ignore.
    if (std::signal(signal, remove_unfinished_and_reraise) == SIG_IGN) std::signal(signal, SIG_IGN);
}

bool is_directory(const StatBuffer& buffer) {
    return (buffer.st_mode & S_IFMT) == S_IFDIR;
}
bool is_regular(const StatBuffer& buffer) {
    return (buffer.st_mode & S_IFMT) == S_IFREG;
}

void set_error(SystemError* out, SystemError error) {
    if (out) *out = error;
}

constexpr const char* kNotRegular = "not a regular file";

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Makes a file named after the prefix, such as "out.pak.812-0.part". With the final path as
// prefix, the file lies in the target's folder, as the later rename needs.
std::optional<OutputFile> create_temporary(const std::string& nativePrefix, std::string finalPath,
                                           SystemError* error) {
    static std::atomic<unsigned> counter{0};
    SystemError why;
    for (int attempt = 0; attempt < 100; ++attempt) {
        static const int pid = process_id();
        const std::string path =
            nativePrefix + "." + std::to_string(pid) + "-" + std::to_string(counter++) + ".part";
        bool exists = false;
        const int fd = open_exclusive(path.c_str(), why, exists);
        if (fd < 0) {
            // Only a taken name is worth another attempt, with the next number; other failures
            // would most likely repeat. After 100 taken names the caller gets the last error.
            if (exists) continue;
            break;
        }
        FileHandle handle(file_from_descriptor(fd));
        if (!handle) {
            why = {errno};
            // No stream owns the descriptor yet, so it is closed by hand, and before the removal,
            // since Windows doesn't remove a file that is open like this.
            close_descriptor(fd);
            std::remove(path.c_str());
            break;
        }
        return OutputFile(std::move(handle), path, true, std::move(finalPath));
    }
    set_error(error, why);
    return std::nullopt;
}

}  // namespace

PathRules host_path_rules() {
#ifdef _WIN32
    return PathRules::windows;
#else
    return PathRules::posix;
#endif
}

std::string native_path(std::string_view builtPath) {
    std::string path(builtPath);
#ifndef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

std::string system_error_text(const SystemError& error) {
    // The order matters: a fixed text wins over any code, and the flag decides which system's
    // numbering applies. Code 0 is caught before strerror, which would describe it as success.
    if (error.plain) return error.plain;
    if (error.windowsCode) return windows_message(error.code);
    if (error.code == 0) return "unknown error";
    return std::strerror(error.code);
}

std::optional<InputFile> open_input(const std::string& nativePath, SystemError* error) {
    FileHandle handle(std::fopen(nativePath.c_str(), "rb"));
    if (!handle) {
        set_error(error, {errno});
        return std::nullopt;
    }
    StatBuffer info{};
    // Asking the open file rather than its name means that size, type and identity all belong to
    // the file that will be read, even if the name is given to another meanwhile.
    if (stat_file(handle.get(), &info) != 0) {
        set_error(error, {errno});
        return std::nullopt;
    }
    // On POSIX, fopen can open a folder for reading, so success above doesn't prove that there is
    // a file to read.
    if (!is_regular(info)) {
        set_error(error,
                  is_directory(info) ? SystemError{EISDIR} : SystemError{0, false, kNotRegular});
        return std::nullopt;
    }
    const auto id = id_of_file(handle.get());
    if (!id) {
        set_error(error, {errno});
        return std::nullopt;
    }
    return InputFile{std::move(handle), static_cast<std::uint64_t>(info.st_size), *id};
}

bool is_same_file(const std::string& nativePath, const FileId& id) {
    // A name that can't be resolved yields an empty optional, which equals no identity, so the
    // answer is false.
    return id_of_path(nativePath.c_str()) == id;
}

std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out) {
    // Windows takes the size of a read as 32 bits, and Linux caps one read just below 2 GiB. A
    // span of 2.5 GiB is therefore asked for as 1, 1 and 0.5 GiB.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t piece = std::min(out.size() - done, kMaxPiece);
        const long long got =
            read_piece_at(file.handle.get(), pos + done, out.data() + done, piece);
        // Both the end of the file and a failure stop the loop, and the caller sees only a count
        // below out.size(). A short but positive read goes on from where it stopped.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

unsigned usable_cpu_count() {
    return std::max(affinity_cpu_count(), 1u);
}

ReadResult read_whole_file(const std::string& nativePath, Bytes& out, SystemError* error,
                           const std::function<void(std::uint64_t size)>& sized) {
    auto file = open_input(nativePath, error);
    if (!file) return ReadResult::cantOpen;
    if (file->size > 0xFFFFFFFFull) {
        set_error(error, {0, false, "a file of 4 GiB or more, more than an entry can hold"});
        return ReadResult::tooLarge;
    }
    // The caller hears the size before the buffer is allocated, and only for a file that passed
    // the limit.
    if (sized) sized(file->size);
    out.resize(static_cast<std::size_t>(file->size));
    // read_at gives no reason for a short count. With errno cleared first, a value left afterwards
    // is the read's failure, and 0 means that the file ended early.
    errno = 0;
    if (read_at(*file, 0, out) != out.size()) {
        set_error(error, errno != 0 ? SystemError{errno}
                                    : SystemError{0, false, "the file shrank while it was read"});
        return ReadResult::cantOpen;
    }
    // A file that grew while it was read would be cut; one more byte tells.
    std::uint8_t extra;
    if (read_at(*file, out.size(), {&extra, 1}) != 0) {
        set_error(error, {0, false, "the file grew while it was read"});
        return ReadResult::cantOpen;
    }
    return ReadResult::ok;
}

void remove_unfinished_output_on_interrupt() {
    handle_unless_ignored(SIGINT);
    handle_unless_ignored(SIGTERM);
#ifndef _WIN32
    handle_unless_ignored(SIGHUP);
    handle_unless_ignored(SIGPIPE);
    // With this signal ignored, a write beyond the file size limit fails with EFBIG, which
    // OutputFile can record, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
    // glibc maps blocks above 128 KiB (a threshold that it only slowly raises) and unmaps
    // them on free, and trims the heap top beyond 128 KiB. Entries of up to 32 MiB now stay
    // on the heap, and up to 64 MiB of free heap is kept.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Every thread allocates from the one arena: a worker's own arena would reserve 64 MiB of
    // address space, so that under a memory limit a run on more cores could fail entries that
    // one core packs. The workers' allocations are few and large.
    mallopt(M_ARENA_MAX, 1);
#endif
}

OutputFile::OutputFile(FileHandle handle, std::string nativePath, bool temporary,
                       std::string finalPath)
    : handle_(std::move(handle)),
      path_(std::move(nativePath)),
      finalPath_(std::move(finalPath)),
      temporary_(temporary) {
    // The member is used because nativePath has been moved from by now.
    track_unfinished(path_);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // discard needs the old handle_ and path_, so it runs before they are overwritten.
        discard();
        handle_ = std::move(other.handle_);
        path_ = std::move(other.path_);
        finalPath_ = std::move(other.finalPath_);
        temporary_ = other.temporary_;
        position_ = other.position_;
        failed_ = other.failed_;
        error_ = other.error_;
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::fail(SystemError error) {
    // Only the first error is kept, since later ones are often just its consequences.
    if (!failed_) error_ = error;
    failed_ = true;
}

bool OutputFile::write(ByteView bytes) {
    if (failed_ || !handle_) return false;
    // Success may mean only that the bytes are in the stream's buffer; a full disk can first show
    // in commit. Empty input is skipped because its pointer may be null.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), handle_.get()) != bytes.size())
        fail({errno});
    position_ += bytes.size();
    return !failed_;
}

// The order is fixed: flush, lift the deletion mark, close, rename. The mark is lifted only if
// nothing failed so far, and the rename waits for the close because Windows refuses to move a file
// opened without delete sharing.
bool OutputFile::commit() {
    if (!handle_) return false;
    if (std::fflush(handle_.get()) != 0) fail({errno});
    SystemError why;
    if (!failed_ && temporary_ && !keep_on_close(handle_.get(), why)) fail(why);
    // release empties handle_, so the destructor's discard finds nothing to do and the stream
    // isn't closed twice. The result counts, as closing can still report a failed write.
    if (std::fclose(handle_.release()) != 0) fail({errno});
    if (!failed_ && !finalPath_.empty() &&
        !rename_replacing(path_.c_str(), finalPath_.c_str(), why))
        fail(why);
    if (failed_) std::remove(path_.c_str());
    // Tracking ends only after the rename or removal, so an interrupt before that still finds the
    // path.
    untrack_unfinished();
    return !failed_;
}

void OutputFile::discard() {
    // After a commit or an earlier discard there is no handle, and the file must be left alone: it
    // may be the finished output.
    if (!handle_) return;
    handle_.reset();
    std::remove(path_.c_str());
    untrack_unfinished();
}

std::optional<OutputFile> create_output(const std::string& nativePath, SystemError* error) {
    // This form writes directly under the final name: an existing file is emptied at once, and a
    // discard removes it.
    FileHandle handle(std::fopen(nativePath.c_str(), "wb"));
    if (!handle) {
        set_error(error, {errno});
        return std::nullopt;
    }
    return OutputFile(std::move(handle), nativePath);
}

std::optional<OutputFile> create_unique_output(const std::string& nativePrefix,
                                               SystemError* error) {
    // With an empty final path, commit skips the rename and the file keeps its numbered name.
    return create_temporary(nativePrefix, {}, error);
}

std::optional<OutputFile> create_output_replacing(const std::string& finalPath,
                                                  SystemError* error) {
    // The path serves as both prefix and target: "out.pak" is written as "out.pak.812-0.part", and
    // the old "out.pak" stays untouched until commit renames over it.
    return create_temporary(finalPath, finalPath, error);
}

bool is_temporary_output_name(std::string_view path) {
    constexpr std::string_view kSuffix = ".part";
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() < kSuffix.size() ||
        !equals_ignoring_ascii_case(name.substr(name.size() - kSuffix.size()), kSuffix))
        return false;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos) return false;
    // In "out.pak.812-0.part" the last dot of the stem leaves "812-0", two runs of digits. A name
    // like "song.part" fails earlier, as its stem has no dot.
    const std::string_view number = stem.substr(dot + 1);
    const auto dash = number.find('-');
    return dash != std::string_view::npos && is_digits(number.substr(0, dash)) &&
           is_digits(number.substr(dash + 1));
}

bool replace_file(const std::string& from, const std::string& to, SystemError* error) {
    SystemError why;
    if (rename_replacing(from.c_str(), to.c_str(), why)) return true;
    set_error(error, why);
    return false;
}

PathKind path_kind(const std::string& nativePath) {
    return path_kind_of(nativePath.c_str());
}

bool make_directory(const std::string& nativePath, SystemError* error) {
    // A folder that already exists makes this fail with EEXIST, so callers that accept one have to
    // check for it.
    if (make_dir(nativePath.c_str()) == 0) return true;
    set_error(error, {errno});
    return false;
}

void prepare_console() {
    set_binary_output();
}

}  // namespace mirevolt
