// Faults of the disk and of the working tree, through the executable: folders that can't be
// written, paths of the wrong kind, files that can't be read, and a full disk at every byte.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "archive/pak_directory.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

bool has_unfinished_file(const fs::path& dir) {
    for (const auto& item : fs::directory_iterator(dir))
        if (item.path().extension() == ".part") return true;
    return false;
}

TEST(Fault, OutputFolderThatNobodyCanWrite) {
    // No user, root included, can create files or directories at the top of /proc.
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
    TempDir dir;
    write_file(dir.path() / "a.pak",
               build_pak(plain_plan({{"\\a.txt", "a"}, {"\\d\\b.txt", "b"}})));
    const auto result = run_tool({"x", (dir.path() / "a.pak").string()}, "/proc");
    EXPECT_EQ(result.output,
              "050%: unpacking .\\a.txt\n"
              "Error: can't create file \\a.txt\n"
              "100%: unpacking .\\d\\b.txt\n"
              "Error: can't create file \\d\\b.txt\n");
    EXPECT_EQ(result.exitCode, 1);
}

// A folder that can't be written, holding `files`: by its permissions, or for root (whom they
// don't bind) a file system mounted read-only there; `ready()` false where neither can be had.
class ReadOnlyFolder {
  public:
    ReadOnlyFolder(const fs::path& path, const std::vector<std::pair<std::string, Bytes>>& files)
        : path_(path) {
        fs::create_directories(path);
        std::string quoted(1, '\'');
        quoted += path.string();
        quoted += '\'';
        mounted_ = geteuid() == 0 &&
                   std::system(("mount -t tmpfs tmpfs " + quoted + " 2>/dev/null").c_str()) == 0;
        for (const auto& [name, bytes] : files)
            write_file(path / name, bytes);
        if (mounted_)
            ready_ = std::system(("mount -o remount,ro " + quoted).c_str()) == 0;
        else
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
        ready_ = ready_ || access(path.c_str(), W_OK) != 0;
    }
    ~ReadOnlyFolder() {
        if (mounted_)
            std::system(("umount " + path_.string()).c_str());
        else
            fs::permissions(path_, fs::perms::owner_all);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ready() const { return ready_; }

  private:
    fs::path path_;
    bool mounted_ = false;
    bool ready_ = false;
};

// Where the folder a command must write into can't be written (a game under Program Files), one
// error line says so with the way around it, never a line per entry; nothing there changes.
TEST(Fault, AFolderThatCantBeWrittenIsSaidOnce) {
    TempDir dir;
    const Bytes source = build_pak(plain_plan({{"\\a.txt", "a"}, {"\\d\\b.txt", "b"}}));
    const std::vector<std::pair<std::string, Bytes>> files = {{"a.pak", source},
                                                              {"a.pak.new", to_bytes("previous")}};
    const ReadOnlyFolder readOnly(dir.path() / "ro", files);
    if (!readOnly.ready()) GTEST_SKIP() << "no folder here can be made read-only";
    write_file(dir.path() / "mod" / "a.txt", to_bytes("modded"));
    const std::string ro = path_as_tool_writes(dir.path() / "ro");
    struct Case {
        std::vector<std::string> args;
        fs::path workDir;
        std::string output;
        std::string wayAround;  // in the one reason
    };
    const Case cases[] = {
        {{"x", "a.pak"},
         dir.path() / "ro",
         "Error: can't create file " + ro + "\n",
         "extract into another folder with --dir FOLDER"},
        {{"u", "ro/a.pak"},
         dir.path(),
         "Error: can't create file ro/a.pak.new\n",
         "write the new archive elsewhere with --output FILE"},
        {{"apply", "ro/a.pak", "mod"},
         dir.path(),
         "Error: can't create file ro/a.pak.lock\n",
         "work on a copy of the game in a folder you can write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto result = run_tool(c.args, c.workDir);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.exitCode, 1);
        const std::size_t reason = result.errors.find("  reason: ");
        ASSERT_NE(reason, std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.find("  reason: ", reason + 1), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("the folder can't be written; " + c.wayAround),
                  std::string::npos)
            << result.errors;
    }
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(read_file(dir.path() / "ro" / name), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "ro"), fs::directory_iterator()),
              2);
}

