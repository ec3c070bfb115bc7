/*
 * Runs the tool under test as a child process and turns its end into a ToolResult. start_process
 * builds the command line, forks and hands back the read ends of the pipes; finish_tool drains
 * them and reaps the child; run_tool joins the two and tries again when the runner failed. A test
 * that steers a run calls start_tool, then reads or closes the output as it likes, and calls
 * finish_tool last, since the child is waited for nowhere else. The remaining helpers make
 * temporary folders and read, write and list the files in them.
 */
#include "tests/support/tool_run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include "rebuild/tree_index.hpp"

#ifndef MIREVOLT_EXE
#error "MIREVOLT_EXE must name the executable under test"
#endif

namespace mirevolt::test {
namespace fs = std::filesystem;
namespace {

// With MIREVOLT_RUNNER set to "wine" and the arguments t and a.pak, this gives wine, the
// executable, t, a.pak. A variable that is set but empty counts as unset. `program` replaces the
// executable but still goes through the runner.
std::vector<std::string> command_line(const std::vector<std::string>& args,
                                      const char* program = nullptr) {
    std::vector<std::string> argv;
    if (const char* runner = std::getenv("MIREVOLT_RUNNER"); runner && *runner)
        argv.emplace_back(runner);
    const char* exe = std::getenv("MIREVOLT_EXE");
    argv.emplace_back(program ? program : exe && *exe ? exe : MIREVOLT_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

std::string tool_executable() {
    const char* exe = std::getenv("MIREVOLT_EXE");
    return exe && *exe ? exe : MIREVOLT_EXE;
}

namespace {

// Runs in the forked child and ends in execvp or _exit, which skips the exit handlers and stdio
// buffers copied from the test process. The parent sees a failed step as an exit code: 126 for the
// folder, 125 for the CPU, 127 for the exec.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const fs::path& workDir,
                             const ToolLimits& limits, int outFd, int errFd, bool ignoreHangup) {
    // The copies made by dup2 lack the close-on-exec flag, so they survive execvp while the
    // original pipe ends close.
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // Whatever the test runner does with these signals, the tool starts with their defaults.
    // The tool ignores SIGXFSZ itself; a sanitizer's runtime may write past a file size
    // limit before the tool's main starts, so there the child starts with it ignored.
    signal(SIGXFSZ, kSanitizedBuild ? SIG_IGN : SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across exec, so the choice made here reaches the tool.
    signal(SIGHUP, ignoreHangup ? SIG_IGN : SIG_DFL);
    if (limits.fileSize) {
        // Soft and hard limit are equal, so an unprivileged tool can't raise its own limit again.
        rlimit limit{*limits.fileSize, *limits.fileSize};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.addressSpace) {
        rlimit limit{*limits.addressSpace, *limits.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (limits.oneCpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
    }
    std::vector<char*> raw;
    for (const auto& arg : argv)
        raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
}

// A pipe whose ends are closed in the tool when it starts; the child's copies become its
// standard streams.
std::pair<int, int> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    return {fds[0], fds[1]};
}

RunningTool start_process(const std::vector<std::string>& args, const fs::path& workDir,
                          const ToolLimits& limits, bool ignoreHangup, bool captureErrors,
                          const char* program = nullptr) {
    const auto argv = command_line(args, program);
    const auto [outRead, outWrite] = make_pipe();
    // Without capture the read end is -1, which read_both takes as already closed.
    const auto [errRead, errWrite] =
        captureErrors ? make_pipe() : std::pair{-1, open("/dev/null", O_WRONLY | O_CLOEXEC)};
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) exec_child(argv, workDir, limits, outWrite, errWrite, ignoreHangup);
    // The parent must drop its copies of the write ends: while one is open, the read ends never
    // reach end of file, even after the tool has exited.
    close(outWrite);
    close(errWrite);
    return {pid, outRead, errRead};
}

// Reads both pipes until each ends, whichever the tool writes to, so that neither fills up.
void read_both(RunningTool& tool, ToolResult& result) {
    char buffer[4096];
    while (tool.output >= 0 || tool.errors >= 0) {
        // poll skips a negative descriptor and reports no events for it, so a pipe that has ended
        // can keep its place in the array.
        pollfd fds[2] = {{tool.output, POLLIN, 0}, {tool.errors, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? tool.output : tool.errors;
            // A hang-up is reported although only POLLIN was asked for; the read below then
            // returns 0 and the pipe is closed.
            if (fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.output : result.errors).append(buffer, n);
            } else {
                close(fd);
                // `fd` refers to the field in `tool`, so this both ends the loop and keeps
                // close_output from closing the descriptor twice.
                fd = -1;
            }
        }
    }
}

}  // namespace

bool testing_windows_build() {
    const char* exe = std::getenv("MIREVOLT_EXE");
    return exe && std::string_view(exe).ends_with(".exe");
}

RunningTool start_tool(const std::vector<std::string>& args, const fs::path& workDir,
                       bool ignoreHangup) {
    return start_process(args, workDir, {}, ignoreHangup, false);
}

static const char* hold_open_program() {
    const char* program = std::getenv("MIREVOLT_HOLD_OPEN");
    return testing_windows_build() && program && *program ? program : nullptr;
}

bool can_hold_files_open() {
    return hold_open_program() != nullptr;
}

HeldFile::HeldFile(const std::string& file, const fs::path& workDir, bool lock) {
    const char* program = hold_open_program();
    // `holder_` keeps its pid of -1 here, which tells the destructor that there is nothing to
    // kill.
    if (!program) return;
    std::vector<std::string> args = {file};
    if (lock) args.emplace_back("lock");
    holder_ = start_process(args, workDir, {}, false, false, program);
    // Blocks until the program reports or exits. If it exits without a report, the pipe ends, the
    // line is empty and `held_` is false.
    held_ = read_line(holder_).starts_with("held");  // "held\r" from the C runtime's text mode
}

HeldFile::~HeldFile() {
    if (holder_.pid < 0) return;
    // The program sleeps for ever once it holds the file, so finish_tool would never return
    // without this.
    kill(holder_.pid, SIGKILL);
    finish_tool(holder_);
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe; the next
// read_line or finish_tool finds it there.
std::string read_line(RunningTool& tool) {
    std::string line;
    char c;
    while (tool.output >= 0 && read(tool.output, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

void close_output(RunningTool& tool) {
    if (tool.output >= 0) close(tool.output);
    tool.output = -1;
}

ToolResult finish_tool(RunningTool& tool) {
    ToolResult result;
    // Draining comes before waitpid: a tool blocked on a full pipe would never exit.
    read_both(tool, result);
    int status = 0;
    waitpid(tool.pid, &status, 0);
    // A tool ended by SIGKILL, signal 9, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

// Whether the runner (Wine) failed to start the tool at all, as it now and then does on a busy
// machine: a failure with no line of the tool, only the runner's own ("wine: ..."). A crash
// of the tool ("Unhandled page fault") is not such a failure.
bool runner_failed_to_start(const ToolResult& result) {
    const char* runner = std::getenv("MIREVOLT_RUNNER");
    if (!runner || !*runner || result.exitCode == 0 || !result.output.empty() ||
        result.errors.find("Unhandled") != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start < result.errors.size()) {
        // The minimum turns npos into the text's length, so a last line without a newline is
        // checked too; `start` then passes the end and the loop stops.
        const std::size_t end = std::min(result.errors.find('\n', start), result.errors.size());
        const std::string_view line(result.errors.data() + start, end - start);
        if (!line.empty() && !line.starts_with("wine") && !line.starts_with("preloader"))
            return false;
        start = end + 1;
    }
    // A failed run that printed nothing on either stream also gets here and counts as a failed
    // start.
    return true;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& args, const fs::path& workDir,
                    const ToolLimits& limits) {
    for (int attempt = 1;; ++attempt) {
        RunningTool tool = start_process(args, workDir, limits, false, true);
        ToolResult result = finish_tool(tool);
        // The third result is returned whatever it is, so a runner that keeps failing shows up in
        // the test.
        if (attempt == 3 || !runner_failed_to_start(result)) return result;
        std::string said = result.errors;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
            said.pop_back();
        std::fprintf(stderr, "The runner failed to start the tool (exit %d: %s); again\n",
                     result.exitCode, said.c_str());
    }
}

ToolResult run_read_only(const std::string& command, const Bytes& archive,
                         std::vector<std::string> names) {
    TempDir dir;
    write_file(dir.path() / "a.pak", archive);
    // Command t with the name x becomes t, a.pak, x.
    names.insert(names.begin(), {command, "a.pak"});
    const auto result = run_tool(names, dir.path());
    const auto tree = snapshot_tree(dir.path());
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.at(0).first, "a.pak");
    EXPECT_EQ(tree.at(0).second, archive);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "mirevolt-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs the string's own buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have made the folder read-only, and its entries could not be removed then. Errors
    // are dropped because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, ByteView bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("can't write " + path.string());
}

std::vector<std::pair<std::string, Bytes>> snapshot_tree(const fs::path& root) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Only the record directly at the root is left out; a file of that name deeper down is
        // listed.
        if (!item.is_regular_file() || item.path() == root / kTreeIndexName) continue;
        files.emplace_back(fs::relative(item.path(), root).generic_string(),
                           read_file(item.path()));
    }
    // Directory iteration has no fixed order; sorting lets two snapshots be compared directly.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace mirevolt::test
