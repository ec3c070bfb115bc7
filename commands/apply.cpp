#include "commands/apply.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "commands/backup_record.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "platform/file_copy.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/mod_manifest.hpp"
#include "rebuild/new_entries.hpp"
#include "rebuild/rebuild.hpp"
#include "rebuild/zip_mod.hpp"
#include "run/decode_run.hpp"
#include "run/run_limits.hpp"
#include "run/summary.hpp"

namespace mirevolt {
namespace {

bool exists(const std::string& path) {
    return path_kind(native_path(path)) != PathKind::missing;
}

// How long a run waits for another apply or restore of the same archive to end.
constexpr std::chrono::seconds kLockWait{3};

// The exclusive lock of GAME.pak's lock file, held for the whole run of apply or restore so
// that two runs never interleave their steps; the system drops it when the process ends.
std::optional<NativeHandle> lock_game(const GameFiles& files, Console& console) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        bool busy = false;
        SystemError error;
        auto lock = try_lock_file(native_path(files.lock), busy, &error);
        if (lock) return lock;
        if (!busy) {
            print_error(
                console, ErrorKind::cantCreate, files.lock,
                create_reason(error, "work on a copy of the game in a folder you can write"));
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            print_error(console, ErrorKind::archiveInUse, files.game,
                        "another apply or restore of it is still running (it holds " + files.lock +
                            "); nothing was changed: try again when it has ended");
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A refusal, its own kind of line about `subject`: GAME.pak is left as it is, and why.
void refuse(ErrorKind kind, const std::string& subject, const std::string& reason,
            Console& console) {
    print_error(console, kind, subject, reason + "; nothing was changed");
}

// A name beside `base` that nothing has: `base`, else `base-2`, `base-3`, ...
std::string free_name(const std::string& base) {
    if (!exists(base)) return base;
    for (int n = 2;; ++n) {
        const std::string name = base + "-" + std::to_string(n);
        if (!exists(name)) return name;
    }
}

// Renames `path` to a free name from `base`, never over a file; that name, or empty after
// the error line.
std::string keep_aside(const std::string& path, const std::string& base, Console& console) {
    const std::string name = free_name(base);
    SystemError error;
    if (rename_keeping(native_path(path), native_path(name), &error)) return name;
    print_error(console, ErrorKind::cantWrite, path, replace_reason(error));
    return {};
}

std::optional<BackupRecord> read_record(const GameFiles& files, Console& console) {
    Bytes bytes;
    SystemError error;
    if (read_whole_file(native_path(files.record), bytes, &error) != ReadResult::ok) {
        print_error(console, ErrorKind::cantOpen, files.record, system_error_text(error));
        return std::nullopt;
    }
    auto record =
        parse_record(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!record)
        refuse(ErrorKind::damagedRecord, files.record,
               files.record + " is not a record that this tool wrote", console);
    return record;
}

std::optional<FileDigest> digest_or_report(const std::string& path, Console& console) {
    SystemError error;
    auto digest = digest_file(native_path(path), &error);
    if (!digest) print_error(console, ErrorKind::cantOpen, path, system_error_text(error));
    return digest;
}

// Writes a whole file under a temporary name and renames it over `path`.
bool write_file_safely(const std::string& path, ByteView bytes, Console& console) {
    SystemError error;
    auto file = create_output_replacing(native_path(path), &error);
    if (file && file->write(bytes) && file->sync() && file->commit()) {
        sync_folder_of(native_path(path));
        return true;
    }
    print_error(console, file ? ErrorKind::cantWrite : ErrorKind::cantCreate, path,
                system_error_text(file ? file->error() : error));
    return false;
}

bool write_record(const GameFiles& files, const BackupRecord& record, Console& console) {
    const std::string text = format_record(record);
    return write_file_safely(
        files.record, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        console);
}

// Copies the original to GAME.pak.orig under a temporary name, checking on the way that its
// bytes are those recorded, and renames the copy when it is whole.
bool copy_backup(const InputFile& original, const GameFiles& files, const FileDigest& expected,
                 Console& console) {
    SystemError error;
    auto out = create_output_replacing(native_path(files.backup), &error);
    if (!out) {
        print_error(console, ErrorKind::cantCreate, files.backup, system_error_text(error));
        return false;
    }
    Sha256 hash;
    const CopyStatus copied =
        copy_range(original, 0, original.size, {.file = &*out, .digest = &hash});
    if (copied == CopyStatus::writeFailed) {
        print_error(console, ErrorKind::cantWrite, files.backup, system_error_text(out->error()));
        return false;
    }
    if (copied != CopyStatus::ok || FileDigest{original.size, hash.finish()} != expected ||
        !hash.ok()) {
        print_error(console, ErrorKind::cantWrite, files.backup,
                    files.game + " changed while it was copied");
        return false;
    }
    if (out->sync() && out->commit()) {
        sync_folder_of(native_path(files.backup));
        return true;
    }
    print_error(console, ErrorKind::cantWrite, files.backup, system_error_text(out->error()));
    return false;
}

// GAME.pak as a run first saw it: its stamp, taken before its bytes were read, and their digest.
struct SeenGame {
    FileStamp stamp;
    FileDigest digest;
};

std::optional<SeenGame> look_at_game(const GameFiles& files, Console& console) {
    SystemError error;
    const auto stamp = file_stamp(native_path(files.game), &error);
    if (!stamp) {
        print_error(console, ErrorKind::cantOpen, files.game, system_error_text(error));
        return std::nullopt;
    }
    const auto digest = digest_or_report(files.game, console);
    if (!digest) return std::nullopt;
    return SeenGame{*stamp, *digest};
}

// Whether the file at `path` is still the GAME.pak a run saw: the same stamp, or, where the
// stamp moved, the same bytes. A file the run itself `renamed` has a new change time.
bool still_seen(const std::string& path, const SeenGame& seen, bool renamed = false) {
    auto stamp = file_stamp(native_path(path));
    if (stamp && renamed) stamp->changed = seen.stamp.changed;
    if (stamp && *stamp == seen.stamp) return true;
    const auto digest = digest_file(native_path(path));
    return digest && *digest == seen.digest;
}

// Works out the start from GAME.pak, the backup and the record, refusing when they don't fit.
std::optional<ApplyStart> find_start(const GameFiles& files, const SeenGame& seen,
                                     Console& console) {
    const bool hasRecord = exists(files.record);
    StartFacts facts;
    facts.game = seen.digest;
    if (hasRecord && !(facts.record = read_record(files, console))) return std::nullopt;
    if (exists(files.backup) && !(facts.backup = digest_or_report(files.backup, console)))
        return std::nullopt;
    StartChoice choice = choose_apply_start(files, facts);
    if (choice.gameUpdate)
        print_error(console, ErrorKind::changedSinceApply, files.game, choice.refusal);
    else if (!choice.start)
        refuse(ErrorKind::backupUnverified, files.backup, choice.refusal, console);
    return std::move(choice.start);
}

// Files of the mods `noted` (no manifest, no --add) that are no entry's file: named in a note, not
// packed.
std::vector<std::string> unused_mod_files(const std::vector<FileTree>& mods,
                                          const std::vector<bool>& noted) {
    std::vector<std::string> unused;
    const PathRules rules = host_path_rules();
    for (std::size_t m = 0; m < mods.size(); ++m) {
        if (!noted[m]) continue;
        const FileTree& mod = mods[m];
        const auto entryFiles = entry_file_keys(mod.files);
        for (const std::string& file : tree_file_names(mod))  // "\a\b.txt"
            if (!entryFiles.contains(path_key("." + file, rules)))
                unused.push_back(mod.root + file);
    }
    return unused;
}

// Each entry's source: its file in the last mod folder that has one for it (a file of a
// group of entries that share it counts for each of them). Entries that several folders have
// a file for are gathered for one note.
std::vector<std::string> plan_mods(const SourceArchive& source, RebuildPlan& plan) {
    std::vector<std::string> overlaps;
    const auto& entries = source.directory.entries;
    plan.entries.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int count = 0;
        for (std::size_t mod = 0; mod < plan.trees.size(); ++mod) {
            if (!plan.trees[mod].files.entries[i].fileThere) continue;
            plan.entries[i].source = EntrySource::files;
            plan.entries[i].tree = mod;
            ++count;
        }
        if (count > 1) overlaps.push_back(plan.trees.front().files.entries[i].disk.path);
    }
    return overlaps;
}

// The lines' percentages count every entry, then the new ones.
RebuildLines mod_lines(const RebuildPlan& plan, const Options& options) {
    // The notes for a mod's maker are the player's only when asked for.
    RebuildLines lines{.verbose = options.verbose, .fileNotes = options.verbose};
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        lines.ordinals.push_back(lines.count++);
    for (std::size_t i = 0; i < plan.added.size(); ++i)
        lines.addedOrdinals.push_back(lines.count++);
    return lines;
}

// Decodes every entry of the new archive, as t does; an error line for the first that fails.
bool test_new_archive(const std::string& tempPath, const std::string& shownName, Console& console) {
    Console quiet{console.out, console.err, 0};
    auto archive = open_source_archive(tempPath, quiet);
    if (!archive) {
        print_error(console, ErrorKind::damagedArchive, shownName,
                    "the new archive doesn't read back");
        return false;
    }
    const EntrySelection all = select_entries({}, archive->directory.entries);
    // Workers ask whether to go on while the committing thread may clear it.
    std::atomic<bool> ok = true;
    decode_in_order(
        *archive, selected_indices(all), [&](std::size_t) { return ok.load(); },
        [&](std::uint32_t, std::size_t i, const DecodedEntry& decoded) {
            if (decoded.entry || !ok) return;
            ok = false;
            print_error(console, decoded.error, archive->directory.entries[i].name,
                        "the new archive's entry doesn't test");
        });
    return ok;
}

// Why the mod at `dir` can't be read, or empty: a folder, or a zip file that opens (it is read
// when the plan is made).
std::string mod_failure(const std::string& dir) {
    SystemError error;
    if (is_zip_mod(dir))
        return open_input(native_path(dir), &error) ? "" : system_error_text(error);
    return check_tree_root(dir, false);
}

// Each mod named on the command line can be read; an error line for the first that can't.
bool check_mod_dirs(std::span<const std::string> modDirs, Console& console) {
    for (const std::string& dir : modDirs) {
        const std::string failure = mod_failure(dir);
        if (failure.empty()) continue;
        print_error(console, ErrorKind::cantOpen, dir, failure);
        return false;
    }
    return true;
}

// Where a mod of the list is opened: as named now, or by the path the record keeps.
const std::string& opened_path(const ModInList& in) {
    return in.named ? in.mod.given : in.mod.path;
}

// Each mod of the list can be read; for one the record lists that is gone, what to do.
bool check_mod_list(const GameFiles& files, const std::vector<ModInList>& mods, Console& console) {
    for (const ModInList& in : mods) {
        std::string failure = mod_failure(opened_path(in));
        if (failure.empty()) continue;
        if (!in.named)
            failure += "; it is a mod applied before: to take it out, mirevolt restore " +
                       shell_quoted(files.game) + " " + shell_quoted(in.mod.shown());
        print_error(console, ErrorKind::cantOpen, opened_path(in), failure);
        return false;
    }
    return true;
}

// The manifest's place at a mod's root.
DiskPath manifest_file() {
    return {".\\" + std::string(kModManifestName)};
}

// The manifest's path as lines show it: "MOD/mirevolt-mod.txt".
std::string manifest_path(const std::string& mod) {
    return native_path(mod + "/" + std::string(kModManifestName));
}

// The largest manifest read: a line per entry added or deleted, far below this for any
// archive; a larger one is refused before it is read.
constexpr std::uint64_t kMaxManifestSize = std::uint64_t{8} << 20;

bool manifest_too_large(const FileTree& mod, std::uint64_t size, bool& failed, Console& console) {
    if (size <= kMaxManifestSize) return false;
    print_error(console, ErrorKind::unsupportedFile, manifest_path(mod.root),
                "it passes " + std::to_string(kMaxManifestSize >> 20) +
                    " MiB, more than a mod's manifest holds; nothing was changed");
    failed = true;
    return true;
}

// A mod's manifest, from its folder or from the zip's files held in memory; false when it
// isn't there (no line) or can't be read or is too large (an error line, `failed` set).
bool read_mod_manifest(const FileTree& mod, Bytes& bytes, bool& failed, Console& console) {
    const DiskPath file = manifest_file();
    if (mod.held) {
        const auto held = find_held(*mod.held, file);
        if (!held || manifest_too_large(mod, mod.held->members[*held].size, failed, console))
            return false;
        std::string reason;
        if (inflate_held(*mod.held, *held, bytes, reason)) return true;
        print_error(console, ErrorKind::cantOpen, manifest_path(mod.root), reason);
        failed = true;
        return false;
    }
    // Through the mod folder's handle, as its other files: a link there is refused, not
    // followed.
    if (name_info(mod.folder, kModManifestName).kind == PathKind::missing) return false;
    SystemError error;
    if (auto opened = open_input_in(mod.folder, kModManifestName, &error)) {
        if (manifest_too_large(mod, opened->size, failed, console)) return false;
        if (read_whole_file(*opened, bytes, &error) == ReadResult::ok) return true;
    }
    print_error(console, ErrorKind::cantOpen, manifest_path(mod.root), system_error_text(error));
    failed = true;
    return false;
}

// What the mods' manifests (written by diff --export) ask for.
struct ManifestChanges {
    std::vector<bool> plain;  // for each mod: it has no manifest
    // For each mod with a manifest: the archive it was made against, and what it deletes.
    std::vector<std::optional<Sha256Digest>> madeAgainst;
    std::vector<std::vector<std::string>> deletedBy;
    std::unordered_set<std::string> deleted;  // stored names of the entries to leave out
    std::vector<ManifestAdded> added;         // the entries they add, with their storage
};

// Reads each mod's manifest; nothing after an error line for one that can't be read.
std::optional<ManifestChanges> read_manifests(const std::vector<FileTree>& mods, Console& console) {
    ManifestChanges changes;
    for (const FileTree& mod : mods) {
        const std::string& dir = mod.root;
        const std::string path = manifest_path(dir);
        Bytes bytes;
        bool failed = false;
        changes.plain.push_back(true);
        changes.madeAgainst.emplace_back();
        changes.deletedBy.emplace_back();
        if (!read_mod_manifest(mod, bytes, failed, console)) {
            if (failed) return std::nullopt;
            continue;
        }
        const auto manifest = parse_manifest(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!manifest) {
            refuse(ErrorKind::damagedManifest, path,
                   path + " is not a mod manifest that this tool wrote", console);
            return std::nullopt;
        }
        changes.plain.back() = false;
        changes.madeAgainst.back() = manifest->madeAgainst;
        changes.deletedBy.back() = manifest->deleted;
        changes.deleted.insert(manifest->deleted.begin(), manifest->deleted.end());
        changes.added.insert(changes.added.end(), manifest->added.begin(), manifest->added.end());
    }
    return changes;
}

// The entries that a manifest deletes are left out of the new archive, whatever file a mod
// has for them.
void leave_out_deleted(const std::vector<PakEntry>& entries,
                       const std::unordered_set<std::string>& deleted, RebuildPlan& plan) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (deleted.contains(entries[i].name)) plan.entries[i] = {.source = EntrySource::leftOut};
}

// An original that a game update replaced, kept beside GAME.pak, by its record's SHA-256.
struct OldOriginal {
    std::string path;
    Sha256Digest sha256{};
};

// Where the older originals come from for a run: with a new original, the backup it replaces
// (the original the mods were applied to), then those kept by earlier new originals.
struct OlderOriginals {
    std::vector<OldOriginal> kept;
    bool replacingBackup = false;  // kept.front() is the backup a new original replaces
};

// The stored names of the entries that `mod` changes (has a file for, or deletes) whose
// stored bytes differ in `old` or that `old` doesn't have.
std::vector<std::string> changed_under_mod(const SourceArchive& source, const SourceArchive& old,
                                           const FileTree& mod,
                                           const std::vector<std::string>& deletes) {
    std::unordered_map<std::string_view, const PakEntry*> before;
    for (const PakEntry& entry : old.directory.entries)
        before.emplace(entry.name, &entry);
    const std::unordered_set<std::string> deleted(deletes.begin(), deletes.end());
    std::vector<std::string> names;
    const auto& entries = source.directory.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!mod.files.entries[i].fileThere && !deleted.contains(entries[i].name)) continue;
        const auto found = before.find(entries[i].name);
        const bool same =
            found != before.end() && found->second->compressed == entries[i].compressed &&
            read_stored_bytes(old, *found->second) == read_stored_bytes(source, entries[i]);
        if (!same) names.push_back(entries[i].name);
    }
    return names;
}

