// u with the record of what x wrote gives exactly what u --no-index gives, whatever happened to
// the tree and the record since x wrote them; a record that vouches is trusted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rebuild/tree_index.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

const fs::path kSettings = "data/config/settings.ini";

// The sample extracted into `dir`, with the record's own time moved a minute on, so that every
// file x wrote is older than the record by far more than any tick.
void extract_sample(const fs::path& dir) {
    write_file(dir / "a.pak", build_pak(pakwriter::sample_plan()));
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir).exitCode, 0);
    const fs::path record = dir / kTreeIndexName;
    ASSERT_TRUE(fs::exists(record));
    fs::last_write_time(record, fs::last_write_time(record) + std::chrono::minutes(1));
}

struct Packed {
    ToolResult result;
    Bytes archive;
};

Packed pack(const fs::path& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"u"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"a.pak", "-o", "out.pak"});
    Packed packed{run_tool(args, dir), {}};
    if (fs::exists(dir / "out.pak")) packed.archive = read_file(dir / "out.pak");
    fs::remove(dir / "out.pak");
    return packed;
}

void expect_same_as_without_record(const fs::path& dir, const std::string& what) {
    const Packed with = pack(dir, {});
    const Packed without = pack(dir, {"--no-index"});
    EXPECT_EQ(with.result.output, without.result.output) << what;
    EXPECT_EQ(with.result.errors, without.result.errors) << what;
    EXPECT_EQ(with.result.exitCode, without.result.exitCode) << what;
    EXPECT_EQ(with.archive, without.archive) << what;
}

// Bytes of the same length as `bytes`, each one changed.
Bytes other_bytes(Bytes bytes) {
    for (auto& byte : bytes)
        byte ^= 0x20;
    return bytes;
}

TEST(UpdateIndex, EveryEditGivesWhatTheFullComparisonGives) {
    using Edit = std::function<void(const fs::path& dir)>;
    const auto keep_time = [](const fs::path& file, const Edit& edit) {
        const auto time = fs::last_write_time(file);
        edit(file);
        fs::last_write_time(file, time);
    };
    const std::vector<std::pair<std::string, Edit>> edits = {
        {"untouched", [](const fs::path&) {}},
        {"content changed, size and time kept",
         [&](const fs::path& dir) {
             keep_time(dir / kSettings, [](const fs::path& file) {
                 write_file(file, other_bytes(read_file(file)));
             });
         }},
        {"time set back",
         [](const fs::path& dir) {
             fs::last_write_time(dir / kSettings,
                                 fs::last_write_time(dir / kSettings) - std::chrono::hours(1));
         }},
        {"swapped for another file of the same size and time",
         [](const fs::path& dir) {
             const fs::path file = dir / kSettings;
             const fs::path other = dir / "other.tmp";
             write_file(other, other_bytes(read_file(file)));
             fs::last_write_time(other, fs::last_write_time(file));
             fs::rename(other, file);
         }},
        {"touched without change",
         [](const fs::path& dir) {
             fs::last_write_time(dir / kSettings, fs::file_time_type::clock::now());
         }},
        {"record deleted", [](const fs::path& dir) { fs::remove(dir / kTreeIndexName); }},
        {"record cut short",
         [](const fs::path& dir) {
             const Bytes record = read_file(dir / kTreeIndexName);
             write_file(dir / kTreeIndexName, Bytes(record.begin(), record.end() - 5));
         }},
        {"archive touched",
         [](const fs::path& dir) {
             fs::last_write_time(dir / "a.pak",
                                 fs::last_write_time(dir / "a.pak") - std::chrono::hours(1));
         }},
    };
    for (const auto& [what, edit] : edits) {
        TempDir dir;
        extract_sample(dir.path());
        edit(dir.path());
        expect_same_as_without_record(dir.path(), what);
    }
}

// The record damaged at each byte (every few bytes in the slower sanitized builds).
TEST(UpdateIndex, ADamagedRecordGivesWhatTheFullComparisonGives) {
    TempDir dir;
    extract_sample(dir.path());
    write_file(dir.path() / kSettings, to_bytes("edited"));
    const Packed without = pack(dir.path(), {"--no-index"});
    const fs::path record = dir.path() / kTreeIndexName;
    const Bytes original = read_file(record);
    const auto time = fs::last_write_time(record);
    const std::size_t step = kSanitizedBuild || testing_windows_build() ? 17 : 3;
    for (std::size_t i = 0; i < original.size(); i += step) {
        Bytes damaged = original;
        damaged[i] ^= 0x11;
        write_file(record, damaged);
        fs::last_write_time(record, time);
        const Packed with = pack(dir.path(), {});
        EXPECT_EQ(with.result.output, without.result.output) << i;
        EXPECT_EQ(with.archive, without.archive) << i;
    }
}

