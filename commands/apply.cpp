#include "commands/apply.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "commands/add.hpp"
#include "commands/backup_record.hpp"
#include "commands/mod_manifest.hpp"
#include "commands/tree_files.hpp"
#include "commands/update.hpp"
#include "commands/zip_mod.hpp"
#include "names/ascii_case.hpp"
#include "platform/file_copy.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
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
            print_error(console, ErrorKind::cantCreate, files.lock, system_error_text(error));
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

// A refusal: GAME.pak is left as it is, and why.
void refuse(const GameFiles& files, const std::string& reason, Console& console) {
    print_error(console, ErrorKind::cantWrite, files.game, reason + "; nothing was changed");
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
    if (!record) refuse(files, files.record + " is not a record that this tool wrote", console);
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
    if (file && file->write(bytes) && file->commit()) return true;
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
    if (out->commit()) return true;
    print_error(console, ErrorKind::cantWrite, files.backup, system_error_text(out->error()));
    return false;
}

// Works out the start from GAME.pak, the backup and the record, refusing when they don't fit.
std::optional<ApplyStart> find_start(const GameFiles& files, Console& console) {
    const bool hasRecord = exists(files.record);
    StartFacts facts;
    const auto game = digest_or_report(files.game, console);
    if (!game) return std::nullopt;
    facts.game = *game;
    if (hasRecord && !(facts.record = read_record(files, console))) return std::nullopt;
    if (exists(files.backup) && !(facts.backup = digest_or_report(files.backup, console)))
        return std::nullopt;
    StartChoice choice = choose_apply_start(files, facts);
    if (choice.gameUpdate)
        print_error(console, ErrorKind::changedSinceApply, files.game, choice.refusal);
    else if (!choice.start)
        refuse(files, choice.refusal, console);
    return std::move(choice.start);
}

