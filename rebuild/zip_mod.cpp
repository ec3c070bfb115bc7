#include "rebuild/zip_mod.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "archive/pak_directory.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"
#include "platform/sha256.hpp"
#include "rebuild/mod_manifest.hpp"
#include "run/decode_run.hpp"
#include "run/run_limits.hpp"

namespace mirevolt {
namespace {

constexpr std::uint64_t kBudgetMiB = kModMemoryBudget >> 20;

// A member's name as a path below the mod's root, as files_below gives one: "\a\b.txt".
std::string held_name(const std::string& member) {
    std::string name = "\\" + member;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// The zip's file, unless it is larger than a mod may hold; nothing after an error line.
std::optional<InputFile> open_zip_file(const std::string& path, Console& console) {
    SystemError error;
    auto input = open_input(native_path(path), &error);
    if (!input) {
        print_error(console, ErrorKind::cantOpen, path, system_error_text(error));
        return std::nullopt;
    }
    if (input->size > kModMemoryBudget) {
        print_error(console, ErrorKind::unsupportedFile, path,
                    "the zip file passes " + std::to_string(kBudgetMiB) +
                        " MiB, more than a mod may hold in memory");
        return std::nullopt;
    }
    return input;
}

// The listed members as held files; why not when two of them are one file below the root on
// either system (Windows' rules join every pair that POSIX rules join), so that a mod means the
// same everywhere.
std::string hold_members(std::vector<ZipMember>& members, HeldFiles& held) {
    std::unordered_map<std::string, std::size_t> anySystem;
    for (ZipMember& member : members) {
        std::string name = held_name(member.name);
        const auto [slot, fresh] =
            anySystem.emplace(path_key("." + name, PathRules::windows), held.members.size());
        if (!fresh)
            return member.name + ": it is the same file as the member " +
                   held.members[slot->second].name;
        held.byKey.emplace(path_key("." + name, host_path_rules()), held.names.size());
        held.names.push_back(std::move(name));
        held.members.push_back(std::move(member));
    }
    return {};
}

// Inflates every member once, without keeping its bytes: each must be its declared size with
// its CRC, so that a damaged zip is refused before anything is built; their digests are taken
// on the way. Why not, for people.
std::string check_members(zip* archive, const std::vector<ZipMember>& members,
                          std::vector<std::optional<Sha256Digest>>& digests) {
    for (const ZipMember& member : members) {
        Sha256 hash;
        const ZipFault fault =
            read_zip_member(archive, member, [&](ByteView piece) { hash.update(piece); });
        if (fault.kind != ZipFault::Kind::none) return member.name + ": " + zip_fault_text(fault);
        const Sha256Digest digest = hash.finish();
        digests.push_back(hash.ok() ? std::optional(digest) : std::nullopt);
    }
    return {};
}

// Why the zip's listing ends early, for people; empty when it doesn't.
std::string listing_failure(const ZipListing& listing, const std::string& refusal) {
    if (listing.refused) return listing.faultName + ": " + refusal;
    if (listing.fault.kind == ZipFault::Kind::none) return {};
    const std::string text = zip_fault_text(listing.fault);
    return listing.faultName.empty() ? text : listing.faultName + ": " + text;
}

// The one folder every member lies in, with its separator ("Caf\xC3\xA9 Mod/"), as a zip made
// of a folder holds it; empty when the members don't share one.
std::string shared_top_folder(const std::vector<ZipMember>& members) {
    if (members.empty()) return {};
    const std::string& first = members.front().name;
    const std::size_t end = first.find_first_of("/\\");
    if (end == std::string::npos || end == 0) return {};
    const std::string top = first.substr(0, end + 1);
    for (const ZipMember& member : members)
        if (!member.name.starts_with(top.substr(0, end)) || member.name.size() <= end + 1 ||
            (member.name[end] != '/' && member.name[end] != '\\'))
            return {};
    return top;
}

// Whether a member, with `cut` bytes of its name left out, is the manifest or an entry's file.
bool member_fits(const std::string& name, std::size_t cut,
                 const std::unordered_set<std::string>& entryKeys) {
    const std::string below = held_name(name.substr(cut));
    const PathRules rules = host_path_rules();
    return path_key(below, rules) == path_key("\\" + std::string(kModManifestName), rules) ||
           entryKeys.contains(path_key("." + below, rules));
}

// A zip whose members all lie in one top folder, where that folder (not the zip's root) holds
// the manifest or the entries' files, is read as if the folder were its root, with a note.
void take_top_folder_as_root(const SourceArchive& source, const std::string& path,
                             std::vector<ZipMember>& members, Console& console) {
    const std::string top = shared_top_folder(members);
    if (top.empty()) return;
    const auto keys = entry_file_keys(archive_entry_files(source.directory.entries));
    const auto fits = [&](std::size_t cut) {
        return std::any_of(members.begin(), members.end(), [&](const ZipMember& member) {
            return member_fits(member.name, cut, keys);
        });
    };
    if (fits(0) || !fits(top.size())) return;
    for (ZipMember& member : members)
        member.name.erase(0, top.size());
    print_note(console, path,
               "its files lie in one folder, " + top.substr(0, top.size() - 1) +
                   ", which is read as the mod's root");
}

}  // namespace

bool is_zip_mod(const std::string& path) {
    return ascii_lower(path).ends_with(".zip") &&
           path_kind(native_path(path)) != PathKind::directory;
}

std::string zip_member_refusal(const ZipMember& member, std::uint64_t& declaredSoFar) {
    const std::string& name = member.name;
    if (name.starts_with('/') || name.starts_with('\\') || (name.size() >= 2 && name[1] == ':'))
        return std::string("an absolute path or a drive: ") + kRefusedNameReason;
    const std::string entryName = held_name(name);
    if (entry_disk_path(entryName, PathRules::windows).refused ||
        entry_disk_path(entryName).refused)
        return kRefusedNameReason;
    if (member.size > kMaxArchiveSize)
        return "its declared size passes 4 GiB, more than an entry can hold";
    declaredSoFar += member.size;
    if (declaredSoFar > kModMemoryBudget)
        return "the zip's declared sizes pass " + std::to_string(kBudgetMiB) +
               " MiB, more than a mod may hold in memory";
    return {};
}

std::optional<FileTree> open_zip_mod(const SourceArchive& source, const std::string& path,
                                     Console& console) {
    auto file = open_zip_file(path, console);
    if (!file) return std::nullopt;
    auto zip = std::make_shared<HeldZip>();
    zip->file = std::move(*file);
    zip->bytes = {zip->file.size,
                  [held = zip.get()](std::uint64_t pos, std::span<std::uint8_t> out) {
                      return read_at(held->file, pos, out);
                  }};
    std::uint64_t declared = 0;
    std::string refusal;
    ZipListing listing = list_zip(zip->bytes, [&](const ZipMember& member) {
        refusal = zip_member_refusal(member, declared);
        return refusal.empty();
    });
    std::vector<std::optional<Sha256Digest>> digests;
    std::string failure = listing_failure(listing, refusal);
    if (failure.empty()) failure = check_members(listing.archive.get(), listing.members, digests);
    if (failure.empty()) take_top_folder_as_root(source, path, listing.members, console);
    HeldFiles held;
    if (failure.empty()) failure = hold_members(listing.members, held);
    if (!failure.empty()) {
        print_error(console, ErrorKind::unsupportedFile, path, failure);
        return std::nullopt;
    }
    held.digests = std::move(digests);
    zip->spare.push_back(std::move(listing.archive));
    held.zip = std::move(zip);
    return held_file_tree(source, path, std::move(held));
}

}  // namespace mirevolt
