// x, u and x again on a small archive made from the fuzzer's bytes (names that collide, climb,
// differ in case or spell one file differently; flags; clean and unclean envelopes; textures;
// entries whose stored bytes start with the u32 26, as a trailer marker does), in a scratch
// directory: both extractions give the same tree, nothing outside the scratch directory
// changes, and every entry that extraction could decode keeps its stored bytes in the new archive.
// Then a adds a file and d deletes entries: the other entries keep their stored bytes, and a
// plain file added comes back byte for byte. Last, x of some of the entries (with or without
// --png) and u --present of that tree: every entry that extraction could decode keeps its
// stored bytes, whatever files it shares with entries that were not extracted.
// Each archive a, d and u (after one file is edited) made, names with bytes above 127 and
// entries that share a file among them, exported as a mod (a folder or a zip file, textures as
// PNG pictures or not) against the one before and applied onto it, gives its bytes again (with
// PNG pictures, its entries, their storage and every other entry's bytes); an export that
// refuses leaves nothing behind.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "archive/pak_directory.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "codec/texture_pixels.hpp"
#include "commands/add.hpp"
#include "commands/apply.hpp"
#include "commands/delete.hpp"
#include "commands/diff.hpp"
#include "commands/extract.hpp"
#include "commands/update.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/pak_inputs.hpp"
#include "fuzz/scratch_files.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "platform/platform.hpp"
#include "rebuild/new_entry_conventions.hpp"
#include "rebuild/tree_index.hpp"
#include "tools/pak_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirevolt;
using namespace mirevolt::pakwriter;
using fuzz::require;
using namespace mirevolt::fuzz;

const Bytes kSentinel = {'k', 'e', 'e', 'p'};

struct Scratch {
    ScratchFolder folder{"mirevolt-fuzz-trip-"};
    const fs::path root = folder.root;
    const fs::path first = root / "d1" / "first";
    const fs::path second = root / "d1" / "second";
    const fs::path third = root / "d1" / "third";
    std::FILE* quiet = nullptr;

    Scratch() {
        quiet = std::fopen("/dev/null", "w");
        require(quiet != nullptr, "can't open /dev/null");
        write_bytes(root / "sentinel", kSentinel);
    }
    ~Scratch() { std::fclose(quiet); }
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

// Every file below `dir` but the archives, by relative path.
std::set<std::pair<std::string, Bytes>> tree_of(const fs::path& dir) {
    std::set<std::pair<std::string, Bytes>> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string relative = fs::relative(item.path(), dir).generic_string();
        // The record of what x wrote stamps each file: it differs between any two trees.
        if (relative == "a.pak" || relative == "a.pak.new" || relative == kTreeIndexName) continue;
        files.emplace(relative, item.is_regular_file() ? read_bytes(item.path()) : Bytes{});
    }
    return files;
}

void check_outside_untouched(const Scratch& s) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(s.root))
        names.insert(item.path().filename().string());
    require(names == std::set<std::string>{"d1", "sentinel"}, "a stranger beside the scratch");
    require(read_bytes(s.root / "sentinel") == kSentinel, "the sentinel changed");
}

std::optional<Bytes> stored_of(ByteView archive, const PakEntry& entry) {
    if (std::uint64_t{entry.offset} + entry.size > archive.size()) return std::nullopt;
    const auto bytes = archive.subspan(entry.offset, entry.size);
    return Bytes(bytes.begin(), bytes.end());
}

// Each entry that extraction could decode has the same stored bytes in the new archive.
void check_decodable_entries_kept(ByteView source, ByteView updated) {
    const auto before = read_pak_directory(memory_source(source));
    const auto after = read_pak_directory(memory_source(updated));
    require(before && after, "an archive that can't be read back");
    require(before->entries.size() == after->entries.size(), "the entry count changed");
    for (std::size_t i = 0; i < before->entries.size(); ++i) {
        const PakEntry& entry = before->entries[i];
        auto stored = stored_of(source, entry);
        if (!stored || !decode_envelope(*stored, entry.compressed)) continue;
        require(stored_of(updated, after->entries[i]) == stored, "a decodable entry changed");
        require(after->entries[i].hasTrailer == entry.hasTrailer, "a trailer marker changed");
    }
}

