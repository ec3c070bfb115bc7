// u trusting the record of what x wrote against u comparing every file (--no-index): an archive
// made from the fuzzer's bytes is extracted, the record is dated so that it vouches for the
// files x wrote, and the tree is edited at random (content changed with size and time kept, time
// set back, a file replaced by another with the same bytes and time, a file touched, the record
// damaged at a byte or cut short). Both runs give the same lines, the same new archive and leave
// the same files.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commands/extract.hpp"
#include "commands/update.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/pak_inputs.hpp"
#include "fuzz/scratch_files.hpp"
#include "rebuild/tree_index.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirevolt;
using namespace mirevolt::fuzz;

ScratchFolder& scratch() {
    static ScratchFolder instance("mirevolt-fuzz-index-");
    return instance;
}

bool is_archive(const std::string& relative) {
    return relative == "a.pak" || relative == "a.pak.new" || relative == "with.pak";
}

// The tree's files (not the archives, not the record), by relative path.
std::vector<fs::path> tree_files() {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(".")) {
        const std::string relative = fs::relative(item.path(), ".").generic_string();
        if (item.is_regular_file() && !is_archive(relative) && relative != kTreeIndexName)
            files.push_back(item.path());
    }
    return files;
}

std::set<std::pair<std::string, Bytes>> tree_contents() {
    std::set<std::pair<std::string, Bytes>> contents;
    for (const fs::path& file : tree_files())
        contents.emplace(fs::relative(file, ".").generic_string(), read_bytes(file));
    return contents;
}

void edit_file(Input& in, const fs::path& file) {
    const auto time = fs::last_write_time(file);
    Bytes bytes = read_bytes(file);
    switch (in.byte() % 4) {
        case 0:  // content changed, size and time kept
            if (!bytes.empty()) bytes[in.byte() % bytes.size()] ^= 1 + in.byte() % 255;
            write_bytes(file, bytes);
            fs::last_write_time(file, time);
            break;
        case 1:  // time set back
            fs::last_write_time(file, time - std::chrono::seconds(1 + in.byte()));
            break;
        case 2: {  // replaced by another file with the same bytes and time
            const fs::path other = file.string() + ".swap";
            write_bytes(other, bytes);
            fs::last_write_time(other, time);
            fs::rename(other, file);
            break;
        }
        default:  // touched without change
            fs::last_write_time(file, fs::file_time_type::clock::now());
            break;
    }
}

void edit_record(Input& in) {
    const fs::path record(kTreeIndexName);
    if (!fs::exists(record)) return;
    const auto time = fs::last_write_time(record);
    Bytes bytes = read_bytes(record);
    if (bytes.empty()) return;
    const std::size_t at = (in.byte() * 256u + in.byte()) % bytes.size();
    if (in.byte() % 2 == 0)
        bytes[at] ^= 1 + in.byte() % 255;
    else
        bytes.resize(at);
    write_bytes(record, bytes);
    fs::last_write_time(record, time);
}

// The lines a run printed, in order, with where each went.
struct Run {
    std::vector<std::pair<int, std::string>> lines;
    std::optional<Bytes> archive;
};

Run update(bool noIndex) {
    Run run;
    Console console;
    console.capture = [&](const CapturedLine& line) {
        run.lines.emplace_back(static_cast<int>(line.stream), std::string(line.text));
    };
    Options options;
    options.noIndex = noIndex;
    update_pak("a.pak", {}, options, console);
    if (fs::exists("a.pak.new")) {
        run.archive = read_bytes("a.pak.new");
        fs::remove("a.pak.new");
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScratchFolder& s = scratch();
    Input in{data, size};
    const Bytes source = build_pak(plan_of(in));
    std::error_code ignored;
    fs::current_path(s.root);
    fs::remove_all(s.root / "t", ignored);
    fs::create_directory(s.root / "t");
    fs::current_path(s.root / "t");
    write_bytes("a.pak", source);
    Console quiet;
    quiet.capture = [](const CapturedLine&) {};
    extract_all("a.pak", {}, Options{}, quiet);
    // Dated after the files by more than any tick: the record vouches for every file x wrote.
    if (fs::exists(kTreeIndexName))
        fs::last_write_time(kTreeIndexName,
                            fs::file_time_type::clock::now() + std::chrono::seconds(5));
    // At least one edit; an input that ran out edits the first file's content, its size and
    // time kept.
    const std::size_t edits = 1 + in.byte() % 6;
    for (std::size_t i = 0; i < edits; ++i) {
        const std::vector<fs::path> files = tree_files();
        if (in.byte() % 5 == 4 || files.empty())
            edit_record(in);
        else
            edit_file(in, files[in.byte() % files.size()]);
    }
    const auto before = tree_contents();
    const Run trusting = update(false);
    const Run comparing = update(true);
    require(trusting.lines == comparing.lines, "the record changed u's lines");
    require(trusting.archive == comparing.archive, "the record changed u's archive");
    require(tree_contents() == before, "u changed a file of the tree");
    require(read_bytes("a.pak") == source, "u changed the source archive");
    return 0;
}
