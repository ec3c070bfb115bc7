// Runs the mirevolt executable as a real process and captures what it prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_io.hpp"

namespace mirevolt::test {

struct ToolResult {
    std::string output;
    std::string errors;  // standard error: reasons and notes for people
    int exitCode = -1;
};

// Built with AddressSanitizer or ThreadSanitizer, which reserve terabytes of address space and
// make every start of the tool slower: tests leave out address-space limits and sweep more
// coarsely.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizedBuild =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizedBuild = false;
#endif

struct ToolLimits {
    // RLIMIT_FSIZE. SIGXFSZ keeps its default action, which would kill the tool: the tool
    // ignores it itself, so that such a write fails like one to a full disk.
    std::optional<std::uint64_t> fileSize;
    std::optional<std::uint64_t> addressSpace;  // RLIMIT_AS
    bool oneCpu = false;                        // the child may run on the first CPU only
};

// The executable under test: $MIREVOLT_EXE when set (run through $MIREVOLT_RUNNER, e.g.
// "wine", when that is set too), else the one built beside the tests.
// True when the executable under test is the Windows build (a ".exe", run through Wine).
bool testing_windows_build();

// An absolute path as the tool under test writes it: under Wine the root is drive Z: and the
// separators are backslashes.
inline std::string path_as_tool_writes(const std::filesystem::path& path) {
    if (!testing_windows_build()) return path.string();
    std::string text = "Z:" + path.generic_string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}
// The path of the executable under test.
std::string tool_executable();

ToolResult run_tool(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                    const ToolLimits& limits = {});

// A run of the tool that a test steers: its standard output is a pipe that the test reads at
// its own pace, so the tool waits in a write once the pipe is full, with its output file open.
struct RunningTool {
    int pid = -1;
    int output = -1;  // the read end of the tool's standard output; -1 once closed
    int errors = -1;  // the read end of its standard error, or -1 where it is discarded
};

// Starts the tool with the default action for SIGINT, SIGTERM, SIGHUP and SIGPIPE, or with
// SIGHUP ignored when `ignoreHangup` (as nohup does). Its standard error is discarded, so that
// only standard output can make it wait.
RunningTool start_tool(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                       bool ignoreHangup = false);
// Under Wine, a Windows program of the tests ($MIREVOLT_HOLD_OPEN, hold_open.exe) that holds
// `file` (relative to `workDir`) open as a running game holds its archive, or with `lock`
// locked as another apply holds its lock; it has done so once this returns. Empty where there
// is no such program (tests of the native build). Killed and waited for when destroyed.
class HeldFile {
  public:
    HeldFile(const std::string& file, const std::filesystem::path& workDir, bool lock = false);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return held_; }

  private:
    RunningTool holder_;
    bool held_ = false;
};
bool can_hold_files_open();

// The next line of output, without its newline; empty at the end of the output.
std::string read_line(RunningTool& tool);
// Closes the read end of the output: the tool's next write meets a closed pipe.
void close_output(RunningTool& tool);
// Reads whatever output is left (and standard error, where it is captured), then waits for the
// tool: its exit status, or 128 + the number of the signal that ended it.
ToolResult finish_tool(RunningTool& tool);

// Runs a command that must write nothing (l, t) on `archive` in a folder that holds only it,
// and checks that the folder holds only the unchanged archive afterwards.
ToolResult run_read_only(const std::string& command, const Bytes& archive,
                         std::vector<std::string> names = {});

// A fresh directory below the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, ByteView bytes);

// Every regular file below `root`, by its path relative to `root` with "/" separators; the record
// of what x wrote, at the root, is no file of the tree.
std::vector<std::pair<std::string, Bytes>> snapshot_tree(const std::filesystem::path& root);

}  // namespace mirevolt::test