// The archive is laid out as planned, every entry right behind the one before: a marker is
// read exactly where one was written, whatever the next entry's stored bytes start with.
void check_trailers_read_back(const PakPlan& plan, ByteView source) {
    const auto directory = read_pak_directory(memory_source(source));
    require(directory.has_value(), "a planned archive can't be read");
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        require(directory->entries[i].hasTrailer == plan.entries[i].trailer,
                "a trailer marker read where none was written, or missed");
}

const char* const kNewPaths[] = {
    "n/new.txt",        "N/NEW.TXT", "a.txt",         "A.TXT",      "d/c.texture.dds",
    "x.textures/y.bin", "d/b.tga",   "\xE9t\xE9.txt", "d/\xC9.txt", "d/./b.tga",
};

std::string new_path(Input& in) {
    const std::uint8_t pick = in.byte();
    if (pick < 200) return kNewPaths[pick % std::size(kNewPaths)];
    std::string path = "n";
    for (const std::uint8_t c : in.bytes(pick % 8))
        path.push_back("abAB.\\/_"[c % 8]);
    return path;
}

std::optional<bool> flag_choice(std::uint8_t byte) {
    if (byte % 3 == 0) return std::nullopt;
    return byte % 3 == 1;
}

PakDirectory directory_of(ByteView archive) {
    auto directory = read_pak_directory(memory_source(archive));
    require(directory.has_value(), "a new archive that can't be read back");
    return *directory;
}

// The entries of `after` from `first` on are those of `before` at `kept`, with their bytes.
void check_kept(ByteView before, ByteView after, const std::vector<std::size_t>& kept) {
    const PakDirectory old = directory_of(before);
    const PakDirectory now = directory_of(after);
    // Without entries the probe has no first entry to find the bias by.
    require(now.bias == old.bias || now.entries.empty(), "the directory bias changed");
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const PakEntry& entry = old.entries[kept[i]];
        require(now.entries[i].name == entry.name, "an entry moved or was renamed");
        require(stored_of(after, now.entries[i]) == stored_of(before, entry) ||
                    !stored_of(before, entry),
                "a kept entry changed");
    }
}

