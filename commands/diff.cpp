#include "commands/diff.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>
#include <vector>

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/zip_file.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/mod_manifest.hpp"
#include "rebuild/tree_writer.hpp"
#include "run/decode_run.hpp"
#include "run/source_archive.hpp"
#include "run/summary.hpp"

namespace mirevolt {
namespace {

enum class Sameness { same, differs, trouble };

// The payload of one side's entry, or an error line naming the entry and its archive.
std::optional<Bytes> payload_of(const std::string& path, const PakEntry& entry,
                                std::optional<Bytes> stored, Console& console) {
    if (!stored) {
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "its stored bytes pass the end of " + path);
        return std::nullopt;
    }
    auto payload = decode_envelope(std::move(*stored), entry.compressed);
    if (!payload)
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "its compressed data in " + path + " is cut short or corrupt");
    return payload;
}

// Equal stored bytes hold equal payloads; different ones are decoded and compared, so that an
// entry compressed anew but equal is the same.
Sameness compare_entries(const SourceArchive& oldArchive, const std::string& oldPath,
                         const PakEntry& oldEntry, const SourceArchive& newArchive,
                         const std::string& newPath, const PakEntry& newEntry, Console& console) {
    try {
        auto oldStored = read_stored_bytes(oldArchive, oldEntry);
        auto newStored = read_stored_bytes(newArchive, newEntry);
        if (oldStored && newStored && oldEntry.compressed == newEntry.compressed &&
            *oldStored == *newStored)
            return Sameness::same;
        const auto oldPayload = payload_of(oldPath, oldEntry, std::move(oldStored), console);
        if (!oldPayload) return Sameness::trouble;
        const auto newPayload = payload_of(newPath, newEntry, std::move(newStored), console);
        if (!newPayload) return Sameness::trouble;
        return *oldPayload == *newPayload ? Sameness::same : Sameness::differs;
    } catch (const std::bad_alloc&) {
        print_error(console, ErrorKind::outOfMemory, newEntry.name,
                    "not enough memory for this entry");
        return Sameness::trouble;
    }
}

// For each entry of `to`, the entry of `from` with the same stored name: the first entry of
// that name pairs with the first, the second with the second.
std::vector<std::optional<std::size_t>> pair_entries(const std::vector<PakEntry>& from,
                                                     const std::vector<PakEntry>& to) {
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = from.size(); i-- > 0;)
        byName[from[i].name].push_back(i);
    std::vector<std::optional<std::size_t>> pairs(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) {
        auto found = byName.find(to[i].name);
        if (found == byName.end() || found->second.empty()) continue;
        pairs[i] = found->second.back();
        found->second.pop_back();
    }
    return pairs;
}

// The names that select no entry in either archive get "no entry matches" lines.
bool report_unmatched(const EntrySelection& oldSelection, const EntrySelection& newSelection,
                      Console& console) {
    bool any = false;
    for (const std::string& name : oldSelection.unmatched) {
        if (std::find(newSelection.unmatched.begin(), newSelection.unmatched.end(), name) ==
            newSelection.unmatched.end())
            continue;
        print_error(console, ErrorKind::noEntryMatches, name);
        any = true;
    }
    return any;
}

}  // namespace

