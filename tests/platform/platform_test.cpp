#include "platform/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_copy.hpp"
#include "platform/folders.hpp"

namespace mirevolt {
namespace {

namespace fs = std::filesystem;

class Platform : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("mirevolt-platform-" + std::to_string(getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const char* name) const { return (root_ / name).string(); }
    void put(const char* name, const std::string& text) const {
        std::ofstream(root_ / name, std::ios::binary) << text;
    }
    std::string get(const char* name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t files() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
    }

    fs::path root_;
};

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// An output whose every write fails for a full disk, where the system has /dev/full.
std::optional<OutputFile> dev_full_output() {
    if (!fs::exists("/dev/full")) return std::nullopt;
    auto dev = open_parent_folder("/dev/full");
    const int fd = ::open("/dev/full", O_WRONLY);
    if (!dev || fd < 0) return std::nullopt;
    return OutputFile(NativeHandle(fd),
                      NativeHandle(::dup(static_cast<int>(dev->folder.handle.get()))), "unused",
                      "unused");
}

Folder open_root(const fs::path& root) {
    auto parent = open_parent_folder((root / "x").string());
    EXPECT_TRUE(parent);
    return std::move(parent->folder);
}

TEST_F(Platform, ReplacingOutputAppearsUnderItsFinalNameOnlyWhenCommitted) {
    const Folder folder = open_root(root_);
    put("a.txt", "old");
    auto file = create_output_replacing(folder, "a.txt");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->temporary_name().starts_with(".mirevolt."));
    EXPECT_TRUE(is_temporary_output_name(file->temporary_name()));
    ASSERT_TRUE(file->write(bytes_of("new content")));
    EXPECT_EQ(get("a.txt"), "old");  // the old file stays until the new one is complete
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(get("a.txt"), "new content");
    EXPECT_EQ(files(), 1u);

    // Discarded, or never committed: the old file stays and no temporary file is left.
    create_output_replacing(folder, "a.txt")->write(bytes_of("lost"));
    auto discarded = create_output_replacing(folder, "a.txt");
    discarded->write(bytes_of("lost too"));
    discarded->discard();
    EXPECT_EQ(get("a.txt"), "new content");
    EXPECT_EQ(files(), 1u);
}

// Files written at once beside each other (as x's workers write them) and each committed into
// another folder; one left uncommitted goes away.
TEST_F(Platform, OutputsWrittenTogetherAreCommittedIntoOtherFolders) {
    const Folder folder = open_root(root_);
    fs::create_directories(root_ / "sub");
    auto sub = open_folder(folder, "sub", false);
    ASSERT_TRUE(sub.folder);
    put("sub/b.txt", "old");
    auto a = create_output_replacing(folder, "a.txt");
    auto b = create_output_replacing(folder, "b.txt");
    auto c = create_output_replacing(folder, "c.txt");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->write(bytes_of("a")) && b->write(bytes_of("b")) && c->write(bytes_of("c")));
    EXPECT_EQ(files(), 4u);  // three temporary files beside "sub"
    ASSERT_TRUE(b->commit_in(*sub.folder));
    ASSERT_TRUE(a->commit_in(*sub.folder));
    c.reset();
    EXPECT_EQ(get("sub/a.txt"), "a");
    EXPECT_EQ(get("sub/b.txt"), "b");
    EXPECT_EQ(files(), 1u);
}

// The temporary name is short: a final name of 255 bytes, the longest a file system takes,
// is still written.
TEST_F(Platform, LongestNameIsWritten) {
    const Folder folder = open_root(root_);
    const std::string name(255, 'n');
    auto file = create_output_replacing(folder, name);
    ASSERT_TRUE(file && file->write(bytes_of("x")) && file->commit());
    EXPECT_EQ(get(name.c_str()), "x");
}