TEST(Fault, PathsOfTheWrongKind) {
    TempDir dir;
    const PakPlan plan = plain_plan({{"\\data\\x.txt", "x"}, {"\\d", "d"}, {"\\y.txt", "y"}});
    const Bytes source = build_pak(plan);
    write_file(dir.path() / "a.pak", source);
    write_file(dir.path() / "data", to_bytes("a file where a folder belongs"));
    fs::create_directories(dir.path() / "d/inside");
    fs::create_directories(dir.path() / "folder.pak");

    const auto x = run_tool({"x", "a.pak"}, dir.path());
    EXPECT_EQ(x.output,
              "033%: unpacking .\\data\\x.txt\n"
              "Error: can't create file \\data\\x.txt\n"
              "066%: unpacking .\\d\n"
              "Error: can't create file \\d\n"
              "100%: unpacking .\\y.txt\n");
    EXPECT_EQ(x.exitCode, 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "d/inside"));

    // An archive path that is a folder, or empty, can't be opened by either command.
    for (const std::string command : {"x", "u"}) {
        for (const std::string path : {"folder.pak", "", "missing/a.pak"}) {
            const auto result = run_tool({command, path}, dir.path());
            EXPECT_EQ(result.output, "Error: can't open file " + path + "\n");
            EXPECT_EQ(result.exitCode, 1);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder.pak"));
    EXPECT_FALSE(fs::exists(dir.path() / "folder.pak.new"));
    EXPECT_EQ(read_file(dir.path() / "a.pak"), source);
}

TEST(Fault, NewArchiveNameTakenByAFolder) {
    TempDir dir;
    const Bytes source = build_pak(plain_plan({{"\\a.txt", "a"}}));
    write_file(dir.path() / "a.pak", source);
    write_file(dir.path() / "a.pak.new/keep.txt", to_bytes("keep"));
    write_file(dir.path() / "a.txt", to_bytes("new"));
    const auto result = run_tool({"u", "a.pak"}, dir.path());
    EXPECT_EQ(result.output,
              "100%: packing .\\a.txt\n"
              "Error: can't write file a.pak.new\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(read_file(dir.path() / "a.pak.new/keep.txt"), to_bytes("keep"));
    EXPECT_FALSE(has_unfinished_file(dir.path()));
    EXPECT_EQ(read_file(dir.path() / "a.pak"), source);
}

// An archive with a compressed entry, a plain one, an empty one, a texture and a trailer, and
// the files and lines its extraction gives when nothing fails.
struct Reference {
    PakPlan plan;
    std::vector<std::string> names;
    std::vector<std::string> progress;  // one line per entry
    std::vector<Bytes> files;           // the extracted files, by entry
};

// The file that a progress line "NNN%: unpacking PATH" names, with "/" separators.
std::string file_of_progress(const std::string& line) {
    std::string path = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    path.pop_back();  // the newline
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

Reference reference_extraction() {
    Reference ref;
    const Bytes pixels(16, 0x5A);
    ref.plan.bias = 18519;
    ref.plan.entries = {
        {.name = "\\t\\notes.txt",
         .stored = pakwriter::envelope_of(pakwriter::sample_bytes(150, 1, true))},
        {.name = "\\plain.bin", .stored = pakwriter::sample_bytes(60, 2, false), .trailer = true},
        {.name = "\\empty.txt", .stored = {}},
        {.name = "\\t\\wall.texture",
         .stored = pakwriter::texture_payload(fourcc("S3TC"), fourcc("DXT1"), 4, 8, pixels)},
        {.name = "\\last.txt", .stored = to_bytes("the last entry")},
    };
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(ref.plan));
    const auto result = run_tool({"x", "a.pak"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (std::size_t start = 0; start < result.output.size();) {
        const auto end = result.output.find('\n', start) + 1;
        ref.progress.push_back(result.output.substr(start, end - start));
        start = end;
    }
    for (const auto& line : ref.progress)
        ref.files.push_back(read_file(dir.path() / file_of_progress(line)));
    return ref;
}

// Every byte; with the sanitizers, whose every start is slow, every fifth byte. Either way
// each of the `sizes` and the bytes on both sides of it, up to past the largest.
constexpr std::uint64_t kSweepStep = kSanitizedBuild ? 5 : 1;

std::set<std::uint64_t> sweep_limits(const std::vector<std::uint64_t>& sizes, std::uint64_t step) {
    const std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    std::set<std::uint64_t> limits;
    for (std::uint64_t n = 0; n <= largest + 1; n += step)
        limits.insert(n);
    for (const std::uint64_t size : sizes)
        for (const std::uint64_t n : {size, size + 1, size == 0 ? 0 : size - 1})
            limits.insert(n);
    return limits;
}

TEST(Fault, FullDiskAtEveryByteOnExtract) {
    const Reference ref = reference_extraction();
    ASSERT_EQ(ref.progress.size(), ref.plan.entries.size());
    std::vector<std::uint64_t> sizes;
    for (const auto& file : ref.files)
        sizes.push_back(file.size());
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(ref.plan));
    for (const std::uint64_t limit : sweep_limits(sizes, kSweepStep)) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const fs::path work = dir.path() / std::to_string(limit);
        fs::create_directory(work);
        const auto result =
            run_tool({"x", (dir.path() / "a.pak").string()}, work, {.fileSize = limit});
        std::string expected;
        bool failed = false;
        std::size_t written = 0;
        for (std::size_t i = 0; i < ref.files.size(); ++i) {
            expected += ref.progress[i];
            const std::string& name = ref.plan.entries[i].name;
            const std::string path = file_of_progress(ref.progress[i]);
            if (ref.files[i].size() > limit) {
                expected += "Error: can't write file " + name + "\n";
                failed = true;
                EXPECT_FALSE(fs::exists(work / path)) << "unfinished file left: " << path;
            } else {
                EXPECT_EQ(read_file(work / path), ref.files[i]) << path;
                ++written;
            }
        }
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.exitCode, failed ? 1 : 0);
        EXPECT_EQ(snapshot_tree(work).size(), written);  // no other file, finished or not
        fs::remove_all(work);
    }
    EXPECT_EQ(read_file(dir.path() / "a.pak"), build_pak(ref.plan));
}

// Extracting again over an edited tree: a file that can't be written whole leaves the user's
// version in place, since the new one replaces it only when it is complete.
TEST(Fault, FailedRewriteKeepsTheFileThatWasThere) {
    TempDir dir;
    const Bytes payload = pakwriter::sample_bytes(4096, 3, false);
    write_file(
        dir.path() / "a.pak",
        build_pak(plain_plan({{"\\notes.txt", std::string(payload.begin(), payload.end())}})));
    const Bytes edited = to_bytes("the user's edit");
    write_file(dir.path() / "notes.txt", edited);
    const auto result = run_tool({"x", "a.pak"}, dir.path(), {.fileSize = 1000});
    EXPECT_EQ(result.output, "100%: unpacking .\\notes.txt\nError: can't write file \\notes.txt\n");
    EXPECT_EQ(read_file(dir.path() / "notes.txt"), edited);
    EXPECT_EQ(snapshot_tree(dir.path()).size(), 2u);  // no temporary file left
}

// Update at every file size limit up to past the new archive's end: it fails with one line
// and leaves the older "a.pak.new" and the source as they were, or writes the whole archive.
void sweep_update(const PakPlan& plan, std::uint64_t step) {
    TempDir dir;
    const Bytes source = build_pak(plan);
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    const auto reference = run_tool({"u", "a.pak"}, dir.path());
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    const Bytes complete = read_file(dir.path() / "a.pak.new");

    for (const std::uint64_t limit : sweep_limits({complete.size()}, step)) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        write_file(dir.path() / "a.pak.new", to_bytes("previous"));
        const auto result = run_tool({"u", "a.pak"}, dir.path(), {.fileSize = limit});
        if (limit >= complete.size()) {
            EXPECT_EQ(result.output, reference.output);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(read_file(dir.path() / "a.pak.new"), complete);
        } else {
            // The failure shows when a buffered write reaches the disk: the progress lines up
            // to that entry, then the error line, and nothing after it.
            const std::string error = "Error: can't write file a.pak.new\n";
            ASSERT_GE(result.output.size(), error.size()) << result.output;
            const auto cut = result.output.size() - error.size();
            EXPECT_EQ(result.output.substr(cut), error);
            EXPECT_EQ(reference.output.substr(0, cut), result.output.substr(0, cut));
            EXPECT_TRUE(cut == 0 || result.output[cut - 1] == '\n');
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(read_file(dir.path() / "a.pak.new"), to_bytes("previous"));
        }
        EXPECT_FALSE(has_unfinished_file(dir.path()));
        EXPECT_EQ(read_file(dir.path() / "a.pak"), source);
    }
}