// A file x wrote and the record vouches for is not read: a record forged to vouch for an edited
// file keeps the entry's old bytes, which --no-index shows to be an edit. (This is how the
// record saves the work; the forgery is the test's, with the stamp the system gives now.)
TEST(UpdateIndex, AFileTheRecordVouchesForIsTakenWithoutReadingIt) {
    if (testing_windows_build()) GTEST_SKIP() << "the test stamps files with POSIX's stat";
    TempDir dir;
    extract_sample(dir.path());
    const fs::path file = dir.path() / kSettings;
    const auto time = fs::last_write_time(file);
    write_file(file, other_bytes(read_file(file)));
    fs::last_write_time(file, time);
    const fs::path record = dir.path() / kTreeIndexName;
    const Bytes recorded = read_file(record);
    auto index = parse_tree_index(
        std::string_view(reinterpret_cast<const char*>(recorded.data()), recorded.size()));
    ASSERT_TRUE(index);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    bool forged = false;
    for (IndexedFile& indexed : index->files) {
        if (indexed.path != ".\\data\\config\\settings.ini") continue;
        indexed.stamp.changed =
            std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
        forged = true;
    }
    ASSERT_TRUE(forged);
    const auto recordTime = fs::last_write_time(record);
    write_file(record, to_bytes(format_tree_index(*index)));
    fs::last_write_time(record, recordTime);

    const Packed with = pack(dir.path(), {});
    const Packed without = pack(dir.path(), {"--no-index"});
    EXPECT_EQ(with.result.output, without.result.output);
    EXPECT_EQ(with.archive, build_pak(pakwriter::sample_plan()));
    EXPECT_NE(without.archive, with.archive);
}

// x writes the record after its files: one written within the record's tick (here, every file
// of a run that takes less than a tick) is compared, and an edit made in that tick is packed.
TEST(UpdateIndex, AnEditWithinTheTickOfTheWriteIsPacked) {
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(pakwriter::sample_plan()));
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    const fs::path file = dir.path() / kSettings;
    const auto time = fs::last_write_time(file);
    write_file(file, other_bytes(read_file(file)));
    fs::last_write_time(file, time);
    const Packed with = pack(dir.path(), {});
    const Packed without = pack(dir.path(), {"--no-index"});
    EXPECT_EQ(with.archive, without.archive);
    EXPECT_NE(with.archive, build_pak(pakwriter::sample_plan()));
}

// A tree copied elsewhere with its times (cp -a) holds other files: each one is compared.
TEST(UpdateIndex, ACopiedTreeIsCompared) {
    TempDir dir;
    extract_sample(dir.path() / "first");
    fs::copy(dir.path() / "first", dir.path() / "copy", fs::copy_options::recursive);
    for (const auto& item : fs::recursive_directory_iterator(dir.path() / "first"))
        fs::last_write_time(dir.path() / "copy" / fs::relative(item.path(), dir.path() / "first"),
                            fs::last_write_time(item.path()));
    write_file(dir.path() / "copy" / kSettings,
               other_bytes(read_file(dir.path() / "copy" / kSettings)));
    expect_same_as_without_record(dir.path() / "copy", "copied");
}

std::optional<TreeIndex> read_record(const fs::path& dir) {
    const Bytes bytes = read_file(dir / kTreeIndexName);
    return parse_tree_index(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// u writes the record again for what it found: the files it compared and found untouched (here
// every file, their times set back an hour, so that their stamps moved) come back into it, and
// the edited one leaves it.
TEST(UpdateIndex, UWritesTheRecordAgainForWhatItFound) {
    TempDir dir;
    extract_sample(dir.path());
    const auto before = read_record(dir.path());
    ASSERT_TRUE(before);
    for (const auto& item : fs::recursive_directory_iterator(dir.path()))
        if (item.is_regular_file() && item.path().filename() != kTreeIndexName &&
            item.path().filename() != "a.pak")
            fs::last_write_time(item.path(), item.last_write_time() - std::chrono::hours(1));
    write_file(dir.path() / kSettings, to_bytes("edited"));
    fs::last_write_time(dir.path() / kSettings,
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    const Packed first = pack(dir.path(), {});
    const auto after = read_record(dir.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->archive, before->archive);
    std::vector<std::string> paths;
    for (const IndexedFile& file : after->files)
        paths.push_back(file.path);
    std::vector<std::string> expected;
    for (const IndexedFile& file : before->files)
        if (file.path != ".\\data\\config\\settings.ini") expected.push_back(file.path);
    EXPECT_EQ(paths, expected);
    // Each with the stamp the file has now, not the one x recorded.
    for (const IndexedFile& file : after->files)
        for (const IndexedFile& old : before->files)
            if (old.path == file.path) {
                EXPECT_NE(file.stamp, old.stamp) << file.path;
            }
    expect_same_as_without_record(dir.path(), "packed again");
    EXPECT_EQ(pack(dir.path(), {}).archive, first.archive);
}

// The record is no file of the tree: never noted as a file that belongs to no entry.
TEST(UpdateIndex, TheRecordIsNoFileOfTheTree) {
    TempDir dir;
    extract_sample(dir.path());
    const Packed packed = pack(dir.path(), {"-v"});
    EXPECT_EQ(packed.result.errors.find(std::string(kTreeIndexName)), std::string::npos)
        << packed.result.errors;
    EXPECT_EQ(packed.archive, build_pak(pakwriter::sample_plan()));
}

}  // namespace
}  // namespace mirevolt::test
