// Forged archives, each run through l, t, x and then u as real processes. Every run must print its
// expected lines and exit status, leave the source archive as it was and create or change
// nothing outside its working directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "archive/pak_directory.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt::test {
namespace {

// Every run is held to 512 MiB of address space, so an archive that makes the tool allocate
// what its data doesn't hold fails. AddressSanitizer reserves terabytes of address space up
// front, and a runner such as an emulator has needs of its own: those runs go without.
ToolLimits memory_limit() {
    const char* runner = std::getenv("MIREVOLT_RUNNER");
    if (kSanitizedBuild || (runner && *runner)) return {};
    return {.addressSpace = 512ull << 20};
}

struct Forged {
    std::string what;
    Bytes archive;
    // Lines of the forged entries; a good entry "\ok.txt" follows them and must be handled
    // after them, unless the archive is refused as a whole (`withOk` false).
    std::string extractLines;
    int extractStatus;
    std::string updateLines;
    int updateStatus;
    std::function<void(const fs::path& work)> check = nullptr;
    bool withOk = true;
    // Lines of l for the forged entries, and its exit status. t prints x's lines with
    // "testing" for "unpacking", without the "can't create file" lines: it creates nothing.
    std::string listLines = {};
    int listStatus = 0;
};

// The line of l for an entry: sizes, flags ("c", "t", "r" or "-"), kind, texture size, mipmap
// levels, path.
std::string list_line(std::uint32_t payload, std::uint32_t stored, const char* flags,
                      const char* kind, const std::string& path) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%10u %10u %s %-7s %-11s %-2s ", payload, stored, flags,
                  kind, "-", "-");
    return numbers + path + "\n";
}

Forged listed_as(Forged forged, std::string lines, int status) {
    forged.listLines = std::move(lines);
    forged.listStatus = status;
    return forged;
}

// The lines of l with the closing line of totals that they add up to.
std::string with_totals(const std::string& lines) {
    std::istringstream in(lines);
    std::string line;
    std::uint64_t payload = 0, stored = 0;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("Error:")) continue;
        payload += std::stoull(line.substr(0, 10));
        stored += std::stoull(line.substr(11, 10));
        ++count;
    }
    char total[96];
    std::snprintf(total, sizeof total, "%10llu %10llu %d entries\n",
                  static_cast<unsigned long long>(payload), static_cast<unsigned long long>(stored),
                  count);
    return lines + total;
}

// What t prints where x printed `extractLines`.
std::string test_lines(const std::string& extractLines) {
    std::istringstream in(extractLines);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.starts_with("Error: can't create file")) continue;
        const auto verb = line.find(": unpacking ");
        if (verb != std::string::npos) line.replace(verb, 12, ": testing ");
        out += line + "\n";
    }
    return out;
}

constexpr const char* kOkName = "\\ok.txt";
constexpr const char* kOkContent = "fine";

Bytes with_ok(PakPlan plan) {
    plan.entries.push_back({.name = kOkName, .stored = to_bytes(kOkContent)});
    return build_pak(plan);
}

Bytes one_entry(PlanEntry entry) {
    PakPlan plan;
    plan.entries.push_back(std::move(entry));
    return with_ok(plan);
}

Forged damaged_archive(std::string what, Bytes archive) {
    const std::string line = "Error: damaged archive a.pak\n";
    return {std::move(what), std::move(archive), line, 1, line, 1, nullptr, false, line, 1};
}