// The older original that mod `m` meets a game update against: the one its manifest was made
// against, or with a new original the backup it replaces; nothing where there is none at hand
// (a manifest made against an archive that isn't kept gets a note).
const OldOriginal* older_original(const OlderOriginals& older, const ManifestChanges& manifests,
                                  std::size_t m, const Sha256Digest& originalNow,
                                  const FileTree& mod, const GameFiles& files, Console& console) {
    const auto& madeAgainst = manifests.madeAgainst[m];
    if (!madeAgainst) return older.replacingBackup ? &older.kept.front() : nullptr;
    if (*madeAgainst == originalNow) return nullptr;
    for (const OldOriginal& old : older.kept)
        if (old.sha256 == *madeAgainst) return &old;
    print_note(console, mod.root,
               "the mod was made against another archive than the original of " + files.game +
                   " (a game update?): check the result");
    return nullptr;
}

// For each mod that a game update came under: the entries the update changed that the mod
// changes too (the mod's files still win); nothing for the others.
std::vector<std::optional<std::vector<std::string>>> update_clashes(
    const SourceArchive& source, const RebuildPlan& plan, const ManifestChanges& manifests,
    const OlderOriginals& older, const Sha256Digest& originalNow, const GameFiles& files,
    Console& console) {
    std::vector<std::optional<std::vector<std::string>>> clashes(plan.trees.size());
    Console quiet;
    quiet.capture = [](const CapturedLine&) {};
    std::unordered_map<std::string, std::optional<SourceArchive>> opened;
    for (std::size_t m = 0; m < plan.trees.size(); ++m) {
        const FileTree& mod = plan.trees[m];
        const OldOriginal* old =
            older_original(older, manifests, m, originalNow, mod, files, console);
        if (!old) continue;
        auto [at, added] = opened.try_emplace(old->path);
        if (added) at->second = open_source_archive(old->path, quiet);
        if (!at->second) continue;
        clashes[m] = changed_under_mod(source, *at->second, mod, manifests.deletedBy[m]);
    }
    return clashes;
}