// a with one file: the new archive holds the old entries (one of them maybe packed from the
// file) and, when the file became a new entry, that entry last.
void add_one_file(Input& in, ByteView archive, Console& console) {
    const std::string path = new_path(in);
    const std::string native = native_path(path);
    const Bytes content = in.bytes(in.byte());
    if (path_kind(native) == PathKind::missing) {
        std::error_code ignored;
        fs::create_directories(fs::path(native).parent_path(), ignored);
        auto out = create_output_replacing(native);
        if (!out || !out->write(content) || !out->commit()) return;
    }
    if (path_kind(native) != PathKind::other) return;
    const Bytes file = read_bytes(native);
    Options options;
    options.output = "added.pak";
    options.compress = flag_choice(in.byte());
    options.marker = flag_choice(in.byte());
    const std::string operand = path;
    add_entries("a.pak", std::span(&operand, 1), options, console);
    if (!fs::exists("added.pak")) return;
    const Bytes added = read_bytes("added.pak");
    const auto before = directory_of(archive).entries;
    const auto after = directory_of(added).entries;
    require(after.size() == before.size() || after.size() == before.size() + 1,
            "a wrote a wrong number of entries");
    if (after.size() == before.size()) return;  // the file was an entry's
    std::vector<std::size_t> kept(before.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = i;
    check_kept(archive, added, kept);
    const NewEntryName named = new_entry_name(path);
    require(after.back().name == named.name, "the new entry has another name");
    require(!options.compress || after.back().compressed == *options.compress,
            "--compress or --store was not followed");
    require(!options.marker || after.back().hasTrailer == *options.marker,
            "--marker or --no-marker was not followed");
    const std::string lower = ascii_lower(named.diskPath);
    if (lower.find(".tga") != std::string::npos || lower.find(".texture.dds") != std::string::npos)
        return;  // converted
    const auto payload = decode_envelope(*stored_of(added, after.back()), after.back().compressed);
    require(payload == file, "a plain file added doesn't come back");
}

// d with a name: the entries it selects are gone, the others keep their bytes in order.
void delete_some(Input& in, ByteView archive, Console& console) {
    const auto entries = directory_of(archive).entries;
    const std::string name = in.byte() % 4 == 0 || entries.empty()
                                 ? std::string("*") + static_cast<char>("abt."[in.byte() % 4]) + "*"
                                 : entries[in.byte() % entries.size()].name;
    const EntrySelection selection = select_entries(std::span(&name, 1), entries);
    Options options;
    options.output = "deleted.pak";
    delete_entries("a.pak", std::span(&name, 1), options, console);
    if (selection.count == 0) {
        require(!fs::exists("deleted.pak"), "d wrote an archive for a name that selects nothing");
        return;
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!selection.selected[i]) kept.push_back(i);
    const Bytes deleted = read_bytes("deleted.pak");
    require(directory_of(deleted).entries.size() == kept.size(), "d left a wrong number");
    check_kept(archive, deleted, kept);
}

// u after the file x wrote for one entry is written over: the entries that share the file
// (spelled alike on either system) are packed from it, or their file is refused.
void edit_one_file(Input& in, const PakPlan& plan, Console& console) {
    if (plan.entries.empty()) return;
    const DiskPath disk = entry_disk_path(plan.entries[in.byte() % plan.entries.size()].name);
    const Bytes content = in.bytes(in.byte());
    if (disk.refused || path_kind(native_path(disk.path)) != PathKind::other) return;
    auto out = create_output_replacing(native_path(disk.path));
    if (!out || !out->write(content) || !out->commit()) return;
    Options options;
    options.output = "edited.pak";
    update_pak("a.pak", {}, options, console);
}

// Whether an entry's payload is a texture, which a PNG picture gives back encoded anew.
bool is_texture(ByteView archive, const PakEntry& entry) {
    const auto stored = stored_of(archive, entry);
    const auto payload = stored ? decode_envelope(*stored, entry.compressed) : std::nullopt;
    return payload && texture_layout(*payload);
}

// NEW's entries in order with their storage, and every entry's stored bytes but those of
// textures when they went through PNG pictures.
void check_same_archive(ByteView got, ByteView wanted, bool pictures) {
    if (!pictures) {
        require(std::equal(got.begin(), got.end(), wanted.begin(), wanted.end()),
                "apply of an exported mod gives another archive");
        return;
    }
    const auto gotEntries = directory_of(got).entries;
    const auto wantedEntries = directory_of(wanted).entries;
    require(gotEntries.size() == wantedEntries.size(),
            "apply of an exported mod gives another number of entries");
    for (std::size_t i = 0; i < gotEntries.size(); ++i) {
        const PakEntry& entry = wantedEntries[i];
        require(gotEntries[i].name == entry.name && gotEntries[i].compressed == entry.compressed &&
                    gotEntries[i].hasTrailer == entry.hasTrailer,
                "apply of an exported mod gives another entry or storage");
        if (is_texture(wanted, entry)) continue;
        require(stored_of(got, gotEntries[i]) == stored_of(wanted, entry),
                "apply of an exported mod gives other bytes");
    }
}

// diff --export OLD NEW, as a folder or a zip file, with textures as PNG pictures or not, then
// apply of that mod onto a copy of OLD gives NEW (unless the export named changes it can't
// carry). An export that refuses writes nothing.
// `salt` turns the fuzzer's byte into the form, so that inputs that ran out try both.
void export_then_apply(Input& in, std::uint8_t salt, const std::string& newPath,
                       ByteView oldArchive, Console& console) {
    if (!fs::exists(newPath)) return;
    std::error_code ignored;
    fs::remove_all("mod", ignored);
    for (const char* name : {"mod.zip", "g.pak", "g.pak.orig", "g.pak.orig.sha256", "g.pak.lock"})
        fs::remove(name, ignored);
    write_bytes("g.pak", oldArchive);
    const std::uint8_t form = in.byte() ^ salt;
    const std::string mod = form % 2 == 0 ? "mod" : "mod.zip";
    Options exporting;
    exporting.png = form / 2 % 2 == 1;
    bool noted = false;
    Console noting = console;
    noting.capture = [&](const CapturedLine& line) {
        noted = noted || line.text.find("note:") != std::string_view::npos;
    };
    const int status = export_mod(mod, "g.pak", newPath, {}, exporting, noting);
    if (status != kExportWritten) require(!fs::exists(mod), "an export that failed left a mod");
    if (status != kExportWritten) return;  // the same, or an entry that can't be written
    apply_mods("g.pak", std::span(&mod, 1), Options{}, console);
    if (!fs::exists("g.pak.orig")) return;  // refused: nothing to pack, or a file can't be
    if (noted) return;                      // a change the mod can't carry was left out
    check_same_archive(read_bytes("g.pak"), read_bytes(newPath), exporting.png);
}

// x of the entries that one or two of their names select, as PNG pictures or not, then
// u --present of what it wrote.
void partial_round_trip(Input& in, const PakPlan& plan, ByteView source, Console& console) {
    std::vector<std::string> names;
    const std::size_t count = plan.entries.empty() ? 0 : 1 + in.byte() % 2;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(plan.entries[in.byte() % plan.entries.size()].name);
    Options extract;
    extract.png = in.byte() % 2 == 0;
    write_bytes("a.pak", source);
    extract_all("a.pak", names, extract, console);
    Options update;
    update.present = true;
    update_pak("a.pak", {}, update, console);
    if (!fs::exists("a.pak.new")) return;  // no file was written or taken
    check_decodable_entries_kept(source, read_bytes("a.pak.new"));
}

void clear(const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    Input in{data, size};
    const PakPlan plan = plan_of(in);
    const Bytes source = build_pak(plan);
    check_trailers_read_back(plan, source);
    Console console{.out = s.quiet, .err = s.quiet};

    clear(s.first);
    fs::current_path(s.first);
    write_bytes("a.pak", source);
    extract_all("a.pak", {}, Options{}, console);
    update_pak("a.pak", {}, Options{}, console);
    // No entry's file could be extracted (every name refused, every entry damaged): u then has
    // nothing to pack and writes no archive.
    if (!fs::exists("a.pak.new")) return 0;
    const Bytes updated = read_bytes("a.pak.new");
    require(read_bytes("a.pak") == source, "the source archive changed");
    check_decodable_entries_kept(source, updated);

    clear(s.second);
    fs::current_path(s.second);
    write_bytes("a.pak", updated);
    extract_all("a.pak", {}, Options{}, console);
    require(tree_of(s.first) == tree_of(s.second), "extracting the new archive gives another tree");
    add_one_file(in, updated, console);
    delete_some(in, updated, console);
    export_then_apply(in, 0, "deleted.pak", updated, console);
    export_then_apply(in, 3, "added.pak", updated, console);
    edit_one_file(in, plan, console);
    export_then_apply(in, 1, "edited.pak", updated, console);

    clear(s.third);
    fs::current_path(s.third);
    partial_round_trip(in, plan, source, console);
    check_outside_untouched(s);
    return 0;
}
