/*
 * Implements the file, signal, processor and console calls on two sets of helpers with the same
 * names, one for Win32 and one for POSIX, so that the public functions are written mostly once.
 * Reading starts with open_input, whose handle then serves read_at at explicit positions. Writing
 * starts with create_output or create_unique_output, goes on with write and must end in commit,
 * because an OutputFile destroyed before that deletes its file. The path of the output being
 * written is also kept in a static buffer, where the SIGINT and SIGTERM handler finds it.
 */
#include "commands/platform.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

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
int stat_path(const char* path, StatBuffer* buffer) {
    return _stat64(path, buffer);
}
int stat_file(std::FILE* file, StatBuffer* buffer) {
    return _fstat64(_fileno(file), buffer);
}
// One positioned read of at most 1 GiB; -1 on failure.
long long read_piece_at(std::FILE* file, std::uint64_t pos, std::uint8_t* out, std::size_t size) {
    // The offset travels with the call, split into two halves: position 5 GiB is 0x140000000, so
    // Offset gets 0x40000000 and OffsetHigh gets 1.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(pos);
    where.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD got = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    // Reading at or past the end fails here with ERROR_HANDLE_EOF, which becomes 0 so that it
    // looks as it does with pread.
    if (!ReadFile(handle, out, static_cast<DWORD>(size), &got, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}
unsigned affinity_cpu_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    // Each step clears the lowest set bit, so the loop runs once per processor: 1011 becomes 1010,
    // 1000, then 0, which counts 3.
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}
int make_dir(const char* path) {
    return _mkdir(path);
}
int open_exclusive(const char* path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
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
bool rename_replacing(const char* from, const char* to) {
    // The C runtime's rename on Windows fails when the target exists, hence this call with its
    // replace flag. It does not move files between volumes, and neither does rename on POSIX, so
    // both paths must lie on one volume.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
std::optional<FileId> id_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    return FileId{info.dwVolumeSerialNumber,
                  std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}
std::optional<FileId> id_of_file(std::FILE* file) {
    return id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}
std::optional<FileId> id_of_path(const char* path) {
    // Access 0 asks only for metadata, and full sharing lets the open succeed beside other users
    // of the file. Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto id = id_of_handle(handle);
    CloseHandle(handle);
    return id;
}
void set_binary_stdout() {
    _setmode(_fileno(stdout), _O_BINARY);
}
#else
using StatBuffer = struct stat;
int stat_path(const char* path, StatBuffer* buffer) {
    return ::stat(path, buffer);
}
int stat_file(std::FILE* file, StatBuffer* buffer) {
    return ::fstat(fileno(file), buffer);
}
long long read_piece_at(std::FILE* file, std::uint64_t pos, std::uint8_t* out, std::size_t size) {
    ssize_t got;
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // repeated.
    do {
        got = ::pread(fileno(file), out, size, static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    return got;
}
unsigned affinity_cpu_count() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may use, which can be fewer than are online. If the call
    // fails, or on other systems, the online count below is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}
int make_dir(const char* path) {
    return ::mkdir(path, 0777);
}
int open_exclusive(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
bool rename_replacing(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}
std::optional<FileId> id_of_file(std::FILE* file) {
    struct stat info {};
    if (::fstat(fileno(file), &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
std::optional<FileId> id_of_path(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
void set_binary_stdout() {}
#endif

// The file being written, removed if the process is interrupted before it is finished. Only
// one output file is open at a time.
char unfinishedPath[4096];
volatile std::sig_atomic_t hasUnfinished = 0;

void track_unfinished(const std::string& path) {
    // The flag goes down before the path is replaced and up again after it, so that the handler
    // does not act on a half-copied name. A path that does not fit with its ending NUL, 4096 bytes
    // or more, is left untracked.
    hasUnfinished = 0;
    if (path.size() >= sizeof unfinishedPath) return;
    std::memcpy(unfinishedPath, path.c_str(), path.size() + 1);
    hasUnfinished = 1;
}

void untrack_unfinished() {
    hasUnfinished = 0;
}

void remove_unfinished_and_reraise(int signal) {
    if (hasUnfinished) std::remove(unfinishedPath);
    // With the default action restored, raising the signal again ends the process as the signal
    // would have without this handler.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool is_directory(const StatBuffer& buffer) {
    return (buffer.st_mode & S_IFMT) == S_IFDIR;
}
bool is_regular(const StatBuffer& buffer) {
    return (buffer.st_mode & S_IFMT) == S_IFREG;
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

std::optional<InputFile> open_input(const std::string& nativePath) {
    FileHandle handle(std::fopen(nativePath.c_str(), "rb"));
    if (!handle) return std::nullopt;
    StatBuffer info{};
    // Type, size and identity all come from the open handle, not from the path, so they describe
    // the same file even if the path is renamed or replaced meanwhile. The type check matters on
    // POSIX, where fopen can open a directory for reading.
    if (stat_file(handle.get(), &info) != 0 || !is_regular(info)) return std::nullopt;
    const auto id = id_of_file(handle.get());
    if (!id) return std::nullopt;
    return InputFile{std::move(handle), static_cast<std::uint64_t>(info.st_size), *id};
}

bool is_same_file(const std::string& nativePath, const FileId& id) {
    // A path that can't be looked up gives an empty optional, which compares unequal to every id,
    // so the answer is false.
    return id_of_path(nativePath.c_str()) == id;
}

std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out) {
    // ReadFile takes a 32-bit size, so large reads are split: 2.5 GiB goes as pieces of 1, 1 and
    // 0.5 GiB. End of file and a read error both end the loop, and the caller sees either as a
    // count smaller than it asked for.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t piece = std::min(out.size() - done, kMaxPiece);
        const long long got =
            read_piece_at(file.handle.get(), pos + done, out.data() + done, piece);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

unsigned usable_cpu_count() {
    // A Windows affinity mask of zero would count no processors; callers still get 1.
    return std::max(affinity_cpu_count(), 1u);
}

ReadResult read_whole_file(const std::string& nativePath, Bytes& out) {
    auto file = open_input(nativePath);
    if (!file) return ReadResult::cantOpen;
    if (file->size > 0xFFFFFFFFull) return ReadResult::tooLarge;
    out.resize(static_cast<std::size_t>(file->size));
    // Fewer bytes than the size taken at opening means that the file shrank or a read failed.
    // `out` has been resized by then, so its content counts only when the result is ok.
    if (read_at(*file, 0, out) != out.size()) return ReadResult::cantOpen;
    // A file that grew while it was read would be cut; one more byte tells.
    std::uint8_t extra;
    if (read_at(*file, out.size(), {&extra, 1}) != 0) return ReadResult::cantOpen;
    return ReadResult::ok;
}

void remove_unfinished_output_on_interrupt() {
    std::signal(SIGINT, remove_unfinished_and_reraise);
    std::signal(SIGTERM, remove_unfinished_and_reraise);
}

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
    // glibc maps blocks above 128 KiB (a threshold that it only slowly raises) and unmaps
    // them on free, and trims the heap top beyond 128 KiB. Entries of up to 32 MiB now stay
    // on the heap, and up to 64 MiB of free heap is kept.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Setting these thresholds also turns off glibc's own adjusting of them, so the values stay
    // fixed for the rest of the run.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

OutputFile::OutputFile(FileHandle handle, std::string nativePath)
    : handle_(std::move(handle)), path_(std::move(nativePath)) {
    track_unfinished(path_);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without this check, assigning an object to itself would delete its own file. Otherwise any
    // unfinished file held here is removed before the other one is taken over.
    if (this != &other) {
        discard();
        handle_ = std::move(other.handle_);
        path_ = std::move(other.path_);
        position_ = other.position_;
        failed_ = other.failed_;
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::write(ByteView bytes) {
    // One failed write makes all later ones fail as well, and commit then refuses the file. A
    // caller may therefore skip checking each write and rely on commit.
    if (failed_ || !handle_) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), handle_.get()) != bytes.size())
        failed_ = true;
    position_ += bytes.size();
    return !failed_;
}

bool OutputFile::commit() {
    if (!handle_) return false;
    const bool flushed = std::fflush(handle_.get()) == 0;
    // Buffered bytes may reach the disk only at the flush or the close, so both results count.
    // Releasing the handle keeps its deleter from closing it a second time and leaves it null, so
    // the destructor does not remove the committed file.
    const bool closed = std::fclose(handle_.release()) == 0;
    const bool ok = !failed_ && flushed && closed;
    if (!ok) std::remove(path_.c_str());
    untrack_unfinished();
    return ok;
}

void OutputFile::discard() {
    // A null handle means default-constructed, moved from, committed or already discarded, with
    // nothing left to remove.
    if (!handle_) return;
    // Closing comes first because Windows does not remove a file that is still open this way.
    handle_.reset();
    std::remove(path_.c_str());
    untrack_unfinished();
}

std::optional<OutputFile> create_output(const std::string& nativePath) {
    FileHandle handle(std::fopen(nativePath.c_str(), "wb"));
    if (!handle) return std::nullopt;
    return OutputFile(std::move(handle), nativePath);
}

std::optional<OutputFile> create_unique_output(const std::string& nativePrefix) {
    // The counter is shared by all calls, so threads of one process get different names: prefix
    // "a" in process 1234 gives "a.1234-0.part", then "a.1234-1.part". A leftover file of the same
    // name makes the exclusive open fail with EEXIST and the next number is tried; any other error
    // ends the search.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = nativePrefix + "." + std::to_string(process_id()) + "-" +
                                 std::to_string(counter++) + ".part";
        const int fd = open_exclusive(path.c_str());
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        FileHandle handle(file_from_descriptor(fd));
        if (!handle) {
            // No FILE owns the descriptor yet, so it has to be closed by hand, and the empty file
            // just created is removed.
            close_descriptor(fd);
            std::remove(path.c_str());
            return std::nullopt;
        }
        return OutputFile(std::move(handle), path);
    }
    return std::nullopt;
}

bool replace_file(const std::string& from, const std::string& to) {
    return rename_replacing(from.c_str(), to.c_str());
}

bool ensure_directory(const std::string& nativePath) {
    // The result is judged by the check below: an existing directory gives true, a regular file of
    // that name gives false. Only the last component is created, so the parent must already exist.
    make_dir(nativePath.c_str());  // fails harmlessly when it exists already
    StatBuffer info{};
    return stat_path(nativePath.c_str(), &info) == 0 && is_directory(info);
}

void prepare_console() {
    set_binary_stdout();
}

}  // namespace mirevolt