// The note on the entries a game update changed under a mod.
void note_clashes(const AppliedMod& mod, Console& console) {
    std::vector<std::string> shown;
    for (const std::string& name : mod.clashes)
        shown.push_back(entry_disk_path(name).path);
    note_files(mod.shown(), shown,
               "entries that a game update changed and this mod changes too, the mod's files "
               "win: check them",
               console);
}

// Each mod as the record keeps it: its absolute path, the path given and the SHA-256 of every
// file in it (its clashes as they were).
std::vector<AppliedMod> describe_mods(const std::vector<FileTree>& trees,
                                      const std::vector<ModInList>& list) {
    std::vector<AppliedMod> mods;
    for (std::size_t m = 0; m < trees.size(); ++m) {
        const FileTree& tree = trees[m];
        AppliedMod mod = list[m].mod;
        mod.files.clear();
        for (const std::string& name : tree_file_names(tree)) {
            const DiskPath file{"." + name};
            if (tree.held) {
                if (const auto& digest = tree.held->digests[*find_held(*tree.held, file)])
                    mod.files.push_back({name, *digest});
            } else if (const auto digest = digest_file(native_path(tree_path(tree.root, file)))) {
                mod.files.push_back({name, digest->sha256});
            }
        }
        mods.push_back(std::move(mod));
    }
    return mods;
}

