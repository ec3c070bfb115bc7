// apply of a .zip mod, through the executable: read as the folder it holds would be, from
// memory, and refused with a reason where a member is forged.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "codec/texture.hpp"
#include "codec/zip_file.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

Bytes game_archive() {
    return build_pak(plain_plan({{"\\data\\a.txt", "alpha"},
                                 {"\\data\\b.txt", "beta"},
                                 {"\\a.txt", "one"},
                                 {"\\a.txt.", "two"}}));
}

void put_u16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void put_u64(Bytes& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::uint32_t kPlainFile = 0100644u << 16;
constexpr std::uint32_t kLink = 0120777u << 16;

// A stored member of a zip made byte by byte, so that any field can be forged.
struct RawMember {
    std::string name;
    std::string data;
    std::optional<std::uint64_t> declared;  // the size it declares; else its data's
    std::uint16_t flags = 0;                // bit 0: encrypted
    std::uint32_t attributes = kPlainFile;  // made on Unix: the mode in the high half
    std::optional<std::uint32_t> crc;       // else its data's
};

// The header fields both headers of a member share, from "version needed" on; a size past
// 32 bits goes into a zip64 field.
void put_common(Bytes& out, const RawMember& m, bool zip64) {
    const std::uint64_t size = m.declared.value_or(m.data.size());
    put_u16(out, zip64 ? 45 : 20);
    put_u16(out, m.flags);
    put_u16(out, 0);           // stored
    put_u16(out, 0);           // time
    put_u16(out, 1 << 5 | 1);  // 1980-01-01
    put_u32(out,
            m.crc.value_or(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), m.data.size())));
    put_u32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m.data.size()));
    put_u32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    put_u16(out, static_cast<std::uint32_t>(m.name.size()));
    put_u16(out, zip64 ? 20 : 0);
}

void put_zip64_sizes(Bytes& out, const RawMember& m) {
    put_u16(out, 1);
    put_u16(out, 16);
    put_u64(out, m.declared.value_or(m.data.size()));
    put_u64(out, m.data.size());
}