TEST_F(Platform, ReplacingOutputReplacesALinkAndLeavesItsTargetAlone) {
    const Folder folder = open_root(root_);
    put("victim.txt", "keep");
    fs::create_symlink(root_ / "victim.txt", root_ / "link.txt");
    fs::create_directory(root_ / "dir");
    fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
    for (const char* name : {"link.txt", "dirlink"}) {
        auto file = create_output_replacing(folder, name);
        ASSERT_TRUE(file && file->write(bytes_of("extracted")) && file->commit()) << name;
        EXPECT_EQ(name_info(folder, name).kind, PathKind::other) << name;
        EXPECT_EQ(get(name), "extracted") << name;
    }
    EXPECT_EQ(get("victim.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(root_ / "dir"));
}

TEST_F(Platform, FailuresKeepTheSystemsReason) {
    const Folder folder = open_root(root_);
    fs::create_directories(root_ / "full/inside");
    put("file", "x");
    SystemError error;
    EXPECT_FALSE(open_input(path("missing.txt"), &error));
    EXPECT_EQ(system_error_text(error), "No such file or directory");
    EXPECT_FALSE(open_input(path("full"), &error));
    EXPECT_EQ(system_error_text(error), "Is a directory");
    EXPECT_FALSE(open_input(path("file/x"), &error));
    EXPECT_EQ(system_error_text(error), "Not a directory");
    const FolderStep step = open_folder(folder, "file", true);
    EXPECT_FALSE(step.folder);
    EXPECT_EQ(step.found, PathKind::other);

    // The rename over a folder that isn't empty fails; the temporary file goes.
    auto blocked = create_output_replacing(folder, "full");
    ASSERT_TRUE(blocked);
    EXPECT_FALSE(blocked->commit());
    EXPECT_EQ(system_error_text(blocked->error()), "Is a directory");
    EXPECT_EQ(files(), 2u);

    // A write to /dev/full fails however it is made; the commit that follows too.
    if (auto full = dev_full_output()) {
        full->write(Bytes(100 << 10, 1));
        EXPECT_FALSE(full->commit());
        EXPECT_EQ(system_error_text(full->error()), "No space left on device");
    }
    EXPECT_EQ(system_error_text({.plain = "not a regular file"}), "not a regular file");
}

// The copy loop gives the range's bytes exactly, in order with what was written before and
// after it, whether the kernel copies (a large range into a file) or the loop does; a digest
// sees the same bytes; a range past the end and a full disk are told apart.
TEST_F(Platform, CopyRangeGivesExactlyTheRangesBytes) {
    const Folder folder = open_root(root_);
    std::string content(300 << 10, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    put("source", content);
    const auto source = open_input(path("source"));
    ASSERT_TRUE(source);
    auto out = create_output_replacing(folder, "copy");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write(bytes_of("head")));
    EXPECT_EQ(copy_range(*source, 1000, 200 << 10, {.file = &*out}), CopyStatus::ok);
    EXPECT_EQ(copy_range(*source, 7, 10, {.file = &*out}), CopyStatus::ok);
    Bytes gathered;
    const auto gather = [&](ByteView bytes) {
        gathered.insert(gathered.end(), bytes.begin(), bytes.end());
        return true;
    };
    EXPECT_EQ(copy_range(*source, 5, 3 << 20 >> 1, {.write = gather}), CopyStatus::readFailed);
    gathered.clear();
    EXPECT_EQ(copy_range(*source, 99, 100 << 10, {.write = gather}), CopyStatus::ok);
    ASSERT_TRUE(out->write(bytes_of("tail")));
    EXPECT_EQ(out->position(), 8u + (200 << 10) + 10);
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(get("copy"),
              "head" + content.substr(1000, 200 << 10) + content.substr(7, 10) + "tail");
    EXPECT_EQ(gathered, bytes_of(std::string_view(content).substr(99, 100 << 10)));

    Sha256 read;
    Sha256 expected;
    EXPECT_EQ(copy_range(*source, 0, source->size, {.digest = &read}), CopyStatus::ok);
    expected.update(bytes_of(content));
    EXPECT_EQ(read.finish(), expected.finish());

    if (auto full = dev_full_output()) {
        EXPECT_EQ(copy_range(*source, 0, source->size, {.file = &*full}), CopyStatus::writeFailed);
        EXPECT_EQ(system_error_text(full->error()), "No space left on device");
    }
}

// A FIFO, a device and a folder are refused without waiting, whether given as a path or met
// in a folder; a link in a folder is never read through.
TEST_F(Platform, OnlyRegularFilesAreOpened) {
    const Folder folder = open_root(root_);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    put("file", "x");
    fs::create_symlink(root_ / "file", root_ / "link");
    SystemError error;
    EXPECT_FALSE(open_input(path("fifo"), &error));
    EXPECT_EQ(system_error_text(error), "not a regular file");
    EXPECT_FALSE(open_input_in(folder, "fifo", &error));
    EXPECT_EQ(system_error_text(error), "not a regular file");
    EXPECT_FALSE(open_input("/dev/null", &error));
    EXPECT_EQ(system_error_text(error), "not a regular file");
    EXPECT_FALSE(open_input_in(folder, "link", &error));
    EXPECT_EQ(system_error_text(error), "it is a link: nothing is read through links");
    EXPECT_TRUE(open_input(path("link")));  // a path the user gives may hold links
    const auto file = open_input_in(folder, "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->id, name_info(folder, "file").id);
    EXPECT_EQ(file->size, 1u);
}

TEST_F(Platform, NameInfoDoesNotFollowLinks) {
    const Folder folder = open_root(root_);
    put("file", "x");
    fs::create_directory(root_ / "dir");
    fs::create_symlink(root_ / "file", root_ / "file-link");
    fs::create_directory_symlink(root_ / "dir", root_ / "dir-link");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    const std::pair<const char*, PathKind> cases[] = {
        {"file", PathKind::other},    {"dir", PathKind::directory}, {"file-link", PathKind::link},
        {"dir-link", PathKind::link}, {"dangling", PathKind::link}, {"nowhere", PathKind::missing},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(name_info(folder, name).kind, kind) << name;
        const FolderStep step = open_folder(folder, name, false);
        EXPECT_EQ(step.folder.has_value(), kind == PathKind::directory) << name;
        EXPECT_EQ(step.found, kind) << name;
    }
}

// Only an empty folder is removed: never one that holds anything, a file, or a link's target.
TEST_F(Platform, RemoveEmptyFolderTakesOnlyAnEmptyFolder) {
    fs::create_directory(root_ / "empty");
    fs::create_directories(root_ / "full" / "inner");
    put("file", "x");
    fs::create_directory(root_ / "target");
    fs::create_directory_symlink(root_ / "target", root_ / "dir-link");
    const std::pair<const char*, bool> cases[] = {
        {"empty", true}, {"full", false}, {"file", false}, {"dir-link", false}, {"nowhere", false},
    };
    for (const auto& [name, removed] : cases) {
        const bool there = fs::exists(fs::symlink_status(root_ / name));
        SystemError error;
        EXPECT_EQ(remove_empty_folder(path(name), &error), removed) << name;
        EXPECT_EQ(fs::exists(fs::symlink_status(root_ / name)), there && !removed) << name;
        EXPECT_EQ(error.code != 0, !removed) << name;
    }
    EXPECT_TRUE(fs::is_directory(root_ / "full" / "inner"));
    EXPECT_TRUE(fs::is_directory(root_ / "target"));
}

TEST(TemporaryOutputName, MatchesWhatTheToolCreatesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"a.txt.123-0.part", true}, {"./d/a.pak.new.4-5.PART", true},
        {".\\d\\x.1-2.Part", true}, {".1-2.part", true},
        {"a.part", false},          {"a.1-2.part/b", false},
        {"a.12.part", false},       {"a.1-2-3.part", false},
        {"a.1-x.part", false},      {"a.-2.part", false},
        {"a.1-2.parts", false},     {"1-2.part", false},
    };
    for (const auto& [name, temporary] : cases)
        EXPECT_EQ(is_temporary_output_name(name), temporary) << name;
}

}  // namespace
}  // namespace mirevolt