// Builds the new archive from the start and the mods (folders or zip files) into a tested
// temporary file beside GAME.pak; its path, or nothing after the error line. `described` gets
// the mods as the record lists them.
std::optional<std::string> build_modded(const GameFiles& files, const ApplyStart& start,
                                        const std::vector<ModInList>& list,
                                        const OlderOriginals& older, const Options& options,
                                        Console& console, std::optional<InputFile>& original,
                                        RunCounts& counts, std::vector<AppliedMod>& described) {
    auto source = open_source_archive(start.source, console);
    if (!source) return std::nullopt;
    RebuildPlan plan;
    for (const ModInList& in : list) {
        const std::string& dir = opened_path(in);
        auto mod = is_zip_mod(dir) ? open_zip_mod(*source, dir, console)
                                   : open_file_tree(*source, dir, {}, console);
        if (!mod) return std::nullopt;
        plan.trees.push_back(std::move(*mod));
    }
    const auto manifests = read_manifests(plan.trees, console);
    if (!manifests) return std::nullopt;
    described = describe_mods(plan.trees, list);
    // --add takes every mod's other files as new entries, and a mod applied with it before
    // keeps doing so; without it, those of the mods that have a manifest. The others' files
    // that belong to no entry are named in a note.
    std::vector<bool> adding(list.size()), notAdding(list.size());
    for (std::size_t m = 0; m < list.size(); ++m) {
        described[m].addsFiles = options.add || list[m].mod.addsFiles;
        adding[m] = !manifests->plain[m] || described[m].addsFiles;
        notAdding[m] = !adding[m];
    }
    note_unused_files(files.game, unused_mod_files(plan.trees, notAdding), console);
    const std::vector<std::string> overlaps = plan_mods(*source, plan);
    if (std::find(adding.begin(), adding.end(), true) != adding.end() &&
        !add_unused_files(*source, adding, manifests->added, options, plan, console))
        return std::nullopt;
    const auto clashes =
        update_clashes(*source, plan, *manifests, older, start.original.sha256, files, console);
    for (std::size_t m = 0; m < clashes.size(); ++m) {
        if (!clashes[m]) continue;
        described[m].clashes = *clashes[m];
        note_clashes(described[m], console);
    }
    leave_out_deleted(source->directory.entries, manifests->deleted, plan);
    // A mod that only deletes entries packs no file, and still makes a new archive.
    plan.needsAFile = manifests->deleted.empty();
    note_files(files.game, overlaps, "entries that several mods change, the later mod wins",
               console);
    const auto temp =
        pack_new_archive(*source, plan, mod_lines(plan, options), files.game, console, counts);
    if (!temp) return std::nullopt;
    // Half a mod is no mod: an entry that couldn't be packed keeps the game's archive as it is.
    if (counts.errors > 0) {
        remove_file(*temp);
        refuse(ErrorKind::modNotApplied, files.game,
               "a file of the mods could not be packed (see above)", console);
        return std::nullopt;
    }
    if (!test_new_archive(*temp, files.game, console)) {
        remove_file(*temp);
        return std::nullopt;
    }
    original = std::move(source->file);
    return temp;
}

