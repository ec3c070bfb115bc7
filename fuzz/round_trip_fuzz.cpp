// x, u and x again on a small archive made from the fuzzer's bytes (names that collide, climb
// or differ in case; flags; clean and unclean envelopes; textures), in a scratch directory:
// both extractions give the same tree, nothing outside the scratch directory changes, and
// every entry that extraction could decode keeps its stored bytes in the new archive.
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "archive/pak_directory.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "commands/extract.hpp"
#include "platform/platform.hpp"
#include "commands/update.hpp"
#include "fuzz/fuzz_check.hpp"
#include "tools/pak_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirevolt;
using namespace mirevolt::pakwriter;
using fuzz::require;

// Takes the fuzzer's bytes one decision at a time; zeros once they run out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    Bytes bytes(std::size_t count) {
        Bytes out;
        while (out.size() < count && pos < size)
            out.push_back(data[pos++]);
        return out;
    }
};

const char* const kNames[] = {
    "\\a.txt",        "\\A.TXT",          "\\d\\b.tga",
    "\\d\\c.texture", "\\d\\c.texture.x", "\\t\\w.TEXTURE",
    "\\e.bin",        "\\..\\up.txt",     "\\d",
    "\\d\\e\\f.dds",  "\\a.pak",          "\\g\\h.texture.dds",
};

std::string entry_name(Input& in) {
    const std::uint8_t pick = in.byte();
    if (pick < 224) return kNames[pick % std::size(kNames)];
    std::string name = "\\n";
    for (const std::uint8_t c : in.bytes(pick % 8))
        name.push_back("abAB.\\/_"[c % 8]);
    return name;
}

Bytes texture(Input& in) {
    static const std::uint32_t magics[] = {kMagicS3tc, kMagicBgr, kMagicAbgr};
    static const std::uint32_t fourCCs[] = {fourcc("DXT1"), fourcc("DXT5"), 0};
    const std::uint8_t shape = in.byte();
    const std::uint32_t width = 1 + shape % 8;
    const std::uint32_t height = 1 + shape / 32;
    Bytes payload = texture_payload(magics[shape % 3], fourCCs[in.byte() % 3], width, height,
                                    in.bytes(in.byte()));
    if (in.byte() % 4 == 0) store_u32le(&payload[20], in.byte());  // a reserved value
    return payload;
}

Bytes payload_of(Input& in) {
    return in.byte() % 3 == 0 ? texture(in) : in.bytes(in.byte());
}

Bytes stored_bytes(Input& in) {
    const std::uint8_t kind = in.byte();
    const Bytes payload = payload_of(in);
    const auto rawSize = static_cast<std::uint32_t>(payload.size());
    switch (kind % 8) {
        case 0:
            return payload;
        case 1:
            return envelope_of(payload);
        case 2:
            return envelope_around(rawSize, gzip_member(payload, {.level = 1 + in.byte() % 9,
                                                                  .os = in.byte(),
                                                                  .fileName = "n"}));
        case 3: {  // two members
            const std::size_t cut = payload.empty() ? 0 : in.byte() % payload.size();
            Bytes members = gzip_member(ByteView(payload).first(cut));
            append_bytes(members, gzip_member(ByteView(payload).subspan(cut)));
            return envelope_around(rawSize, members);
        }
        case 4: {  // bytes behind the member, or a rawSize other than the member's
            Bytes members = gzip_member(payload);
            append_bytes(members, in.bytes(in.byte() % 16));
            return envelope_around(rawSize + in.byte() % 8 - in.byte() % 8, members);
        }
        case 5: {  // cut short
            Bytes envelope = envelope_of(payload);
            envelope.resize(envelope.size() - std::min<std::size_t>(envelope.size(), in.byte()));
            return envelope;
        }
        default:
            return in.bytes(in.byte());
    }
}

PakPlan plan_of(Input& in) {
    PakPlan plan;
    plan.bias = std::array<std::uint32_t, 3>{0, 18519, 18520}[in.byte() % 3];
    const int count = in.byte() % 7;
    for (int i = 0; i < count; ++i) {
        const std::string name = entry_name(in);
        const bool trailer = in.byte() % 4 == 0;
        plan.entries.push_back({.name = name, .stored = stored_bytes(in), .trailer = trailer});
    }
    return plan;
}

const Bytes kSentinel = {'k', 'e', 'e', 'p'};

struct Scratch {
    fs::path root;
    fs::path first;
    fs::path second;
    std::FILE* quiet = nullptr;

    Scratch() {
        std::random_device random;
        do {
            root = fs::temp_directory_path() / ("mirevolt-fuzz-trip-" + std::to_string(random()));
        } while (!fs::create_directory(root));
        first = root / "d1" / "first";
        second = root / "d1" / "second";
        quiet = std::fopen("/dev/null", "w");
        require(quiet != nullptr, "can't open /dev/null");
        auto file = create_output((root / "sentinel").string());
        require(file && file->write(kSentinel) && file->commit(), "can't write the sentinel");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::current_path(root.parent_path(), ignored);
        fs::remove_all(root, ignored);
        std::fclose(quiet);
    }
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

void write_bytes(const fs::path& path, ByteView bytes) {
    auto file = create_output(path.string());
    require(file && file->write(bytes) && file->commit(), "can't write a scratch file");
}

Bytes read_bytes(const fs::path& path) {
    Bytes bytes;
    require(read_whole_file(path.string(), bytes) == ReadResult::ok, "can't read a scratch file");
    return bytes;
}

// Every file below `dir` but the archives, by relative path.
std::set<std::pair<std::string, Bytes>> tree_of(const fs::path& dir) {
    std::set<std::pair<std::string, Bytes>> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string relative = fs::relative(item.path(), dir).generic_string();
        if (relative == "a.pak" || relative == "a.pak.new") continue;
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

void clear(const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    Input in{data, size};
    const Bytes source = build_pak(plan_of(in));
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
    check_outside_untouched(s);
    return 0;
}