// Files of the mod folders without a manifest that are no entry's file: named in a note, not
// packed.
std::vector<std::string> unused_mod_files(const std::vector<FileTree>& mods,
                                          const std::vector<bool>& plain) {
    std::vector<std::string> unused;
    const PathRules rules = host_path_rules();
    for (std::size_t m = 0; m < mods.size(); ++m) {
        if (!plain[m]) continue;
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
// The lines' percentages count every entry.
std::vector<std::string> plan_mods(const SourceArchive& source, UpdatePlan& plan) {
    std::vector<std::string> overlaps;
    const auto& entries = source.directory.entries;
    plan.entries.resize(entries.size());
    plan.lines = static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int count = 0;
        plan.entries[i].ordinal = static_cast<std::uint32_t>(i);
        for (std::size_t mod = 0; mod < plan.trees.size(); ++mod) {
            if (!plan.trees[mod].files.entries[i].fileThere) continue;
            plan.entries[i].source = EntrySource::files;
            plan.entries[i].announced = true;
            plan.entries[i].tree = mod;
            ++count;
        }
        if (count > 1) overlaps.push_back(plan.trees.front().files.entries[i].disk.path);
    }
    return overlaps;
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

// Each mod is a folder, or a zip file that opens (it is read when the plan is made).
bool check_mod_dirs(std::span<const std::string> modDirs, Console& console) {
    for (const std::string& dir : modDirs) {
        SystemError error;
        if (is_zip_mod(dir) && open_input(native_path(dir), &error)) continue;
        const std::string failure =
            is_zip_mod(dir) ? system_error_text(error) : check_tree_root(dir, false);
        if (failure.empty()) continue;
        print_error(console, ErrorKind::cantOpen, dir, failure);
        return false;
    }
    return true;
}

// The manifest's place at a mod's root.
DiskPath manifest_file() {
    return {".\\" + std::string(kModManifestName)};
}

// A mod's manifest, from its folder or from the zip's files held in memory; false when it
// isn't there (no line) or can't be read (an error line, `failed` set).

bool read_mod_manifest(const FileTree& mod, Bytes& bytes, bool& failed, Console& console) {
    const DiskPath file = manifest_file();
    if (mod.held) {
        const Bytes* held = find_held(*mod.held, file);
        if (held) bytes = *held;
        return held != nullptr;
    }
    // Through the mod folder's handle, as its other files: a link there is refused, not
    // followed.
    if (name_info(mod.folder, kModManifestName).kind == PathKind::missing) return false;
    SystemError error;
    if (auto opened = open_input_in(mod.folder, kModManifestName, &error)) {
        if (read_whole_file(*opened, bytes, &error) == ReadResult::ok) return true;
    }
    print_error(console, ErrorKind::cantOpen, tree_path(mod.root, file), system_error_text(error));
    failed = true;
    return false;
}

// What the mods' manifests (written by diff --export) ask for.
struct ManifestChanges {
    std::vector<bool> plain;                  // for each mod: it has no manifest
    std::unordered_set<std::string> deleted;  // stored names of the entries to leave out
};

// Reads each mod's manifest; nothing after an error line for one that can't be read. A mod
// made against another archive than the original is a note.
std::optional<ManifestChanges> read_manifests(const GameFiles& files, const ApplyStart& start,
                                              const std::vector<FileTree>& mods, Console& console) {
    ManifestChanges changes;
    for (const FileTree& mod : mods) {
        const std::string& dir = mod.root;
        const std::string path = tree_path(dir, manifest_file());
        Bytes bytes;
        bool failed = false;
        changes.plain.push_back(true);
        if (!read_mod_manifest(mod, bytes, failed, console)) {
            if (failed) return std::nullopt;
            continue;
        }
        const auto manifest = parse_manifest(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!manifest) {
            refuse(files, path + " is not a mod manifest that this tool wrote", console);
            return std::nullopt;
        }
        if (manifest->madeAgainst != start.original.sha256)
            print_note(console, dir,
                       "the mod was made against another archive than the original of " +
                           files.game + " (a game update?): check the result");
        changes.plain.back() = false;
        changes.deleted.insert(manifest->deleted.begin(), manifest->deleted.end());
    }
    return changes;
}

// The entries that a manifest deletes are left out of the new archive, whatever file a mod
// has for them.
void leave_out_deleted(const std::vector<PakEntry>& entries,
                       const std::unordered_set<std::string>& deleted, UpdatePlan& plan) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (deleted.contains(entries[i].name))
            plan.entries[i] = {.source = EntrySource::leftOut,
                               .announced = true,
                               .ordinal = static_cast<std::uint32_t>(i)};
}

// Each mod as the record keeps it: the path given and the SHA-256 of every file in it.
std::vector<AppliedMod> describe_mods(const std::vector<FileTree>& trees) {
    std::vector<AppliedMod> mods;
    for (const FileTree& tree : trees) {
        AppliedMod mod{tree.root, {}};
        for (const std::string& name : tree_file_names(tree)) {
            const DiskPath file{"." + name};
            if (tree.held) {
                Sha256 hash;
                hash.update(*find_held(*tree.held, file));
                const Sha256Digest digest = hash.finish();
                if (hash.ok()) mod.files.push_back({name, digest});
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
                                        std::span<const std::string> modDirs,
                                        const Options& options, Console& console,
                                        std::optional<InputFile>& original, RunCounts& counts,
                                        std::vector<AppliedMod>& described) {
    auto source = open_source_archive(start.source, console);
    if (!source) return std::nullopt;
    UpdatePlan plan;
    for (const std::string& dir : modDirs) {
        auto mod = is_zip_mod(dir) ? open_zip_mod(*source, dir, console)
                                   : open_file_tree(*source, dir, {}, console);
        if (!mod) return std::nullopt;
        plan.trees.push_back(std::move(*mod));
    }
    const auto manifests = read_manifests(files, start, plan.trees, console);
    if (!manifests) return std::nullopt;
    described = describe_mods(plan.trees);
    // --add takes every mod's other files as new entries; without it, those of the mods that
    // have a manifest.
    std::vector<bool> adding(modDirs.size(), true);
    for (std::size_t m = 0; m < modDirs.size() && !options.add; ++m)
        adding[m] = !manifests->plain[m];
    if (!options.add)
        note_unused_files(files.game, unused_mod_files(plan.trees, manifests->plain), console);
    const std::vector<std::string> overlaps = plan_mods(*source, plan);
    if (std::find(adding.begin(), adding.end(), true) != adding.end() &&
        !add_unused_files(*source, adding, options, plan, console))
        return std::nullopt;
    leave_out_deleted(source->directory.entries, manifests->deleted, plan);
    // A mod that only deletes entries packs no file, and still makes a new archive.
    plan.needsAFile = manifests->deleted.empty();
    plan.verbose = options.verbose;
    note_files(files.game, overlaps, "entries that several mods change, the last one named wins",
               console);
    const auto temp = pack_archive(*source, plan, files.game, console, counts);
    if (!temp) return std::nullopt;
    // Half a mod is no mod: an entry that couldn't be packed keeps the game's archive as it is.
    if (counts.errors > 0) {
        remove_file(*temp);
        refuse(files, "a file of the mods could not be packed (see above)", console);
        return std::nullopt;
    }
    if (!test_new_archive(*temp, files.game, console)) {
        remove_file(*temp);
        return std::nullopt;
    }
    original = std::move(source->file);
    return temp;
}

// The steps after the new archive is whole, each one a rename of a complete file: the record
// (accepting both the archive there now and the new one), on the first apply the backup,
// then the new archive over GAME.pak, then the record that accepts only the new one.
bool install(const GameFiles& files, const ApplyStart& start, const std::string& temp,
             std::optional<InputFile>& original, BackupRecord record, Console& console) {
    const auto applied = digest_or_report(temp, console);
    if (!applied) return false;
    record.original = start.original;
    record.applied = start.accepted;
    record.applied.push_back(applied->sha256);
    if (!write_record(files, record, console)) return false;
    if (start.firstApply && !copy_backup(*original, files, start.original, console)) {
        remove_file(native_path(files.record));
        return false;
    }
    original.reset();  // Windows can't replace a file that is open
    SystemError error;
    if (!replace_file(temp, native_path(files.game), &error)) {
        print_error(console, ErrorKind::cantWrite, files.game, replace_reason(error));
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

bool is_recorded(const BackupRecord& record, const Sha256Digest& game) {
    return game == record.original.sha256 || is_listed(record.applied, game);
}

// The free pair of names "GAME.pak.old.orig" and its record, else "GAME.pak.old-2.orig", ...,
// for a backup and record that a new original replaces.
GameFiles old_pair_names(const GameFiles& files) {
    for (int n = 1;; ++n) {
        const std::string stem = files.game + (n == 1 ? ".old" : ".old-" + std::to_string(n));
        GameFiles old = game_files(stem);
        if (!exists(old.backup) && !exists(old.record)) return old;
    }
}

// Moves the backup and then its record to a free pair of names; false after an error line.
bool keep_old_original(const GameFiles& files, Console& console) {
    const GameFiles old = old_pair_names(files);
    for (const auto& [from, to] :
         {std::pair{files.backup, old.backup}, {files.record, old.record}}) {
        if (!exists(from)) continue;
        SystemError error;
        if (!rename_keeping(native_path(from), native_path(to), &error)) {
            print_error(console, ErrorKind::cantWrite, from, replace_reason(error));
            return false;
        }
        print_note(console, files.game, "the old " + from + " is kept as " + to);
    }
    return true;
}

// GAME.pak as it is becomes the backup, with a new record that applies nothing yet.
bool keep_as_original(const GameFiles& files, Console& console) {
    SystemError error;
    auto game = open_input(native_path(files.game), &error);
    if (!game) {
        print_error(console, ErrorKind::cantOpen, files.game, system_error_text(error));
        return false;
    }
    const auto digest = digest_or_report(files.game, console);
    if (!digest) return false;
    if (!write_record(files, BackupRecord{*digest, {}, {}, {}}, console)) return false;
    if (!copy_backup(*game, files, *digest, console)) {
        remove_file(native_path(files.record));
        return false;
    }
    return true;
}

// apply --new-original: unless GAME.pak is what the record says already, the old backup and
// record are kept under new names and GAME.pak is taken as the original. With no mod named,
// `mods` becomes those the record listed. False after an error line.
bool take_new_original(const GameFiles& files, std::vector<std::string>& mods, Console& console) {
    const auto game = digest_or_report(files.game, console);
    if (!game) return false;
    const auto record = record_if_any(files);
    if (mods.empty() && record) {
        for (const AppliedMod& mod : record->mods)
            mods.push_back(mod.path);
        if (!mods.empty())
            print_note(console, files.game,
                       mods.size() == 1
                           ? std::string("applying again the mod that the record lists")
                           : "applying again the " + std::to_string(mods.size()) +
                                 " mods that the record lists");
    }
    if (record && exists(files.backup) && is_recorded(*record, game->sha256)) {
        print_note(console, files.game,
                   "it is what the last apply left, no new original: the mods go onto the "
                   "original kept as " +
                       files.backup);
        return true;
    }
    if (!keep_old_original(files, console)) return false;
    if (mods.empty()) {
        if (!keep_as_original(files, console)) return false;
        print_note(console, files.game, "it is kept as the new original " + files.backup);
    }
    return true;
}

// One line of status: "WHAT: TEXT".
void status_line(Console& console, const std::string& what, const std::string& text) {
    print_line(console, printable_name(what) + ": " + text);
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

void apply_mods(const std::string& gamePath, std::span<const std::string> modDirs,
                const Options& options, Console& console) {
    const GameFiles files = game_files(gamePath);
    if (!check_mod_dirs(modDirs, console)) return;
    const auto lock = lock_game(files, console);
    if (!lock) return;
    std::vector<std::string> mods(modDirs.begin(), modDirs.end());
    if (options.newOriginal && !take_new_original(files, mods, console)) return;
    if (mods.empty()) return;  // a new original and no mod to apply onto it
    if (!check_mod_dirs(mods, console)) return;
    const auto start = find_start(files, console);
    if (!start) return;
    std::optional<InputFile> original;
    RunCounts counts;
    BackupRecord record;
    const auto temp =
        build_modded(files, *start, mods, options, console, original, counts, record.mods);
    if (!temp) return;
    record.changed = counts.packed;
    if (!install(files, *start, *temp, original, std::move(record), console)) {
        remove_file(*temp);
        return;
    }
    print_summary(console, summary_text(Verb::packing, counts));
    if (start->firstApply)
        print_note(console, files.game,
                   "the original is kept as " + files.backup +
                       "; to put it back: mirevolt restore " + shell_quoted(files.game));
}

void restore_original(const std::string& gamePath, const Options& options, Console& console) {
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
        refuse(files, "there is no record " + files.record + " to check the backup against",
               console);
        return;
    }
    const auto record = read_record(files, console);
    if (!record) return;
    const auto backup = digest_or_report(files.backup, console);
    if (!backup) return;
    if (*backup != record->original) {
        refuse(files,
               "the backup " + files.backup + " no longer matches the size and SHA-256 in " +
                   files.record,
               console);
        return;
    }
    // GAME.pak may be missing (an interrupted restore --force moved it aside): nothing to keep.
    if (exists(files.game)) {
        const auto game = digest_or_report(files.game, console);
        if (!game) return;
        if (game->sha256 != record->original.sha256 && !is_listed(record->applied, game->sha256)) {
            if (!options.force) {
                print_error(console, ErrorKind::changedSinceApply, files.game,
                            game_update_reason(files));
                return;
            }
            const std::string kept =
                keep_aside(files.game, files.game + ".before-restore", console);
            if (kept.empty()) return;
            print_note(console, files.game, "the archive that was there is kept as " + kept);
        }
    }
    SystemError error;
    if (!replace_file(native_path(files.backup), native_path(files.game), &error)) {
        print_error(console, ErrorKind::cantWrite, files.game, replace_reason(error));
        return;
    }
    if (!remove_file(native_path(files.record), &error))
        print_error(console, ErrorKind::cantWrite, files.record, system_error_text(error));
    print_summary(console, files.game + " is the original again");
}

int archive_status(const std::string& gamePath, Console& console) {
    const GameFiles files = game_files(gamePath);
    const auto game = digest_or_report(files.game, console);
    if (!game) return 1;
    if (!exists(files.record)) {
        status_line(console, files.game,
                    exists(files.backup) ? "a backup but no record of apply" : "no mod applied");
        return exists(files.backup) ? 1 : 0;
    }
    const auto record = read_record(files, console);
    if (!record) return 1;
    bool asRecorded = true;
    if (game->sha256 == record->original.sha256) {
        status_line(console, files.game, "the original");
    } else if (is_listed(record->applied, game->sha256)) {
        status_line(
            console, files.game,
            "modded by apply" +
                (record->changed ? ", " + counted(*record->changed, "entry", "entries") + " changed"
                                 : std::string()));
        for (const AppliedMod& mod : record->mods)
            status_line(console, "mod " + mod.path, counted(mod.files.size(), "file", "files"));
    } else {
        asRecorded = false;
        status_line(console, files.game, "changed since apply");
        print_note(console, files.game, game_update_reason(files));
    }
    const bool backupVerifies = backup_status(files, *record, console);
    return asRecorded && backupVerifies ? 0 : 1;
}

}  // namespace mirevolt