Bytes raw_zip(const std::vector<RawMember>& members, std::uint16_t disk = 0) {
    Bytes zip;
    Bytes central;
    for (const RawMember& m : members) {
        const bool zip64 = m.declared.value_or(0) >= 0xFFFFFFFFu;
        const auto offset = static_cast<std::uint32_t>(zip.size());
        put_u32(zip, 0x04034b50);
        put_common(zip, m, zip64);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        if (zip64) put_zip64_sizes(zip, m);
        zip.insert(zip.end(), m.data.begin(), m.data.end());
        put_u32(central, 0x02014b50);
        put_u16(central, 3 << 8 | 20);  // made on Unix
        put_common(central, m, zip64);
        put_u16(central, 0);  // comment
        put_u16(central, 0);  // disk
        put_u16(central, 0);  // internal attributes
        put_u32(central, m.attributes);
        put_u32(central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
        if (zip64) put_zip64_sizes(central, m);
    }
    const auto centralAt = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put_u32(zip, 0x06054b50);
    put_u16(zip, disk);
    put_u16(zip, disk);
    put_u16(zip, static_cast<std::uint32_t>(members.size()));
    put_u16(zip, static_cast<std::uint32_t>(members.size()));
    put_u32(zip, static_cast<std::uint32_t>(central.size()));
    put_u32(zip, centralAt);
    put_u16(zip, 0);
    return zip;
}

Bytes one_member(const char* name) {
    return raw_zip({{.name = name, .data = "x"}});
}

// The files in the folder, but for the lock file that apply leaves.
std::vector<std::pair<std::string, Bytes>> files_in(const fs::path& dir) {
    auto files = snapshot_tree(dir);
    std::erase_if(files, [](const auto& file) { return file.first == "game.pak.lock"; });
    return files;
}

// Each forged zip is refused with one line and a reason; nothing is changed, nothing unpacked.
TEST(ZipMod, ForgedZipsAreRefusedAndNothingIsUnpacked) {
    struct Case {
        const char* what;
        Bytes zip;
        const char* reason;
    };
    const std::string alpha = "zipped alpha";
    const Bytes good = raw_zip({{.name = "data/a.txt", .data = alpha}});
    const Bytes cutShort(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    const std::vector<Case> cases = {
        {"parent", one_member("../outside.txt"), "the name is refused"},
        {"deep parent", one_member("data/../../outside.txt"), "the name is refused"},
        {"parent by backslash", one_member("data\\..\\..\\outside.txt"), "the name is refused"},
        {"absolute", one_member("/tmp/outside.txt"), "an absolute path"},
        {"drive", one_member("C:/outside.txt"), "a drive"},
        {"device", one_member("data/NUL.txt"), "the name is refused"},
        {"link", raw_zip({{.name = "data/a.txt", .data = "/etc/passwd", .attributes = kLink}}),
         "it is a link"},
        {"encrypted", raw_zip({{.name = "data/a.txt", .data = alpha, .flags = 1}}), "encrypted"},
        {"past 4 GiB", raw_zip({{.name = "data/a.txt", .data = alpha, .declared = 5ull << 30}}),
         "passes 4 GiB"},
        {"past the budget together",
         raw_zip({{.name = "data/a.txt", .data = alpha, .declared = 600ull << 20},
                  {.name = "data/b.txt", .data = alpha, .declared = 600ull << 20}}),
         "more than a mod may hold in memory"},
        {"longer than declared", raw_zip({{.name = "data/a.txt", .data = alpha, .declared = 3}}),
         "data/a.txt: it is longer than its declared size"},
        {"shorter than declared", raw_zip({{.name = "data/a.txt", .data = alpha, .declared = 100}}),
         "data/a.txt: "},
        {"wrong CRC", raw_zip({{.name = "data/a.txt", .data = alpha, .crc = 1}}), "data/a.txt: "},
        {"several disks", raw_zip({{.name = "data/a.txt", .data = alpha}}, 1), "several disks"},
        {"one file twice",
         raw_zip({{.name = "data/a.txt", .data = alpha}, {.name = "data//a.txt", .data = alpha}}),
         "the same file as the member data/a.txt"},
        {"one file on Windows: a trailing dot",
         raw_zip({{.name = "data/a.txt", .data = alpha}, {.name = "data/a.txt.", .data = alpha}}),
         "the same file as the member data/a.txt"},
        {"one file on Windows: letter case",
         raw_zip({{.name = "data/a.txt", .data = alpha}, {.name = "Data/A.txt ", .data = alpha}}),
         "the same file as the member data/a.txt"},
        {"not a zip", to_bytes("PK but nothing more"), "mod.zip: "},
        {"cut short", cutShort, "mod.zip: "},
    };
    TempDir dir;
    const Bytes original = game_archive();
    write_file(dir.path() / "game.pak", original);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.path() / "mod.zip", c.zip);
        const auto before = files_in(dir.path());
        const auto result = run_tool({"apply", "game.pak", "mod.zip"}, dir.path());
        EXPECT_EQ(result.output, "Error: unsupported file mod.zip\n");
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(files_in(dir.path()), before);
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.txt"));
    }
    const auto missing = run_tool({"apply", "game.pak", "missing.zip"}, dir.path());
    EXPECT_EQ(missing.output, "Error: can't open file missing.zip\n");
    EXPECT_EQ(missing.exitCode, 1);
    // The same zip, unforged, applies.
    write_file(dir.path() / "mod.zip", good);
    const auto applied = run_tool({"apply", "game.pak", "mod.zip"}, dir.path());
    EXPECT_EQ(applied.exitCode, 0) << applied.errors;
    EXPECT_EQ(read_file(dir.path() / "game.pak"),
              build_pak(plain_plan({{"\\data\\a.txt", "zipped alpha"},
                                    {"\\data\\b.txt", "beta"},
                                    {"\\a.txt", "one"},
                                    {"\\a.txt.", "two"}})));
}