TEST(Fault, FullDiskAtEveryByteOnUpdate) {
    sweep_update(reference_extraction().plan, kSweepStep);
}

TEST(Fault, FullDiskOnUpdateOfAnArchiveLargerThanTheWriteBuffers) {
    PakPlan plan;
    for (std::uint32_t i = 0; i < 8; ++i)
        plan.entries.push_back({.name = "\\big" + std::to_string(i) + ".bin",
                                .stored = pakwriter::sample_bytes(5000, i, false)});
    plan.entries[3].stored = pakwriter::envelope_of(pakwriter::sample_bytes(9000, 3, true));
    sweep_update(plan, 997);
}

// An entry of 1 GiB in a sparse archive, read by a tool held to 512 MiB of address space: the
// allocation fails. The run reports it with an error line and ends with status 1, never with
// an abort, and leaves no unfinished file; nothing escapes as an exception.
TEST(Fault, EntryLargerThanTheMemoryTheToolMayUse) {
    if (kSanitizedBuild) GTEST_SKIP() << "AddressSanitizer reserves the address space up front";
    TempDir dir;
    constexpr std::uint64_t kBig = 1ull << 30;
    const fs::path archive = dir.path() / "a.pak";
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, 2);
    write_file(archive, header);
    fs::resize_file(archive, kFirstEntryOffset + kBig + 2);  // a hole, then "ok"
    const PakEntry entries[] = {
        {.offset = kFirstEntryOffset, .size = kBig, .name = "\\big.bin"},
        {.offset = kFirstEntryOffset + kBig, .size = 2, .name = "\\ok.txt"}};
    {
        std::FILE* out = std::fopen(archive.c_str(), "ab");
        const Bytes directory = write_pak_directory(entries, kFirstEntryOffset + kBig + 2, 0);
        ASSERT_EQ(std::fwrite(directory.data(), 1, directory.size(), out), directory.size());
        std::fclose(out);
    }
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    for (const char* command : {"x", "u"}) {
        SCOPED_TRACE(command);
        // u reads the entry's stored bytes only where its file is there.
        if (command == std::string("u")) write_file(work / "big.bin", to_bytes("edited"));
        const auto result =
            run_tool({command, archive.string()}, work, {.addressSpace = 512ull << 20});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("Error: out of memory "), std::string::npos) << result.output;
        EXPECT_FALSE(has_unfinished_file(dir.path()));
        if (command == std::string("x")) {
            EXPECT_FALSE(fs::exists(work / "big.bin"));
        }
    }
}