std::vector<Forged> refused_archives() {
    const PlanEntry entry{.name = "\\a.txt", .stored = to_bytes("abc")};
    auto plan_with = [&](std::function<void(PakPlan&)> change) {
        PakPlan plan;
        plan.entries = {entry};
        change(plan);
        return build_pak(plan);
    };
    Bytes eleven = build_pak({});
    eleven.pop_back();
    return {
        damaged_archive("empty file", {}),
        damaged_archive("11 bytes", eleven),
        damaged_archive("count the directory can't hold",
                        plan_with([](PakPlan& p) { p.count = 2; })),
        damaged_archive("count of 4,000,000,000",
                        plan_with([](PakPlan& p) { p.count = 4'000'000'000u; })),
        damaged_archive("directory start past the end",
                        plan_with([](PakPlan& p) { p.footer = 0xFFFFFFF0u; })),
        // The true directory starts at 11 and takes 19 bytes; starting 14 bytes later, the
        // offset and name records would run into the footer.
        damaged_archive("directory that runs into the footer",
                        plan_with([](PakPlan& p) { p.footer = 11 + 14; })),
        damaged_archive("name length 0",
                        plan_with([](PakPlan& p) { p.entries[0].nameLength = 0; })),
        damaged_archive("name length 261",
                        plan_with([](PakPlan& p) { p.entries[0].nameBytes = Bytes(261, 0); })),
        damaged_archive("name record without a NUL", plan_with([](PakPlan& p) {
                            p.entries[0].nameBytes = to_bytes("\\a.txt");
                        })),
        damaged_archive("name length past the footer",
                        plan_with([](PakPlan& p) { p.entries[0].nameLength = 200; })),
        damaged_archive("name of 1,000 characters", plan_with([](PakPlan& p) {
                            p.entries[0].name = "\\" + std::string(999, 'n');
                        })),
    };
}

std::vector<Forged> entries_past_the_end() {
    const std::string x = "050%: unpacking .\\a.txt\nError: damaged entry \\a.txt\n";
    const std::string u =
        "050%: packing .\\a.txt\nError: can't open file .\\a.txt\nError: damaged entry \\a.txt\n";
    auto forged = [&](std::string what, std::uint32_t offset, std::uint32_t size) {
        return listed_as(
            Forged{
                std::move(what),
                one_entry(
                    {.name = "\\a.txt", .stored = to_bytes("abc"), .offset = offset, .size = size}),
                x, 1, u, 1},
            list_line(size, size, "---", "damaged", ".\\a.txt") + "Error: damaged entry \\a.txt\n",
            1);
    };
    return {forged("offset past the end", 100'000, 3), forged("size past the end", 8, 1000),
            forged("offset + size past 4 GiB", 0xFFFFFFF0u, 0x20)};
}

const Bytes kText = to_bytes("some text that compresses, some text that compresses well");

// An envelope of kText, changed by `change` (stored bytes, member from offset 8).
Bytes changed_envelope(std::function<void(Bytes&)> change) {
    Bytes stored = envelope_of(kText);
    change(stored);
    return stored;
}

std::vector<Forged> damaged_envelopes() {
    const std::string x = "050%: unpacking .\\z.txt\nError: damaged entry \\z.txt\n";
    const std::string u = "050%: packing .\\z.txt\nError: can't open file .\\z.txt\n";
    // l decodes no more than the head of a member: damage behind it is left to t and x.
    auto forged = [&](std::string what, std::function<void(Bytes&)> change,
                      bool damagedForList = true) {
        const Bytes stored = changed_envelope(change);
        const auto size = static_cast<std::uint32_t>(stored.size());
        const std::string line = list_line(load_u32le(stored.data()), size, "c--",
                                           damagedForList ? "damaged" : "file", ".\\z.txt");
        return listed_as(
            Forged{std::move(what), one_entry({.name = "\\z.txt", .stored = stored}), x, 1, u, 1},
            damagedForList ? line + "Error: damaged entry \\z.txt\n" : line,
            damagedForList ? 1 : 0);
    };
    auto memberSize = [](std::uint32_t value) {
        return [value](Bytes& s) { store_u32le(s.data() + 4, value); };
    };
    const std::uint32_t realMember = static_cast<std::uint32_t>(envelope_of(kText).size() - 8);
    return {
        forged("memberSize past the stored bytes", memberSize(realMember + 1)),
        forged("memberSize 0", memberSize(0)),
        forged("memberSize 1", memberSize(1)),
        forged(
            "member cut short",
            [&](Bytes& s) {
                s.resize(s.size() - 5);
                store_u32le(s.data() + 4, realMember - 5);
            },
            false),
        forged("compression method not deflate", [](Bytes& s) { s[8 + 2] = 7; }),
        forged("reserved header flags", [](Bytes& s) { s[8 + 3] = 0xE0; }),
        forged("invalid deflate block", [](Bytes& s) { s[8 + 10] = 0xFF; }),
        forged(
            "CRC mismatch", [](Bytes& s) { s[s.size() - 8] ^= 1; }, false),
        forged(
            "length field mismatch", [](Bytes& s) { s[s.size() - 4] ^= 1; }, false),
        forged(
            "rawSize one more than the member holds",
            [](Bytes& s) { store_u32le(s.data(), load_u32le(s.data()) + 1); }, false),
        // Under the address-space limit: decoding must not allocate what rawSize claims.
        forged(
            "rawSize of 4 GiB over a tiny member",
            [](Bytes& s) { store_u32le(s.data(), 0xFFFFFFFFu); }, false),
    };
}

Forged inflates_past_raw_size() {
    // 64 MiB of zeros in a member of 64 KiB, under a rawSize of 16: the payload is the first
    // 16 bytes, and memory stays small.
    Bytes stored = envelope_of(Bytes(64u << 20, 0));
    store_u32le(stored.data(), 16);
    return {"member inflates to far more than rawSize",
            one_entry({.name = "\\z.txt", .stored = stored}),
            "050%: unpacking .\\z.txt\n",
            0,
            "050%: packing .\\z.txt\n",
            0,
            [](const fs::path& work) { EXPECT_EQ(read_file(work / "z.txt"), Bytes(16, 0)); },
            true,
            list_line(16, static_cast<std::uint32_t>(stored.size()), "c--", "file", ".\\z.txt"),
            0};
}

Forged name_case(std::string name, std::string diskPath, bool created, bool refused = false) {
    const Bytes archive = one_entry({.name = name, .stored = to_bytes("n")});
    std::string x = "050%: unpacking " + diskPath + "\n";
    std::string u = "050%: packing " + diskPath + "\n";
    if (!created) {
        x += "Error: can't create file " + name + "\n";
        u += "Error: can't open file " + diskPath + "\n";
    }
    return {"name \"" + name + "\"",
            archive,
            x,
            created ? 0 : 1,
            u,
            created ? 0 : 1,
            nullptr,
            true,
            list_line(1, 1, refused ? "--r" : "---", "file", diskPath),
            0};
}

std::vector<Forged> forged_names() {
    const std::string longName = "\\" + std::string(258, 'n');
    PakPlan duplicates;
    duplicates.entries = {{.name = "\\d.txt", .stored = to_bytes("first")},
                          {.name = "\\d.txt", .stored = to_bytes("second")}};
    return {
        name_case("..\\x.txt", "...\\x.txt", false, true),
        name_case("\\a\\..\\..\\x.txt", ".\\a\\..\\..\\x.txt", false, true),
        name_case("\\a\\..", ".\\a\\..", false, true),
        name_case("/a/../../x.txt", "./a/../../x.txt", false, true),
        name_case("\\a/..\\../x.txt", ".\\a/..\\../x.txt", false, true),
        name_case(".\\x.txt", "..\\x.txt", false, true),
        name_case("./x.txt", "../x.txt", false, true),
        name_case("C:..\\x.txt", ".C:..\\x.txt", false, true),
        name_case("C:\\x.txt", ".C:\\x.txt", false),  // ".C:" is no directory here
        name_case("C:x.txt", ".C:x.txt", true),
        name_case("\\\\x.txt", ".\\\\x.txt", true),
        name_case("/x.txt", "./x.txt", true),
        name_case("\\\\\\", ".\\\\\\", false),
        name_case("///", ".///", false),
        name_case("...", "....", true),
        name_case("\\.\\.\\.", ".\\.\\.\\.", false),
        name_case("", ".", false),
        name_case("\\a..b\\..c.txt", ".\\a..b\\..c.txt", true),
        name_case(longName, "." + longName, false),  // a component too long for the disk
        {"duplicate names", with_ok(duplicates),
         "033%: unpacking .\\d.txt\n066%: unpacking .\\d.txt\n", 0,
         "033%: packing .\\d.txt\n066%: packing .\\d.txt\n", 0,
         [](const fs::path& work) { EXPECT_EQ(read_file(work / "d.txt"), to_bytes("second")); },
         true,
         list_line(5, 5, "---", "file", ".\\d.txt") + list_line(6, 6, "---", "file", ".\\d.txt"),
         0},
    };
}

// A texture payload that its own header overstates is written out unchanged.
Forged short_texture(std::string what, Bytes payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    return {std::move(what),
            one_entry({.name = "\\t.bin", .stored = payload}),
            "050%: unpacking .\\t.bin\n",
            0,
            "050%: packing .\\t.bin\n",
            0,
            [payload](const fs::path& work) { EXPECT_EQ(read_file(work / "t.bin"), payload); },
            true,
            list_line(size, size, "---", "file", ".\\t.bin"),
            0};
}

std::vector<Forged> forged_textures() {
    Bytes tooShort = to_bytes("S3TC");
    tooShort.resize(20, 1);
    Bytes overstated = pakwriter::texture_payload(fourcc("ABGR"), 0, 2, 2, Bytes(16, 7));
    store_u32le(overstated.data() + 16, 17);
    return {
        short_texture("texture payload shorter than its header", tooShort),
        short_texture("texture whose dataSize passes its end", overstated),
        // The archive being extracted is never overwritten, nor taken as the entry's file.
        {"entry named like the archive", one_entry({.name = "\\a.pak", .stored = to_bytes("x")}),
         "050%: unpacking .\\a.pak\nError: can't create file \\a.pak\n", 1,
         "050%: packing .\\a.pak\nError: can't open file .\\a.pak\n", 1, nullptr, true,
         list_line(1, 1, "---", "file", ".\\a.pak"), 0},
    };
}

std::vector<Forged> all_forged() {
    std::vector<Forged> all;
    for (auto part :
         {refused_archives(), entries_past_the_end(), damaged_envelopes(),
          std::vector<Forged>{inflates_past_raw_size()}, forged_names(), forged_textures()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Every path below `root` outside `work`, with the bytes of files; directories as "dir".
std::vector<std::pair<std::string, Bytes>> outside(const fs::path& root, const fs::path& work) {
    std::vector<std::pair<std::string, Bytes>> items;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const auto relative = fs::relative(item.path(), work);
        if (!relative.empty() && *relative.begin() != "..") continue;  // inside work
        items.emplace_back(fs::relative(item.path(), root).generic_string(),
                           item.is_regular_file() ? read_file(item.path()) : to_bytes("dir"));
    }
    std::sort(items.begin(), items.end());
    return items;
}

// A new archive that was written loads, with the source's entry count.
void expect_sound_new_archive(const fs::path& work, std::size_t entryCount) {
    for (const auto& item : fs::directory_iterator(work))
        EXPECT_NE(item.path().extension(), ".part") << "unfinished file left";
    if (!fs::exists(work / "a.pak.new")) return;
    const Bytes bytes = read_file(work / "a.pak.new");
    const auto directory = read_pak_directory(memory_source(bytes));
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->entries.size(), entryCount);
    for (const auto& entry : directory->entries)
        EXPECT_LE(std::uint64_t{entry.offset} + entry.size, bytes.size()) << entry.name;
}

TEST(ForgedArchive, EachThroughListTestExtractThenUpdate) {
    const auto cases = all_forged();
    EXPECT_GE(cases.size(), 30u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const fs::path work = root.path() / "a" / "b" / "work";
        fs::create_directories(work);
        write_file(root.path() / "sentinel.txt", to_bytes("outside"));
        write_file(work / "a.pak", c.archive);
        const auto before = outside(root.path(), work);

        // l and t write nothing: the folder still holds the archive alone.
        const auto l = run_tool({"l", "a.pak"}, work, memory_limit());
        const std::string okL = list_line(4, 4, "---", "file", ".\\ok.txt");
        EXPECT_EQ(l.output, c.withOk ? with_totals(c.listLines + okL) : c.listLines);
        EXPECT_EQ(l.exitCode, c.listStatus);
        const auto t = run_tool({"t", "a.pak"}, work, memory_limit());
        const std::string okT = c.withOk ? "100%: testing .\\ok.txt\n" : "";
        const std::string linesT = test_lines(c.extractLines) + okT;
        EXPECT_EQ(t.output, linesT);
        EXPECT_EQ(t.exitCode, linesT.find("Error:") == std::string::npos ? 0 : 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);

        const auto x = run_tool({"x", "a.pak"}, work, memory_limit());
        const std::string okX = c.withOk ? "100%: unpacking .\\ok.txt\n" : "";
        EXPECT_EQ(x.output, c.extractLines + okX);
        EXPECT_EQ(x.exitCode, c.extractStatus);
        if (c.withOk) {
            EXPECT_EQ(read_file(work / "ok.txt"), to_bytes(kOkContent));
        }
        if (c.check) c.check(work);

        const auto u = run_tool({"u", "a.pak"}, work, memory_limit());
        const std::string okU = c.withOk ? "100%: packing .\\ok.txt\n" : "";
        EXPECT_EQ(u.output, c.updateLines + okU);
        EXPECT_EQ(u.exitCode, c.updateStatus);

        EXPECT_EQ(read_file(work / "a.pak"), c.archive);
        EXPECT_EQ(outside(root.path(), work), before);
        if (c.withOk) {
            const auto source = read_pak_directory(memory_source(c.archive));
            expect_sound_new_archive(work, source->entries.size());
        } else {
            // Nothing created at all: the archive stands alone.
            EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
        }
    }
}

}  // namespace
}  // namespace mirevolt::test
