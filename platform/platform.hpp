// The few calls to the file system that the commands make, with every difference between
// POSIX systems and Windows kept in platform.cpp. Paths are byte strings, never converted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/byte_io.hpp"

namespace mirevolt {

// The path as the file system takes it: on POSIX systems every backslash becomes a slash,
// on Windows the path stays as built (both separate components there).
std::string native_path(std::string_view builtPath);

// Why a call to the file system failed, kept where it failed.
struct SystemError {
    // errno; on Windows a GetLastError() value for calls to the Windows API (`windowsCode`).
    int code = 0;
    bool windowsCode = false;
    // A reason of this tool's own where the system gave none, e.g. "not a regular file".
    const char* plain = nullptr;
};

// The system's message for the error, e.g. "No space left on device".
std::string system_error_text(const SystemError& error);

// How the file system reads a path component. Windows drops the trailing dots and spaces of
// components, so there more names than ".." can reach the parent directory.
enum class PathRules { posix, windows };
// The rules of the system the program runs on.
PathRules host_path_rules();

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Which file a path or handle names: its volume and its index on that volume.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

// A regular file opened for reading, with its size.
struct InputFile {
    FileHandle handle;
    std::uint64_t size = 0;
    FileId id;
};

// Whether `nativePath` names an existing file that is `id`.
bool is_same_file(const std::string& nativePath, const FileId& id);

// Opens an existing regular file (not a directory) for binary reading. `error`, when given,
// tells why not.
std::optional<InputFile> open_input(const std::string& nativePath, SystemError* error = nullptr);
// Reads up to `out.size()` bytes at `pos`; gives the number of bytes read. Several threads may
// read one file at once: the read doesn't move a shared file position.
std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out);

// Reads a whole regular file. `tooLarge` is set, and nothing read, for files of 4 GiB or more.
enum class ReadResult { ok, cantOpen, tooLarge };
// `sized`, when given, learns the file's size once it is open, before its bytes are read.
ReadResult read_whole_file(const std::string& nativePath, Bytes& out, SystemError* error = nullptr,
                           const std::function<void(std::uint64_t size)>& sized = {});

// A file being written. Until `commit` succeeds, destroying it closes and removes the file,
// so an unfinished file is never left behind.
class OutputFile {
  public:
    OutputFile() = default;
    // A `temporary` file was made by create_unique_output (on Windows it is marked for
    // deletion on close until `commit`); `finalPath`, when not empty, is the name that `commit`
    // renames it to.
    OutputFile(FileHandle handle, std::string nativePath, bool temporary = false,
               std::string finalPath = {});
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) noexcept;
    ~OutputFile();

    bool write(ByteView bytes);
    std::uint64_t position() const { return position_; }
    // The file being written: a temporary name for files that replace another on commit.
    const std::string& path() const { return path_; }
    // Flushes and closes, then renames the file over its final name when it has one; false
    // (and the file removed) when any write, the flush, the close or the rename failed.
    bool commit();
    // Closes and removes the file.
    void discard();
    // Why the first failed write, flush, close or rename failed.
    const SystemError& error() const { return error_; }

  private:
    void fail(SystemError error);

    FileHandle handle_;
    std::string path_;
    std::string finalPath_;
    bool temporary_ = false;
    std::uint64_t position_ = 0;
    bool failed_ = false;
    SystemError error_;
};

// An interrupt (Ctrl-C), termination, a closed terminal (SIGHUP) or a closed pipe on standard
// output (SIGPIPE) removes the output file being written, then ends the process as the signal
// would; a signal that was ignored when the process started stays ignored. SIGXFSZ is ignored,
// so that a write past the file size limit fails like one to a full disk.
void remove_unfinished_output_on_interrupt();

// Keeps memory that entry buffers free for the next entry instead of giving it back to the
// system, which would make every entry fault its pages in afresh.
void keep_freed_memory_for_reuse();

// Creates or truncates a file for binary writing.
std::optional<OutputFile> create_output(const std::string& nativePath,
                                        SystemError* error = nullptr);
// Creates a new file named "<prefix>.<process id>-<n>.part", never one that exists (so never
// through a link). On Windows it is marked for deletion on close until `commit`, so that it
// goes away with a process that ends before then, even one that is killed.
std::optional<OutputFile> create_unique_output(const std::string& nativePrefix,
                                               SystemError* error = nullptr);
// Creates a file as `create_unique_output` does beside `finalPath`, whose `commit` renames it
// over `finalPath`: the file under the final name is replaced only by a complete one, and a
// link there is replaced, never followed.
std::optional<OutputFile> create_output_replacing(const std::string& finalPath,
                                                  SystemError* error = nullptr);
// Whether the path's last component has the form of the temporary names above,
// "<name>.<digits>-<digits>.part" (".part" in any letter case): a file left by a run that was
// killed, never an entry's own file.
bool is_temporary_output_name(std::string_view path);
// Renames `from` to `to`, replacing a file of that name.
bool replace_file(const std::string& from, const std::string& to, SystemError* error = nullptr);

// What a path names, without following a link at its end. On Windows a symbolic link or
// junction (a reparse point that stands for another name) is a link.
enum class PathKind { missing, directory, link, other };
PathKind path_kind(const std::string& nativePath);
// Creates one directory.
bool make_directory(const std::string& nativePath, SystemError* error = nullptr);

// How many processors this process may run on (its CPU affinity); at least 1.
unsigned usable_cpu_count();

// Makes standard output and standard error pass bytes unchanged, so lines end in "\n" on every
// system (the Windows C runtime would write "\r\n" in its default text mode).
void prepare_console();

}  // namespace mirevolt