// A zip holding the files of a folder mod gives the archive the folder gives, with the same
// lines and notes (a folder member is skipped, the shared file goes where the folder's goes),
// and the record lists it with its files; --new-original applies it again from the record.
// A zip made of a folder holds that one folder: where the entries' files lie below it (not at
// the zip's root), it is read as the mod's root, said once in a note with its name as written.
TEST(ZipMod, AZipOfOneFolderIsReadFromThatFolder) {
    const std::string cafe = "Caf\xC3\xA9 Mod";
    struct Case {
        std::vector<ZipFileBytes> members;
        std::string note;  // empty: none
        bool applies;
    };
    const Case cases[] = {
        {{{cafe + "/", {}},
          {cafe + "/data/a.txt", to_bytes("zipped alpha")},
          {cafe + "/data/b.txt", to_bytes("zipped beta")}},
         "  note: mod.zip: its files lie in one folder, " + cafe +
             ", which is read as the mod's root\n",
         true},
        // The archive's own top folder is the layout itself.
        {{{"data/a.txt", to_bytes("zipped alpha")}, {"data/b.txt", to_bytes("zipped beta")}},
         "",
         true},
        // No entry's file below the folder either: read as it is, and nothing fits.
        {{{cafe + "/readme.txt", to_bytes("hello")}}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members.front().name);
        TempDir dir;
        std::string failure;
        write_file(dir.path() / "mod.zip", write_zip(c.members, failure).value());
        write_file(dir.path() / "game.pak", game_archive());
        const auto result = run_tool({"apply", "game.pak", "mod.zip"}, dir.path());
        const bool noted = !c.note.empty() && result.errors.starts_with(c.note);
        EXPECT_TRUE(c.note.empty() ? result.errors.find("one folder") == std::string::npos : noted)
            << result.errors;
        EXPECT_EQ(result.exitCode, c.applies ? 0 : 1) << result.errors;
        if (!c.applies) continue;
        EXPECT_EQ(read_file(dir.path() / "game.pak"),
                  build_pak(plain_plan({{"\\data\\a.txt", "zipped alpha"},
                                        {"\\data\\b.txt", "zipped beta"},
                                        {"\\a.txt", "one"},
                                        {"\\a.txt.", "two"}})));
    }
}

