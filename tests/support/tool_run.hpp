// Runs the mirevolt executable as a real process and captures what it prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/byte_io.hpp"

namespace mirevolt::test {

struct ToolResult {
    std::string output;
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
    std::optional<std::uint64_t> fileSize;      // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<std::uint64_t> addressSpace;  // RLIMIT_AS
    bool oneCpu = false;                        // the child may run on the first CPU only
};

// The executable under test: $MIREVOLT_EXE when set (run through $MIREVOLT_RUNNER, e.g.
// "wine", when that is set too), else the one built beside the tests.
// True when the executable under test is the Windows build (a ".exe", run through Wine).
bool testing_windows_build();

ToolResult run_tool(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                    const ToolLimits& limits = {});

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

// Every regular file below `root`, by its path relative to `root` with "/" separators.
std::vector<std::pair<std::string, Bytes>> snapshot_tree(const std::filesystem::path& root);

}  // namespace mirevolt::test