enum class Replaced { done, gameMoved, failed };

// Puts the file `fresh` in GAME.pak's place unless GAME.pak is no longer what the run saw: then
// GAME.pak is left there (a game update is never replaced) and `fresh` keeps its name. `fresh`
// is put on the disk first, so that the look at GAME.pak and the swap are moments apart; the
// file swapped out is looked at again, so that an update that lands between the two goes back
// (a third archive that came meanwhile is kept beside GAME.pak as `GAME.pak<keptSuffix>`). What
// was GAME.pak is removed.
Replaced swap_into_game(const GameFiles& files, const std::string& fresh, const SeenGame& seen,
                        const std::string& command, const std::string& keptSuffix,
                        Console& console) {
    SystemError error;
    const std::string game = native_path(files.game);
    const auto freshStamp = file_stamp(fresh, &error);
    if (!freshStamp || !sync_file(fresh, &error)) {
        print_error(console, ErrorKind::cantWrite, files.game, system_error_text(error));
        return Replaced::failed;
    }
    if (!still_seen(files.game, seen)) return Replaced::gameMoved;
    const Exchange swapped = exchange_files(fresh, game, &error);
    if (swapped == Exchange::unsupported) {  // a file system without a swap: a plain rename
        if (replace_file_durably(fresh, game, &error)) return Replaced::done;
    }
    if (swapped != Exchange::done) {
        print_error(console, ErrorKind::cantWrite, files.game, replace_reason(error));
        return Replaced::failed;
    }
    sync_folder_of(game);
    // `fresh` now names what was GAME.pak.
    if (still_seen(fresh, seen, true)) {
        remove_file(fresh);
        sync_folder_of(game);
        return Replaced::done;
    }
    if (exchange_files(fresh, game) == Exchange::done) sync_folder_of(game);
    const auto back = file_stamp(fresh);
    if (back && back->id == freshStamp->id) return Replaced::gameMoved;
    const std::string kept = keep_aside(fresh, files.game + keptSuffix, console);
    if (!kept.empty())
        print_note(console, files.game,
                   "an archive that came while " + command + " ran is kept as " + kept);
    return Replaced::gameMoved;
}

// The error line of a run that found GAME.pak replaced while it went on.
void report_moved_game(const GameFiles& files, const std::string& command, Console& console) {
    print_error(console, ErrorKind::changedSinceApply, files.game,
                files.game + " changed while " + command +
                    " ran (a game update?): it is left as it is; nothing was changed. "
                    "\"mirevolt apply --new-original " +
                    files.game + "\" takes it as the new original");
}

// The steps after the new archive `temp` is whole (it is gone afterwards), each one a rename of
// a complete file put on the disk: the record (accepting both the archive there now and the new
// one), on the first apply the backup, then the new archive over GAME.pak, then the record that
// accepts only the new one.
bool install(const GameFiles& files, const ApplyStart& start, const SeenGame& seen,
             const std::string& temp, std::optional<InputFile>& original, BackupRecord record,
             Console& console) {
    const auto applied = digest_or_report(temp, console);
    const auto dropTemp = [&] {
        remove_file(temp);
        return false;
    };
    if (!applied) return dropTemp();
    record.original = start.original;
    record.applied = start.accepted;
    record.applied.push_back(applied->sha256);
    if (!write_record(files, record, console)) return dropTemp();
    if (start.firstApply && !copy_backup(*original, files, start.original, console)) {
        remove_file(native_path(files.record));
        return dropTemp();
    }
    original.reset();  // Windows can't replace a file that is open
    const Replaced replaced = swap_into_game(files, temp, seen, "apply", ".during-apply", console);
    if (replaced == Replaced::gameMoved) report_moved_game(files, "apply", console);
    if (replaced != Replaced::done) {
        remove_file(temp);
        if (start.firstApply) {
            remove_file(native_path(files.backup));
            remove_file(native_path(files.record));
        }
        return false;
    }
    record.applied = {applied->sha256};
    write_record(files, record, console);
    return true;
}