// A PNG file of a black picture, 1-bit grey: a few KiB that decode to 4 bytes a pixel.
Bytes black_png(std::uint32_t width, std::uint32_t height) {
    const auto big_endian = [](Bytes& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, const Bytes& data) {
        pakwriter::append_png_chunk(png, type, data);
    };
    Bytes header;
    big_endian(header, width);
    big_endian(header, height);
    header.insert(header.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, no interlace
    chunk("IHDR", header);
    const Bytes rows(std::size_t{height} * (1 + (width + 7) / 8), 0);  // filter 0, black
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes data(size);
    EXPECT_EQ(compress2(data.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9), Z_OK);
    data.resize(size);
    chunk("IDAT", data);
    chunk("IEND", {});
    return png;
}

// A PNG picture whose pixels don't fit in memory: the lines and the reason name the picture,
// the file that was read, not the texture's DDS path.
TEST(Fault, PictureLargerThanTheMemoryIsNamedByItsPath) {
    if (kSanitizedBuild) GTEST_SKIP() << "AddressSanitizer reserves the address space up front";
    TempDir dir;
    PakPlan plan = plain_plan({{"\\ok.txt", "old"}});
    plan.entries.insert(plan.entries.begin(),
                        {.name = "\\wall.texture",
                         .stored = pakwriter::texture_payload(fourcc("S3TC"), fourcc("DXT1"), 8, 8,
                                                              Bytes(32, 0x5A))});
    write_file(dir.path() / "a.pak", build_pak(plan));
    write_file(dir.path() / "wall.texture.png", black_png(16384, 4096));  // 256 MiB of RGBA
    write_file(dir.path() / "ok.txt", to_bytes("new"));
    const auto u = run_tool({"u", "a.pak"}, dir.path(), {.addressSpace = 200ull << 20});
    EXPECT_EQ(u.output,
              "050%: packing .\\wall.texture.png\n"
              "Error: out of memory \\wall.texture\n"
              "100%: packing .\\ok.txt\n");
    EXPECT_NE(u.errors.find("  reason: .\\wall.texture.png: not enough memory"), std::string::npos)
        << u.errors;
    EXPECT_EQ(u.exitCode, 1);
}

// Two entries of 48 MiB under 180 MiB of address space: one at a time they fit, two at a time
// they don't. Two cores must give the lines that one core gives: no entry is handed out beside
// a large one, and one that runs out of memory beside others runs again alone before it is
// reported.
TEST(Fault, MemoryLimitGivesTheSameLinesOnOneCoreAndTwo) {
    if (kSanitizedBuild) GTEST_SKIP() << "AddressSanitizer reserves the address space up front";
    TempDir dir;
    constexpr std::uint64_t kEntry = 48ull << 20;
    constexpr int kCount = 2;
    const fs::path archive = dir.path() / "a.pak";
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, kCount);
    write_file(archive, header);
    fs::resize_file(archive, kFirstEntryOffset + kCount * kEntry);  // holes: zeros
    std::vector<PakEntry> entries;
    for (int i = 0; i < kCount; ++i)
        entries.push_back({.offset = static_cast<std::uint32_t>(kFirstEntryOffset + i * kEntry),
                           .size = static_cast<std::uint32_t>(kEntry),
                           .name = "\\big" + std::to_string(i) + ".bin"});
    {
        std::FILE* out = std::fopen(archive.c_str(), "ab");
        const Bytes directory =
            write_pak_directory(entries, kFirstEntryOffset + kCount * kEntry, 0);
        ASSERT_EQ(std::fwrite(directory.data(), 1, directory.size(), out), directory.size());
        std::fclose(out);
    }
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    for (int i = 0; i < kCount; ++i) {
        write_file(work / ("big" + std::to_string(i) + ".bin"), {});
        fs::resize_file(work / ("big" + std::to_string(i) + ".bin"), kEntry);
    }
    for (const char* command : {"t", "u"}) {
        SCOPED_TRACE(command);
        const auto one = run_tool({command, archive.string()}, work,
                                  {.addressSpace = 180ull << 20, .oneCpu = true});
        const auto two =
            run_tool({command, archive.string()}, work, {.addressSpace = 180ull << 20});
        EXPECT_EQ(one.output, two.output);
        EXPECT_EQ(one.errors, two.errors);
        EXPECT_EQ(one.exitCode, two.exitCode);
        EXPECT_EQ(two.output.find("Error"), std::string::npos) << two.output;
    }
}

