// The few calls to the file system that the commands make, with every difference between
// POSIX systems and Windows kept in platform.cpp. Paths are byte strings, never converted.
#pragma once

#include <cstdint>
#include <cstdio>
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

// Opens an existing regular file (not a directory) for binary reading.
std::optional<InputFile> open_input(const std::string& nativePath);
// Reads up to `out.size()` bytes at `pos`; gives the number of bytes read. Several threads may
// read one file at once: the read doesn't move a shared file position.
std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out);

// Reads a whole regular file. `tooLarge` is set, and nothing read, for files of 4 GiB or more.
enum class ReadResult { ok, cantOpen, tooLarge };
ReadResult read_whole_file(const std::string& nativePath, Bytes& out);

// A file being written. Until `commit_output` succeeds, destroying it closes and removes the
// file, so an unfinished file is never left behind.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(FileHandle handle, std::string nativePath);
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) noexcept;
    ~OutputFile();

    bool write(ByteView bytes);
    std::uint64_t position() const { return position_; }
    const std::string& path() const { return path_; }
    // Flushes and closes; false (and the file removed) when any write failed.
    bool commit();
    // Closes and removes the file.
    void discard();

  private:
    FileHandle handle_;
    std::string path_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// An interrupt (Ctrl-C) or termination removes the output file that is being written.
void remove_unfinished_output_on_interrupt();

// Keeps memory that entry buffers free for the next entry instead of giving it back to the
// system, which would make every entry fault its pages in afresh.
void keep_freed_memory_for_reuse();

// Creates or truncates a file for binary writing.
std::optional<OutputFile> create_output(const std::string& nativePath);
// Creates a new file with a unique name that begins with `prefix`, never one that exists.
std::optional<OutputFile> create_unique_output(const std::string& nativePrefix);
// Renames `from` to `to`, replacing a file of that name.
bool replace_file(const std::string& from, const std::string& to);

// Creates one directory; true when it exists as a directory afterwards.
bool ensure_directory(const std::string& nativePath);

// How many processors this process may run on (its CPU affinity); at least 1.
unsigned usable_cpu_count();

// Makes standard output pass bytes unchanged, so lines end in "\n" on every system (the
// Windows C runtime would write "\r\n" in its default text mode).
void prepare_console();

}  // namespace mirevolt
