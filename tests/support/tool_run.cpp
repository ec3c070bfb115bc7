#include "tests/support/tool_run.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#ifndef MIREVOLT_EXE
#error "MIREVOLT_EXE must name the executable under test"
#endif

namespace mirevolt::test {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> command_line(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (const char* runner = std::getenv("MIREVOLT_RUNNER"); runner && *runner)
        argv.emplace_back(runner);
    const char* exe = std::getenv("MIREVOLT_EXE");
    argv.emplace_back(exe && *exe ? exe : MIREVOLT_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const fs::path& workDir,
                             const ToolLimits& limits, int outFd) {
    dup2(outFd, STDOUT_FILENO);
    close(outFd);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    if (limits.fileSize) {
        signal(SIGXFSZ, SIG_IGN);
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

}  // namespace

bool testing_windows_build() {
    const char* exe = std::getenv("MIREVOLT_EXE");
    return exe && std::string_view(exe).ends_with(".exe");
}

ToolResult run_tool(const std::vector<std::string>& args, const fs::path& workDir,
                    const ToolLimits& limits) {
    const auto argv = command_line(args);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(pipeFds[0]);
        exec_child(argv, workDir, limits, pipeFds[1]);
    }
    close(pipeFds[1]);
    ToolResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "mirevolt-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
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
        if (!item.is_regular_file()) continue;
        files.emplace_back(fs::relative(item.path(), root).generic_string(),
                           read_file(item.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace mirevolt::test