// The record, when there is one that this tool wrote; nothing (and no line) otherwise.
std::optional<BackupRecord> record_if_any(const GameFiles& files) {
    Bytes bytes;
    if (!exists(files.record) ||
        read_whole_file(native_path(files.record), bytes) != ReadResult::ok)
        return std::nullopt;
    return parse_record(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The free pair of names "GAME.pak.old.orig" and its record, else "GAME.pak.old-2.orig", ...,
// for a backup and record that a new original replaces.
GameFiles old_pair(const GameFiles& files, int n) {
    return game_files(files.game + (n == 1 ? ".old" : ".old-" + std::to_string(n)));
}

GameFiles old_pair_names(const GameFiles& files) {
    for (int n = 1;; ++n) {
        GameFiles old = old_pair(files, n);
        if (!exists(old.backup) && !exists(old.record)) return old;
    }
}

// The older originals at hand: with a new original the backup it replaces, then each kept
// pair whose record reads and whose backup is there.
OlderOriginals older_originals(const GameFiles& files, bool newOriginal) {
    OlderOriginals older;
    if (const auto record = newOriginal ? record_if_any(files) : std::nullopt;
        record && exists(files.backup)) {
        older.kept.push_back({files.backup, record->original.sha256});
        older.replacingBackup = true;
    }
    for (int n = 1;; ++n) {
        const GameFiles old = old_pair(files, n);
        if (!exists(old.backup) && !exists(old.record)) break;
        if (const auto record = record_if_any(old); record && exists(old.backup))
            older.kept.push_back({old.backup, record->original.sha256});
    }
    return older;
}

// The backup and its record moved to a free pair of names, to be put back when the run that
// installs a new original fails.
struct MovedPair {
    std::vector<std::pair<std::string, std::string>> moves;  // from, to
};

void put_back(const MovedPair& moved, Console& console) {
    for (const auto& [from, to] : moved.moves) {
        SystemError error;
        if (!rename_keeping(native_path(to), native_path(from), &error))
            print_error(console, ErrorKind::cantWrite, from,
                        "it stays as " + to + ": " + system_error_text(error));
    }
}

// Moves the backup and then its record to a free pair of names; nothing after an error line
// (and whatever was moved put back).
std::optional<MovedPair> move_old_original(const GameFiles& files, Console& console) {
    const GameFiles old = old_pair_names(files);
    MovedPair moved;
    for (const auto& [from, to] :
         {std::pair{files.backup, old.backup}, {files.record, old.record}}) {
        if (!exists(from)) continue;
        SystemError error;
        if (!rename_keeping(native_path(from), native_path(to), &error)) {
            print_error(console, ErrorKind::cantWrite, from, replace_reason(error));
            put_back(moved, console);
            return std::nullopt;
        }
        moved.moves.emplace_back(from, to);
    }
    sync_folder_of(native_path(files.backup));
    return moved;
}

void note_old_original(const GameFiles& files, const MovedPair& moved, Console& console) {
    for (const auto& [from, to] : moved.moves)
        print_note(console, files.game, "the old " + from + " is kept as " + to);
}

// GAME.pak as the run saw it becomes the backup, with a new record that applies nothing yet.
bool keep_as_original(const GameFiles& files, const SeenGame& seen, Console& console) {
    SystemError error;
    auto game = open_input(native_path(files.game), &error);
    if (!game) {
        print_error(console, ErrorKind::cantOpen, files.game, system_error_text(error));
        return false;
    }
    if (!write_record(files, BackupRecord{seen.digest, {}, {}, {}}, console)) return false;
    if (!copy_backup(*game, files, seen.digest, console)) {
        remove_file(native_path(files.record));
        return false;
    }
    return true;
}

// What apply --new-original does: true when GAME.pak is to be the new original; false when it
// is what the record says already (the mods go onto the backup as on any apply).
bool wants_new_original(const GameFiles& files, const SeenGame& seen, Console& console) {
    const auto record = record_if_any(files);
    if (record && exists(files.backup) && game_state(*record, seen.digest) != GameState::foreign) {
        print_note(console, files.game,
                   "it is what the last apply left, no new original: the mods go onto the "
                   "original kept as " +
                       files.backup);
        return false;
    }
    return true;
}

// The mods of a list, for their names.
std::vector<const AppliedMod*> shown_mods(const std::vector<ModInList>& list) {
    std::vector<const AppliedMod*> mods;
    for (const ModInList& in : list)
        mods.push_back(&in.mod);
    return mods;
}

// The mods' names for a note: "a, b and c".
std::string mod_names(const std::vector<const AppliedMod*>& mods) {
    std::string text;
    for (std::size_t i = 0; i < mods.size(); ++i) {
        if (i > 0) text += i + 1 == mods.size() ? " and " : ", ";
        text += mods[i]->shown();
    }
    return text;
}

// The mods this apply puts in: those the record lists, then those named (with `only`, those
// named alone). A note names the mods applied before that stay.
std::vector<ModInList> choose_mods(const GameFiles& files, std::span<const std::string> modDirs,
                                   bool only, Console& console) {
    std::vector<AppliedMod> named;
    for (const std::string& dir : modDirs)
        named.push_back({absolute_path(dir), {}, dir, {}});
    const auto record = only ? std::nullopt : record_if_any(files);
    const std::vector<ModInList> list = mods_to_apply(
        record ? record->mods : std::vector<AppliedMod>{}, named, only, host_path_rules());
    std::vector<const AppliedMod*> carried;
    for (const ModInList& in : list)
        if (!in.named) carried.push_back(&in.mod);
    if (carried.empty()) return list;
    if (modDirs.empty())
        print_note(console, files.game,
                   (carried.size() == 1
                        ? std::string("applying again the mod")
                        : "applying again the " + std::to_string(carried.size()) + " mods") +
                       " that the record lists: " + mod_names(carried));
    else
        print_note(console, files.game,
                   "the mods applied before stay, in their places: " + mod_names(carried) +
                       " (apply --only applies the mods named alone)");
    return list;
}

// GAME.pak taken as the new original with no mod to apply: the old pair kept, then the backup.
void take_new_original(const GameFiles& files, const SeenGame& seen, Console& console) {
    const auto moved = move_old_original(files, console);
    if (!moved) return;
    if (!keep_as_original(files, seen, console)) {
        put_back(*moved, console);
        return;
    }
    note_old_original(files, *moved, console);
    print_note(console, files.game, "it is kept as the new original " + files.backup);
}

// The files kept beside GAME.pak (see KeptKind), by their paths, in name order.
std::vector<std::pair<std::string, KeptKind>> kept_files(const GameFiles& files) {
    const PathRules rules = host_path_rules();
    const std::size_t cut = files.game.find_last_of(rules == PathRules::windows ? "\\/" : "/");
    const std::string folder = cut == std::string::npos ? "." : files.game.substr(0, cut + 1);
    const std::string prefix = cut == std::string::npos ? "" : folder;
    const std::string gameName = files.game.substr(cut == std::string::npos ? 0 : cut + 1);
    std::vector<std::pair<std::string, KeptKind>> kept;
    const auto items = list_folder(native_path(folder));
    if (!items) return kept;
    for (const FolderItem& item : *items)
        if (const auto kind = kept_file_kind(gameName, item.name))
            kept.emplace_back(prefix + item.name, *kind);
    std::sort(kept.begin(), kept.end());
    return kept;
}

// What a kept file is, and whether it may be deleted.
std::string kept_file_text(KeptKind kind, const GameFiles& files) {
    switch (kind) {
        case KeptKind::oldOriginal:
            return "kept: an original from before a game update; may be deleted";
        case KeptKind::oldRecord:
            return "kept: its record; may be deleted with it";
        case KeptKind::duringApply:
            return "kept: an archive that came while apply ran (a game update?); may be deleted "
                   "once " +
                   files.game + " is the archive you want";
        case KeptKind::beforeRestore:
            return "kept: an archive restore took out of " + files.game +
                   "'s place (a game update?); put it back to play it, else it may be deleted";
    }
    return {};
}

// One line of status: "WHAT: TEXT".
void status_line(Console& console, const std::string& what, const std::string& text) {
    print_line(console, printable_name(what) + ": " + text);
}

// A mod's status: its files, and the entries a game update changed under it.
std::string mod_status(const AppliedMod& mod) {
    std::string text = counted(mod.files.size(), "file", "files");
    if (mod.clashes.empty()) return text;
    text +=
        "; over a game update's change to " + counted(mod.clashes.size(), "entry", "entries") + ":";
    for (std::size_t i = 0; i < mod.clashes.size(); ++i)
        text += (i == 0 ? " " : ", ") + printable_name(entry_disk_path(mod.clashes[i]).path);
    return text;
}

// A line for each file kept beside GAME.pak.
void kept_status(const GameFiles& files, Console& console) {
    for (const auto& [path, kind] : kept_files(files))
        status_line(console, path, kept_file_text(kind, files));
}

// The backup's line; true when it verifies.
bool backup_status(const GameFiles& files, const BackupRecord& record, Console& console) {
    if (!exists(files.backup)) {
        status_line(console, files.backup, "missing");
        return false;
    }
    const auto backup = digest_file(native_path(files.backup));
    const bool verifies = backup && *backup == record.original;
    status_line(console, files.backup, verifies ? "verifies" : "does not match its record");
    return verifies;
}

}  // namespace

namespace {

// Builds GAME.pak anew from the original and the mods of `list`, and installs it with its
// record; true when it is in place.
bool apply_list(const GameFiles& files, const SeenGame& seen, const std::vector<ModInList>& list,
                bool newOriginal, const Options& options, Console& console) {
    if (!check_mod_list(files, list, console)) return false;
    // A new original is the start of a first apply, whatever backup is there: that backup
    // and its record move aside only once the new archive is built and tested.
    const auto start = newOriginal ? std::optional(ApplyStart{files.game, true, seen.digest, {}})
                                   : find_start(files, seen, console);
    if (!start) return false;
    std::optional<InputFile> original;
    RunCounts counts;
    BackupRecord record;
    const auto temp = build_modded(files, *start, list, older_originals(files, newOriginal),
                                   options, console, original, counts, record.mods);
    if (!temp) return false;
    record.changed = counts.packed;
    std::optional<MovedPair> moved;
    if (newOriginal && !(moved = move_old_original(files, console))) {
        remove_file(*temp);
        return false;
    }
    if (!install(files, *start, seen, *temp, original, std::move(record), console)) {
        if (moved) put_back(*moved, console);
        return false;
    }
    if (moved) note_old_original(files, *moved, console);
    print_summary(console, summary_text(Verb::packing, counts));
    if (start->firstApply)
        print_note(console, files.game,
                   "the original is kept as " + files.backup +
                       "; to put it back: mirevolt restore " + shell_quoted(files.game));
    return true;
}

}  // namespace

void apply_mods(const std::string& gamePath, std::span<const std::string> modDirs,
                const Options& options, Console& console) {
    const GameFiles files = game_files(gamePath);
    if (!check_mod_dirs(modDirs, console)) return;
    const auto lock = lock_game(files, console);
    if (!lock) return;
    const auto seen = look_at_game(files, console);
    if (!seen) return;
    const bool newOriginal = options.newOriginal && wants_new_original(files, *seen, console);
    const std::vector<ModInList> list = choose_mods(files, modDirs, options.only, console);
    if (newOriginal && list.empty()) return take_new_original(files, *seen, console);
    if (list.empty()) return;
    apply_list(files, *seen, list, newOriginal, options, console);
}

namespace {

// Every mod the record lists, as a list of mods applied before.
std::vector<ModInList> all_of(const BackupRecord& record) {
    std::vector<ModInList> list;
    for (const AppliedMod& mod : record.mods)
        list.push_back({mod, false});
    return list;
}

// The mods the record lists less those `names` takes out; nothing after an error line for a
// name that is no mod the record lists.
std::optional<std::vector<ModInList>> mods_left(const GameFiles& files, const BackupRecord& record,
                                                std::span<const std::string> names,
                                                Console& console) {
    std::vector<ModInList> left = all_of(record);
    for (const std::string& name : names) {
        const auto is_named = [&](const ModInList& in) {
            return same_mod_path(absolute_path(name), in.mod.path, host_path_rules()) ||
                   name == in.mod.given;
        };
        const auto found = std::find_if(left.begin(), left.end(), is_named);
        if (found != left.end()) {
            left.erase(found);
            continue;
        }
        refuse(
            ErrorKind::modNotApplied, name,
            "it is no mod applied to " + files.game +
                (record.mods.empty() ? std::string(" (none is)")
                                     : " (applied: " + mod_names(shown_mods(all_of(record))) + ")"),
            console);
        return std::nullopt;
    }
    return left;
}

}  // namespace

void restore_original(const std::string& gamePath, std::span<const std::string> modNames,
                      const Options& options, Console& console) {
    const GameFiles files = game_files(gamePath);
    const auto lock = lock_game(files, console);
    if (!lock) return;
    if (!exists(files.backup)) {
        print_error(console, ErrorKind::noBackup, files.game,
                    "there is no backup " + files.backup +
                        " to put back (apply keeps one when it first changes " + files.game +
                        "); nothing was changed");
        return;
    }
    if (!exists(files.record)) {
        refuse(ErrorKind::backupUnverified, files.backup,
               "there is no record " + files.record + " to check the backup against", console);
        return;
    }
    const auto record = read_record(files, console);
    if (!record) return;
    const auto backup = digest_or_report(files.backup, console);
    if (!backup) return;
    if (*backup != record->original) {
        refuse(ErrorKind::backupUnverified, files.backup,
               "the backup " + files.backup + " no longer matches the size and SHA-256 in " +
                   files.record,
               console);
        return;
    }
    if (!modNames.empty()) {
        const auto left = mods_left(files, *record, modNames, console);
        if (!left) return;
        // With mods left, they are applied again onto the original; with none, it is put back.
        if (!left->empty()) {
            const auto seen = look_at_game(files, console);
            if (seen && apply_list(files, *seen, *left, false, options, console))
                print_note(console, files.game,
                           counted(record->mods.size() - left->size(), "mod", "mods") +
                               " taken out; still applied: " + mod_names(shown_mods(*left)));
            return;
        }
    }
    // GAME.pak may be missing (an interrupted restore --force moved it aside): nothing to keep.
    std::optional<SeenGame> seen;
    if (exists(files.game)) {
        seen = look_at_game(files, console);
        if (!seen) return;
        if (game_state(*record, seen->digest) == GameState::foreign) {
            if (!options.force) {
                print_error(console, ErrorKind::changedSinceApply, files.game,
                            game_update_reason(files));
                return;
            }
            const std::string kept =
                keep_aside(files.game, files.game + ".before-restore", console);
            if (kept.empty()) return;
            print_note(console, files.game, "the archive that was there is kept as " + kept);
            seen.reset();
        }
    }
    // The backup goes over GAME.pak only while GAME.pak is what the run saw: a game update is
    // never replaced. Where GAME.pak is missing, never over an archive that came meanwhile.
    SystemError error;
    if (seen) {
        const Replaced replaced = swap_into_game(files, native_path(files.backup), *seen, "restore",
                                                 ".before-restore", console);
        if (replaced == Replaced::gameMoved) report_moved_game(files, "restore", console);
        if (replaced != Replaced::done) return;
    } else if (!rename_keeping(native_path(files.backup), native_path(files.game), &error)) {
        print_error(console, ErrorKind::cantWrite, files.game, replace_reason(error));
        return;
    }
    if (!remove_file(native_path(files.record), &error))
        print_error(console, ErrorKind::cantWrite, files.record, system_error_text(error));
    sync_folder_of(native_path(files.game));
    print_summary(console, files.game + " is the original again");
    for (const auto& [path, kind] : kept_files(files))
        print_note(console, path, kept_file_text(kind, files));
}

int archive_status(const std::string& gamePath, Console& console) {
    const GameFiles files = game_files(gamePath);
    const auto game = digest_or_report(files.game, console);
    if (!game) return 1;
    if (!exists(files.record)) {
        status_line(console, files.game,
                    exists(files.backup) ? "a backup but no record of apply" : "no mod applied");
        kept_status(files, console);
        return exists(files.backup) ? 1 : 0;
    }
    const auto record = read_record(files, console);
    if (!record) return 1;
    const GameState state = game_state(*record, *game);
    if (state == GameState::original) {
        status_line(console, files.game, "the original");
    } else if (state == GameState::applied) {
        status_line(
            console, files.game,
            "modded by apply" +
                (record->changed ? ", " + counted(*record->changed, "entry", "entries") + " changed"
                                 : std::string()));
        for (const AppliedMod& mod : record->mods)
            status_line(console, "mod " + mod.shown(), mod_status(mod));
    } else {
        status_line(console, files.game, "changed since apply");
        print_note(console, files.game, game_update_reason(files));
    }
    const bool backupVerifies = backup_status(files, *record, console);
    kept_status(files, console);
    return state != GameState::foreign && backupVerifies ? 0 : 1;
}

}  // namespace mirevolt