TEST(ZipMod, AZipIsAppliedAsTheFolderItHolds) {
    const std::vector<ZipFileBytes> files = {{"data/", {}},
                                             {"data/a.txt", to_bytes("zipped alpha")},
                                             {"a.txt", to_bytes("edited")},
                                             {"data/brick.dds", to_bytes("typo")}};
    TempDir dir;
    std::string failure;
    write_file(dir.path() / "mod.zip", write_zip(files, failure).value());
    for (const ZipFileBytes& file : files)
        if (!file.name.ends_with('/')) write_file(dir.path() / "mod" / file.name, file.bytes);
    const Bytes original = game_archive();

    write_file(dir.path() / "game.pak", original);
    const auto fromFolder = run_tool({"apply", "game.pak", "mod"}, dir.path());
    ASSERT_EQ(fromFolder.exitCode, 0) << fromFolder.errors;
    const Bytes folderResult = read_file(dir.path() / "game.pak");
    ASSERT_EQ(run_tool({"restore", "game.pak"}, dir.path()).exitCode, 0);

    const auto fromZip = run_tool({"apply", "game.pak", "mod.zip"}, dir.path());
    EXPECT_EQ(fromZip.exitCode, 0) << fromZip.errors;
    EXPECT_EQ(fromZip.output, fromFolder.output);
    EXPECT_NE(fromZip.errors.find("not packed (1): mod.zip\\data\\brick.dds"), std::string::npos)
        << fromZip.errors;
    EXPECT_EQ(read_file(dir.path() / "game.pak"), folderResult);
    EXPECT_EQ(run_tool({"status", "game.pak"}, dir.path()).output,
              "game.pak: modded by apply, 2 entries changed\nmod mod.zip: 3 files\n"
              "game.pak.orig: verifies\n");
    const std::string record = [&] {
        const Bytes bytes = read_file(dir.path() / "game.pak.orig.sha256");
        return std::string(bytes.begin(), bytes.end());
    }();
    EXPECT_NE(
        record.find("\nmod " + path_as_tool_writes(dir.path() / "mod.zip") + "\ngiven mod.zip\n"),
        std::string::npos)
        << record;
    EXPECT_NE(record.find(" \\data\\a.txt\n"), std::string::npos) << record;

    // A game update: the zip the record lists goes onto it.
    PakPlan update = plain_plan({{"\\data\\a.txt", "alpha"},
                                 {"\\data\\b.txt", "beta, patched"},
                                 {"\\a.txt", "one"},
                                 {"\\a.txt.", "two"}});
    write_file(dir.path() / "game.pak", build_pak(update));
    const auto again = run_tool({"apply", "--new-original", "game.pak"}, dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_EQ(again.output, fromFolder.output);
    update.entries[0].stored = to_bytes("zipped alpha");
    (testing_windows_build() ? update.entries[3] : update.entries[2]).stored = to_bytes("edited");
    EXPECT_EQ(read_file(dir.path() / "game.pak"), build_pak(update));
}

// Entry names with bytes above 127, in the archive's code page or in UTF-8, go into an exported
// zip byte for byte, and apply of that zip changes those very entries.
TEST(ZipMod, NamesGoThroughAZipByteForByte) {
    for (const std::string name : {"caf\xE9.txt", "caf\xC3\xA9.txt"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const PakPlan old = plain_plan({{"\\" + name, "old"}, {"\\cafe.txt", "plain"}});
        PakPlan changed = old;
        changed.entries[0].stored = to_bytes("new");
        write_file(dir.path() / "game.pak", build_pak(old));
        write_file(dir.path() / "new.pak", build_pak(changed));
        ASSERT_EQ(
            run_tool({"diff", "--export", "m.zip", "game.pak", "new.pak"}, dir.path()).exitCode, 0);
        const Bytes zip = read_file(dir.path() / "m.zip");
        const ZipBytes bytes = zip_bytes_in_memory(zip);
        const ZipListing read = list_zip(bytes, [](const ZipMember&) { return true; });
        ASSERT_EQ(read.fault.kind, ZipFault::Kind::none);
        EXPECT_TRUE(std::any_of(read.members.begin(), read.members.end(),
                                [&](const ZipMember& member) { return member.name == name; }));
        const auto applied = run_tool({"apply", "game.pak", "m.zip"}, dir.path());
        EXPECT_EQ(applied.exitCode, 0) << applied.errors;
        EXPECT_EQ(run_tool({"diff", "game.pak", "new.pak"}, dir.path()).exitCode, 0);
    }
}

// An export never writes a mod that apply would refuse or misread on either system: a changed
// entry whose name is a Windows device, or one that shares its file with another entry (apply
// would put the change into the other), is refused when the mod is made, into a folder or a zip
// alike.
TEST(ZipMod, AnExportApplyWouldRefuseOrMisreadIsNotWritten) {
    struct Case {
        const char* what;
        PakPlan old;
        std::size_t changed;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"device name", plain_plan({{"\\sound\\aux.txt", "old"}, {"\\a.txt", "old"}}), 0,
         "apply would refuse the mod"},
        {"one file", plain_plan({{"\\t\\a.txt", "old"}, {"\\t\\\\a.txt", "old"}}), 0,
         "shares its file with the entry \\t\\\\a.txt"},
        {"one file on Windows", plain_plan({{"\\t\\a.txt", "old"}, {"\\T\\A.txt.", "old"}}), 1,
         "shares its file with the entry \\t\\a.txt"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PakPlan changed = c.old;
        changed.entries[c.changed].stored = to_bytes("new");
        write_file(dir.path() / "game.pak", build_pak(c.old));
        write_file(dir.path() / "new.pak", build_pak(changed));
        for (const char* dest : {"m.zip", "m"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + dest);
            const auto result =
                run_tool({"diff", "--export", dest, "game.pak", "new.pak"}, dir.path());
            EXPECT_EQ(result.output,
                      "Error: can't create file " + c.old.entries[c.changed].name + "\n");
            EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_FALSE(fs::exists(dir.path() / dest));
        }
    }
}

// A change in bytes the entry's file doesn't hold (a 24-bit texture's unused FourCC field) can't
// go into a mod: the export names it in a note and leaves it out, and exports the rest.
TEST(ZipMod, AChangeNoFileHoldsIsNamedNotExported) {
    TempDir dir;
    const Bytes pixels = sample_bytes(12, 4, false);
    PakPlan old = plain_plan({{"\\a.txt", "old"}});
    old.entries.push_back(
        {.name = "\\ui\\bg.tga", .stored = texture_payload(kMagicBgr, 0, 2, 2, pixels)});
    PakPlan changed = old;
    changed.entries[0].stored = to_bytes("new");
    changed.entries[1].stored = texture_payload(kMagicBgr, fourcc("JUNK"), 2, 2, pixels);
    write_file(dir.path() / "game.pak", build_pak(old));
    write_file(dir.path() / "new.pak", build_pak(changed));
    for (const char* dest : {"m.zip", "m"}) {
        SCOPED_TRACE(dest);
        const auto result = run_tool({"diff", "--export", dest, "game.pak", "new.pak"}, dir.path());
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_NE(result.errors.find("don't hold, not exported (1): \\ui\\bg.tga"),
                  std::string::npos)
            << result.errors;
    }
    EXPECT_NE(run_tool({"diff", "--export", "n.zip", "game.pak", "new.pak"}, dir.path())
                  .errors.find("summary: 1 file and the manifest written to n.zip"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "m" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "m" / "ui"));
}

}  // namespace
}  // namespace mirevolt::test
