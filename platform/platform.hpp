// The few calls to the operating system that the commands make: posix.cpp and windows.cpp each
// implement this for one system. Names are byte strings: on POSIX systems they reach the file
// system unchanged. On Windows a name's UTF-8 sequences are read as UTF-8 and its other bytes in
// the ANSI code page, and every name the system gives (the command line, a folder's items) is
// in the ANSI code page where that holds it exactly, else in UTF-8: every name the ANSI code
// page holds keeps its bytes, and none is replaced by a look-alike.
//
// Files below the working directory are made and opened relative to a handle of their folder,
// one component at a time, never through a link: a folder swapped for a link while the tool
// runs can't redirect a write or a read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace mirevolt {

// Why a call to the system failed, kept where it failed.
struct SystemError {
    // errno; on Windows a GetLastError() value for calls to the Windows API (`windowsCode`).
    int code = 0;
    bool windowsCode = false;
    // A reason of this tool's own where the system gave none, e.g. "not a regular file".
    const char* plain = nullptr;
    // On Windows the system's own code where `code` is an errno made from it, kept for the
    // decisions that need it (a file another program holds open).
    std::uint32_t systemCode = 0;
};

// The system's message for the error, e.g. "No space left on device".
std::string system_error_text(const SystemError& error);

// How the file system reads a path component. Windows drops the trailing dots and spaces of
// names and folds letter case, so there more spellings lead to one file.
enum class PathRules { posix, windows };
// The rules of the system the program runs on.
PathRules host_path_rules();

// An open file or folder: a file descriptor, or a Windows HANDLE. Closed when destroyed.
class NativeHandle {
  public:
    NativeHandle() = default;
    explicit NativeHandle(std::intptr_t value) : value_(value) {}
    NativeHandle(NativeHandle&& other) noexcept : value_(other.release()) {}
    NativeHandle& operator=(NativeHandle&& other) noexcept;
    ~NativeHandle();
    std::intptr_t get() const { return value_; }
    bool valid() const { return value_ != -1; }
    std::intptr_t release();

  private:
    std::intptr_t value_ = -1;
};

// Which file a handle names: its volume (device) and its index (inode, file ID) there.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

// A folder opened without following a link at its name.
struct Folder {
    NativeHandle handle;
};

// What a name in a folder is, without following a link. On Windows a symbolic link or a
// junction (a reparse point that stands for another name) is a link.
enum class PathKind { missing, directory, link, other };

// The working directory, which the entries' files lie below.
std::optional<Folder> open_working_folder(SystemError* error = nullptr);

// The folder that holds the last component of `path`, a path the user gave (links in it are
// followed), and that component's name.
struct ParentFolder {
    Folder folder;
    std::string name;
};
std::optional<ParentFolder> open_parent_folder(const std::string& path,
                                               SystemError* error = nullptr);

// One step down the tree: the folder `name` (a single component) in `parent`, made first when
// it is missing and `create` is set. A link there is never followed: `folder` stays empty and
// `found` says what is there.
struct FolderStep {
    std::optional<Folder> folder;
    PathKind found = PathKind::missing;
    SystemError error;  // why it could not be made or opened
};
FolderStep open_folder(const Folder& parent, std::string_view name, bool create);

// What `name` in `folder` is, and which file, without following a link; empty when missing.
struct NameInfo {
    PathKind kind = PathKind::missing;
    FileId id;
};
NameInfo name_info(const Folder& folder, std::string_view name);

// What the file system says of a regular file, to tell whether it changed since it was seen:
// its size, its modification and change times (nanoseconds since 1970), and its identity.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    FileId id;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file `name` in `folder` (never through a link), or of an opened file
// (file_stamp); nothing for anything else or when the system can't say.
std::optional<FileStamp> name_stamp(const Folder& folder, std::string_view name);

// Removes the file (or link: never what it points at) `name` in `folder`; false when it can't.
bool remove_name(const Folder& folder, std::string_view name, SystemError* error = nullptr);

// A regular file opened for reading, with its size and identity.
struct InputFile {
    NativeHandle handle;
    std::uint64_t size = 0;
    FileId id;
};
std::optional<FileStamp> file_stamp(const InputFile& file);

// Opens a regular file for binary reading. A FIFO, a device or a folder is not waited on but
// refused ("not a regular file"; "Is a directory"). `open_input` takes a path the user gave,
// `open_input_in` a name in a folder, and refuses a link there.
std::optional<InputFile> open_input(const std::string& path, SystemError* error = nullptr);
std::optional<InputFile> open_input_in(const Folder& folder, std::string_view name,
                                       SystemError* error = nullptr);
// Reads up to `out.size()` bytes at `pos`; gives the number of bytes read. Several threads may
// read one file at once: the read doesn't move a shared file position.
std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out);

// Reads a whole file. `tooLarge` is set, and nothing read, for files of 4 GiB or more.
enum class ReadResult { ok, cantOpen, tooLarge };
ReadResult read_whole_file(const InputFile& file, Bytes& out, SystemError* error = nullptr);