// Two compressed entries of 147 MiB, both edited, under 330000 KiB of address space: one at a
// time they pack, with about 10 MiB to spare. Two cores must pack them as one does: the
// workers' stacks are small, and an entry that runs out of memory beside another (its
// compressor's memory, say) runs again alone.
TEST(Fault, EditedEntriesUnderAMemoryLimitPackOnTwoCoresAsOnOne) {
    if (kSanitizedBuild) GTEST_SKIP() << "AddressSanitizer reserves the address space up front";
    TempDir dir;
    constexpr std::size_t kEntry = 147u << 20;
    const Bytes stored = envelope_of(Bytes(kEntry, 0));
    PakPlan plan;
    for (const char* name : {"\\big0.bin", "\\big1.bin"})
        plan.entries.push_back({.name = name, .stored = stored});
    write_file(dir.path() / "a.pak", build_pak(plan));
    // A size other than the payload's: no decoding to compare them.
    for (const char* name : {"big0.bin", "big1.bin"})
        write_file(dir.path() / name, Bytes(kEntry + 1, 1));
    constexpr std::uint64_t kLimit = 330000ull << 10;
    const auto one = run_tool({"u", "a.pak"}, dir.path(), {.addressSpace = kLimit, .oneCpu = true});
    const Bytes packedOnOne = read_file(dir.path() / "a.pak.new");
    const auto two = run_tool({"u", "a.pak"}, dir.path(), {.addressSpace = kLimit});
    EXPECT_EQ(one.output, "050%: packing .\\big0.bin\n100%: packing .\\big1.bin\n");
    EXPECT_EQ(one.exitCode, 0) << one.errors;
    EXPECT_EQ(two.output, one.output);
    EXPECT_EQ(two.exitCode, 0) << two.errors;
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), packedOnOne);
}