namespace {

// What NEW changes against OLD, among the entries the names select.
struct ArchiveDiff {
    std::vector<std::size_t> changed;  // NEW's indices of changed and added entries, in order
    std::vector<bool> added;           // per NEW entry: it has no OLD entry of its name
    std::vector<std::size_t> removed;  // OLD's indices of entries NEW doesn't have
    bool trouble = false;
};

// Compares the two archives; `line` gets each "changed", "added" and "removed" line in order.
ArchiveDiff compare_archives(const SourceArchive& oldArchive, const std::string& oldPath,
                             const EntrySelection& oldSelection, const SourceArchive& newArchive,
                             const std::string& newPath, const EntrySelection& newSelection,
                             const std::function<void(const std::string&)>& line,
                             Console& console) {
    const auto& oldEntries = oldArchive.directory.entries;
    const auto& newEntries = newArchive.directory.entries;
    const auto oldOfNew = pair_entries(oldEntries, newEntries);
    std::vector<bool> oldPaired(oldEntries.size(), false);
    ArchiveDiff diff;
    diff.added.assign(newEntries.size(), false);
    for (std::size_t i = 0; i < newEntries.size(); ++i) {
        if (oldOfNew[i]) oldPaired[*oldOfNew[i]] = true;
        const bool selected =
            newSelection.selected[i] || (oldOfNew[i] && oldSelection.selected[*oldOfNew[i]]);
        if (!selected) continue;
        if (!oldOfNew[i]) {
            line("added " + newEntries[i].name);
            diff.changed.push_back(i);
            diff.added[i] = true;
            continue;
        }
        const Sameness sameness = compare_entries(oldArchive, oldPath, oldEntries[*oldOfNew[i]],
                                                  newArchive, newPath, newEntries[i], console);
        if (sameness == Sameness::differs) {
            line("changed " + newEntries[i].name);
            diff.changed.push_back(i);
        }
        diff.trouble = diff.trouble || sameness == Sameness::trouble;
    }
    for (std::size_t i = 0; i < oldEntries.size(); ++i) {
        if (oldPaired[i] || !oldSelection.selected[i]) continue;
        line("removed " + oldEntries[i].name);
        diff.removed.push_back(i);
    }
    return diff;
}

// Writes the manifest at the mod folder's root; false after an error line.
bool write_manifest(const std::string& dest, const ModManifest& manifest, Console& console) {
    const std::string path = dest + "/" + std::string(kModManifestName);
    const std::string text = format_manifest(manifest);
    SystemError error;
    auto file = create_output_replacing(native_path(path), &error);
    if (file &&
        file->write(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) &&
        file->commit())
        return true;
    print_error(console, file ? ErrorKind::cantWrite : ErrorKind::cantCreate, path,
                system_error_text(file ? file->error() : error));
    return false;
}

// The zip member name of a disk path: ".\\a\\b.txt" is "a/b.txt".
std::string zip_name(const std::string& diskPath) {
    std::string name = diskPath.starts_with(".\\") ? diskPath.substr(2) : diskPath;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The file x writes for entry `i` of the archive, as a zip member; an error line when it can't
// be had.
std::optional<ZipFileBytes> member_of(const SourceArchive& archive, const DirectoryFiles& files,
                                      std::size_t i, bool png, Console& console) {
    const PakEntry& entry = archive.directory.entries[i];
    const DiskPath& disk = files.entries[i].disk;
    if (disk.refused) {
        print_error(console, ErrorKind::cantCreate, entry.name, disk.path, kRefusedNameReason);
        return std::nullopt;
    }
    DecodedTreeFile file = decode_tree_file(archive, files, i, png);
    if (!file.decoded.entry) {
        print_error(console, file.decoded.error, entry.name, file.path.path, file.decoded.reason);
        return std::nullopt;
    }
    ExtractedFile& written = file.decoded.entry->file;
    ZipFileBytes member{zip_name(file.path.path), std::move(written.header)};
    member.bytes.insert(member.bytes.end(), written.body.begin(), written.body.end());
    return member;
}

// Writes the changed entries' files and the manifest as one zip file at `dest`, members sorted
// by name; false after an error line.
bool write_mod_zip(const std::string& dest, const SourceArchive& archive,
                   const std::vector<std::size_t>& indices, const ModManifest& manifest, bool png,
                   Console& console) {
    const DirectoryFiles files = archive_entry_files(archive.directory.entries);
    std::vector<ZipFileBytes> members;
    for (const std::size_t i : indices) {
        auto member = member_of(archive, files, i, png, console);
        if (!member) return false;
        members.push_back(std::move(*member));
    }
    const std::string text = format_manifest(manifest);
    members.push_back({std::string(kModManifestName), Bytes(text.begin(), text.end())});
    std::sort(members.begin(), members.end(),
              [](const ZipFileBytes& a, const ZipFileBytes& b) { return a.name < b.name; });
    std::string failure;
    const auto zip = write_zip(members, failure);
    if (!zip) {
        print_error(console, ErrorKind::cantWrite, dest, failure);
        return false;
    }
    SystemError error;
    auto file = create_output_replacing(native_path(dest), &error);
    if (file && file->write(*zip) && file->commit()) return true;
    print_error(console, file ? ErrorKind::cantWrite : ErrorKind::cantCreate, dest,
                system_error_text(file ? file->error() : error));
    return false;
}

// Why the changed entry `i` can't go into a mod exactly, or empty: apply refuses its name on
// Windows or on Linux (a mod made on one system applies on the other), or it shares its file
// with another entry on either system, and a mod can't say which of them the file is for.
std::string export_refusal(const std::vector<PakEntry>& entries, const DirectoryFiles& files,
                           std::size_t i) {
    const std::string& name = entries[i].name;
    if (entry_disk_path(name, PathRules::windows).refused ||
        entry_disk_path(name, PathRules::posix).refused)
        return std::string("apply would refuse the mod on Windows or Linux: ") + kRefusedNameReason;
    for (const std::size_t other : files.groups[files.entries[i].group])
        if (other != i)
            return "it shares its file with the entry " + printable_name(entries[other].name) +
                   " (on Windows, if not here), and a mod can't say which entry the file is for";
    return {};
}

// Whether every changed entry can go into a mod; an error line for the first that can't.
bool exportable(const SourceArchive& archive, const std::vector<std::size_t>& indices,
                Console& console) {
    const auto& entries = archive.directory.entries;
    std::vector<std::string> names;
    for (const PakEntry& entry : entries)
        names.push_back(entry.name);
    // Windows' rules join every pair of spellings that POSIX rules join.
    const DirectoryFiles files = entry_files(names, PathRules::windows);
    for (const std::size_t i : indices) {
        const std::string reason = export_refusal(entries, files, i);
        if (reason.empty()) continue;
        print_error(console, ErrorKind::cantCreate, entries[i].name,
                    entry_disk_path(entries[i].name).path, reason + "; nothing was written");
        return false;
    }
    return true;
}

// Whether NEW's changed entry `i` differs from OLD's entry `old` only in bytes that the file
// x writes doesn't hold (a texture's reserved words, say): apply of that file keeps OLD's
// bytes, so a mod can't carry the change.
bool change_outside_file(const SourceArchive& oldArchive, std::size_t old,
                         const SourceArchive& newArchive, std::size_t i) {
    const PakEntry& entry = newArchive.directory.entries[i];
    const PakEntry& oldEntry = oldArchive.directory.entries[old];
    auto stored = read_stored_bytes(newArchive, entry);
    auto file = stored ? extract_entry_file(std::move(*stored), entry.compressed) : std::nullopt;
    const auto oldStored = read_stored_bytes(oldArchive, oldEntry);
    if (!file || !oldStored) return false;
    Bytes bytes = std::move(file->file.header);
    bytes.insert(bytes.end(), file->file.body.begin(), file->file.body.end());
    return is_extracted_file(bytes, *oldStored, oldEntry.compressed);
}

// The changed entries a mod can carry; the others are named in a note, not exported.
std::vector<std::size_t> carried_changes(const SourceArchive& oldArchive,
                                         const SourceArchive& newArchive, const ArchiveDiff& diff,
                                         const std::string& dest, Console& console) {
    const auto oldOfNew = pair_entries(oldArchive.directory.entries, newArchive.directory.entries);
    std::vector<std::size_t> carried;
    std::vector<std::string> left;
    for (const std::size_t i : diff.changed) {
        if (!diff.added[i] && oldOfNew[i] &&
            change_outside_file(oldArchive, *oldOfNew[i], newArchive, i))
            left.push_back(newArchive.directory.entries[i].name);
        else
            carried.push_back(i);
    }
    note_files(dest, left,
               "entries whose change lies in bytes their files don't hold, not exported", console);
    return carried;
}

// Both archives opened, their entries selected by `names` and compared; nothing after the
// error lines.
struct ComparedArchives {
    SourceArchive oldArchive;
    SourceArchive newArchive;
    ArchiveDiff diff;
};

std::optional<ComparedArchives> open_and_compare(
    const std::string& oldPath, const std::string& newPath, std::span<const std::string> names,
    const std::function<void(const std::string&)>& line, Console& console) {
    auto oldArchive = open_source_archive(oldPath, console);
    if (!oldArchive) return std::nullopt;
    auto newArchive = open_source_archive(newPath, console);
    if (!newArchive) return std::nullopt;
    const EntrySelection oldSelection = select_entries(names, oldArchive->directory.entries);
    const EntrySelection newSelection = select_entries(names, newArchive->directory.entries);
    if (report_unmatched(oldSelection, newSelection, console)) return std::nullopt;
    ArchiveDiff diff = compare_archives(*oldArchive, oldPath, oldSelection, *newArchive, newPath,
                                        newSelection, line, console);
    if (diff.trouble) return std::nullopt;
    return ComparedArchives{std::move(*oldArchive), std::move(*newArchive), std::move(diff)};
}

int diff_status(const ArchiveDiff& diff) {
    return diff.changed.empty() && diff.removed.empty() ? kDiffSame : kDiffDiffers;
}

// The folders a folder export makes: each missing one on the way to `dest`, then `dest`,
// outermost first; nothing when `dest` is there already.
std::optional<std::vector<std::string>> folders_to_make(const std::string& dest) {
    std::string path = native_path(dest);
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    if (path_kind(path) != PathKind::missing) return std::nullopt;
    std::vector<std::string> folders;
    for (std::size_t i = 1; i < path.size(); ++i)
        if ((path[i] == '/' || path[i] == '\\') && path[i - 1] != '/' && path[i - 1] != '\\' &&
            path_kind(path.substr(0, i)) == PathKind::missing)
            folders.push_back(path.substr(0, i));
    folders.push_back(path);
    return folders;
}

// Removes what a failed folder export wrote: everything below `dest`, a folder the run made
// (files and links removed, never what a link points at), then the folders it made on the
// way, deepest first; a folder that holds anything else stays. A note when `dest` stays.
void remove_export_folder(const std::string& dest, const std::vector<std::string>& made,
                          Console& console) {
    // Parents come before their folders, so the folders are removed in reverse.
    std::vector<std::string> folders = made;
    for (std::size_t i = made.size() - 1; i < folders.size(); ++i) {
        const auto items = list_folder(folders[i]);
        for (const FolderItem& item : items.value_or(std::vector<FolderItem>{})) {
            const std::string path = folders[i] + "/" + item.name;
            if (item.kind == PathKind::directory)
                folders.push_back(path);
            else if (!remove_file(path))
                remove_empty_folder(path);  // a link to a folder, on Windows
        }
    }
    for (std::size_t i = folders.size(); i-- > 0;)
        remove_empty_folder(folders[i]);
    if (path_kind(made.back()) != PathKind::missing)
        print_note(console, dest, "the mod was written in part and could not all be removed");
}

// The error line for a destination that is there already.
void refuse_existing(const std::string& dest, bool toZip, Console& console) {
    print_error(console, ErrorKind::cantCreate, dest,
                std::string("it is there already: a mod is written whole into a new ") +
                    (toZip ? "zip file" : "folder") + "; name another or remove it");
}

// The mod's summary: its files counted, and where it went.
void print_export_summary(const std::string& dest, std::size_t files, Console& console) {
    print_summary(console,
                  counted(files, "file", "files") + " and the manifest written to " + dest);
}

}  // namespace

int diff_archives(const std::string& oldPath, const std::string& newPath,
                  std::span<const std::string> names, Console& console) {
    const auto compared = open_and_compare(
        oldPath, newPath, names, [&](const std::string& line) { print_line(console, line); },
        console);
    if (!compared) return kDiffTrouble;
    return diff_status(compared->diff);
}

int export_mod(const std::string& dest, const std::string& oldPath, const std::string& newPath,
               std::span<const std::string> names, const Options& options, Console& console) {
    const bool toZip = ascii_lower(dest).ends_with(".zip");
    if (path_kind(native_path(dest)) != PathKind::missing) {
        refuse_existing(dest, toZip, console);
        return kExportTrouble;
    }
    const auto compared = open_and_compare(
        oldPath, newPath, names, [](const std::string&) {}, console);
    if (!compared) return kExportTrouble;
    const ArchiveDiff& diff = compared->diff;
    const SourceArchive* oldArchive = &compared->oldArchive;
    const SourceArchive* newArchive = &compared->newArchive;
    if (diff_status(diff) == kDiffSame) {
        print_summary(console, "the archives hold the same entries: no mod written");
        return kExportNothing;
    }
    const auto against = digest_file(native_path(oldPath));
    if (!against) {
        print_error(console, ErrorKind::cantOpen, oldPath, "it can't be read again");
        return kExportTrouble;
    }
    ModManifest manifest{against->sha256, {}, {}};
    const auto& newEntries = newArchive->directory.entries;
    for (const std::size_t i : diff.changed) {
        if (diff.added[i])
            manifest.added.push_back({newEntries[i].name, NewEntryFlags{newEntries[i].compressed,
                                                                        newEntries[i].hasTrailer}});
    }
    for (const std::size_t i : diff.removed)
        manifest.deleted.push_back(oldArchive->directory.entries[i].name);
    if (!exportable(*newArchive, diff.changed, console)) return kExportTrouble;
    const std::vector<std::size_t> carried =
        carried_changes(*oldArchive, *newArchive, diff, dest, console);
    if (carried.empty() && manifest.deleted.empty()) {
        print_summary(console, "no change a mod can carry: no mod written");
        return kExportNothing;
    }
    if (toZip) {
        if (!write_mod_zip(dest, *newArchive, carried, manifest, options.png, console))
            return kExportTrouble;
        print_export_summary(dest, carried.size(), console);
        return kExportWritten;
    }
    // Looked at again just before writing: everything below a folder this run makes is its own,
    // and is removed when the mod can't be written whole.
    const auto made = folders_to_make(dest);
    if (!made) {
        refuse_existing(dest, false, console);
        return kExportTrouble;
    }
    Options extractOptions;
    extractOptions.dir = dest;
    extractOptions.png = options.png;
    const int errorsBefore = console.errors;
    write_entry_files(newPath, carried, extractOptions, console, false);
    if (console.errors != errorsBefore || !write_manifest(dest, manifest, console)) {
        remove_export_folder(dest, *made, console);
        return kExportTrouble;
    }
    print_export_summary(dest, carried.size(), console);
    return kExportWritten;
}

}  // namespace mirevolt