// A file being written under a temporary name in its folder. `commit` renames it over its final
// name there; until then, destroying it closes and removes it, so that an unfinished file is
// never left behind. On Windows it is marked for deletion on close until `commit`, so it goes
// away with a process that ends before then, even one that is killed.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(NativeHandle file, NativeHandle folder, std::string temporaryName,
               std::string finalName);
    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) noexcept;
    ~OutputFile();

    bool write(ByteView bytes);
    // Writes out what write gathered, so that a commit on another thread only closes and
    // renames; false when a write failed.
    bool flush();
    // Writes out what write gathered and puts the file's data on the disk (fsync,
    // FlushFileBuffers), for a file that must be whole after a power cut once committed.
    bool sync();
    // Copies up to `length` bytes of `from` at `offset` after what the file holds, by the
    // kernel where the system can (Linux's copy_file_range); how many it copied: fewer, or none,
    // where it can't or a call fails, and the caller writes the rest itself.
    std::uint64_t copy_by_system(const InputFile& from, std::uint64_t offset, std::uint64_t length);
    std::uint64_t position() const { return position_; }
    // The temporary name in the file's folder.
    const std::string& temporary_name() const { return temporaryName_; }
    // Renames the file over its final name, replacing a file (or link) there, never following
    // one; false (and the file removed) when any write or the rename failed.
    bool commit();
    // The same, into `folder` instead of the folder it was made in (on the same volume): a
    // worker writes the file while the folder it goes to may not be made yet.
    bool commit_in(const Folder& folder);
    // Closes and removes the file.
    void discard();
    // Why the first failed write or the rename failed.
    const SystemError& error() const { return error_; }

  private:
    bool commit_to(std::intptr_t folder);
    bool put(ByteView bytes);  // writes all of `bytes` to the file
    void fail(SystemError error);

    NativeHandle file_;
    NativeHandle folder_;
    std::string temporaryName_;
    std::string finalName_;
    Bytes buffer_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
    SystemError error_;
    int tracked_ = -1;  // where the interrupt handler knows the file, if it does
};

// Creates a file in `folder` under a new temporary name, never one that exists (so never
// through a link), whose `commit` renames it to `finalName` in the same folder.
std::optional<OutputFile> create_output_replacing(const Folder& folder, std::string_view finalName,
                                                  SystemError* error = nullptr);

// The temporary names of this tool, ".mirevolt.<process id>-<n>.part": short, so that a name
// or path the file system takes for a file's final name is never too long for it. True for
// any last path component "<name>.<digits>-<digits>.part" (".part" in any letter case), also
// the longer names that earlier releases gave: a file left by a run that was killed, never an
// entry's own file.
bool is_temporary_output_name(std::string_view path);

// An interrupt (Ctrl-C), termination, a closed terminal (SIGHUP) or a closed pipe on standard
// output (SIGPIPE) removes the output file being written, then ends the process as the signal
// would; a signal that was ignored when the process started stays ignored. SIGXFSZ is ignored,
// so that a write past the file size limit fails like one to a full disk.
void remove_unfinished_output_on_interrupt();

// Keeps memory that entry buffers free for the next entry instead of giving it back to the
// system, which would make every entry fault its pages in afresh.
void keep_freed_memory_for_reuse();

// How many processors this process may run on (its CPU affinity); at least 1.
unsigned usable_cpu_count();

// Paths the user gave rather than entries' files (the archive, the new archive, a folder given
// with --dir, mod folders, a backup): links on the way are followed, as the user named them.
// The path as the file system takes it: on POSIX systems every backslash becomes a slash.
std::string native_path(std::string_view builtPath);
// Opens the folder at `path`.
std::optional<Folder> open_folder_at(const std::string& path, SystemError* error = nullptr);
// What `path` names, without following a link at its end.
PathKind path_kind(const std::string& path);
ReadResult read_whole_file(const std::string& path, Bytes& out, SystemError* error = nullptr);
// A file as `create_output_replacing` makes it in the folder of `path`, renamed to its last
// component on `commit`.
std::optional<OutputFile> create_output_replacing(const std::string& path,
                                                  SystemError* error = nullptr);
// A new temporary name of this process, of the form is_temporary_output_name knows.
std::string new_temporary_name();
// Creates one folder.
bool make_directory(const std::string& path, SystemError* error = nullptr);
// Renames `from` to `to`, replacing a file of that name.
bool replace_file(const std::string& from, const std::string& to, SystemError* error = nullptr);

// The program's arguments after its name. On Windows they are read from the wide command line,
// so that a name outside the ANSI code page reaches the program as it was typed.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Writes `text` to `file` when it is a console window, as the user reads the names in it (on
// Windows through the console's wide-character calls); false, with nothing written, when the
// file is no console, and the caller writes the bytes as they are.
bool write_to_console(std::FILE* file, std::string_view text);

// Makes standard output and standard error pass bytes unchanged, so lines end in "\n" on every
// system (the Windows C runtime would write "\r\n" in its default text mode).
void prepare_console();

}  // namespace mirevolt