std::string to_text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// An archive cut while u copies a kept entry from it (one without a file, kept silently with
// --present): the entry's error line, and the summary counts it as an error, not as kept.
// strace holds the copy back while the test cuts the file.
TEST(DiskFaults, AnArchiveCutWhileAnEntryIsCopiedCountsTheError) {
    if (testing_windows_build()) GTEST_SKIP() << "strace delays a Linux process";
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const fs::path game = dir.path() / "game";
    PakPlan plan = plain_plan({{"\\a.txt", "old"}});
    plan.entries.push_back({.name = "\\kept.bin", .stored = sample_bytes(256 << 10, 3, false)});
    write_file(game / "a.pak", build_pak(plan));
    write_file(game / "a.txt", to_bytes("new"));
    const std::string command = "cd '" + game.string() +
                                "' && strace -f -qq -o /dev/null -e trace=copy_file_range "
                                "-e inject=copy_file_range:delay_enter=1500000 '" +
                                tool_executable() + "' u --present a.pak >../out.txt 2>../err.txt";
    std::thread run([&] { std::system(command.c_str()); });
    // Once the new archive is being written, the kept entry's copy waits in strace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& item : fs::directory_iterator(game))
            writing = writing || item.path().extension() == ".part";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::resize_file(game / "a.pak", 1000);
    run.join();
    ASSERT_TRUE(writing);
    EXPECT_EQ(to_text(read_file(dir.path() / "out.txt")),
              "050%: packing .\\a.txt\nError: damaged entry \\kept.bin\n");
    const std::string errors = to_text(read_file(dir.path() / "err.txt"));
    EXPECT_NE(errors.find("summary: 2 entries: 1 packed from changed files, 0 kept unchanged, "
                          "1 error;"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(game / "a.pak.new"));
}

}  // namespace
}  // namespace mirevolt::test
