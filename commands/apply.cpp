#include "commands/apply.hpp"

#include <algorithm>
#include <unordered_set>

#include "commands/add.hpp"
#include "commands/backup_record.hpp"
#include "commands/tree_files.hpp"
#include "commands/update.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "run/decode_run.hpp"
#include "run/summary.hpp"

namespace mirevolt {
namespace {

bool exists(const std::string& path) {
    return path_kind(native_path(path)) != PathKind::missing;
}

// Why a file couldn't be replaced or removed, with a hint where another program holds it.
std::string replace_reason(const SystemError& error) {
    std::string reason = system_error_text(error);
    if (is_file_in_use(error))
        reason += ": another program, such as the game, may have it open; close it and try again";
    return reason;
}

// A refusal: GAME.pak is left as it is, and why.
void refuse(const GameFiles& files, const std::string& reason, Console& console) {
    print_error(console, ErrorKind::cantWrite, files.game, reason + "; nothing was changed");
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
    Bytes piece(std::size_t{1} << 20);
    std::uint64_t done = 0;
    while (done < original.size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), original.size - done));
        const std::span<std::uint8_t> bytes(piece.data(), want);
        if (read_at(original, done, bytes) != want) break;
        hash.update(bytes);
        if (!out->write(bytes)) {
            print_error(console, ErrorKind::cantWrite, files.backup,
                        system_error_text(out->error()));
            return false;
        }
        done += want;
    }
    if (done != original.size || FileDigest{done, hash.finish()} != expected || !hash.ok()) {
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
    if (!choice.start) refuse(files, choice.refusal, console);
    return std::move(choice.start);
}

// The last mod folder that has the entry's file; empty when none has it. Entries that several
// folders change are gathered for one note.
struct ModLookup {
    std::span<const std::string> modDirs;
    std::vector<std::string> overlaps;

    std::string file_of(const DiskPath& disk) {
        std::string found;
        int count = 0;
        for (const std::string& dir : modDirs) {
            const std::string path = tree_path(dir, disk);
            if (path_kind(path) == PathKind::missing) continue;
            found = path;
            ++count;
        }
        if (count > 1) overlaps.push_back(disk.path);
        return found;
    }
};

// Files of the mod folders that are no entry's file: named in a note, not packed.
std::vector<std::string> unused_mod_files(const std::vector<PakEntry>& entries,
                                          std::span<const std::string> modDirs) {
    std::vector<std::string> unused;
    for (const std::string& dir : modDirs) {
        std::unordered_set<std::string> entryFiles;
        for (const PakEntry& entry : entries) {
            const DiskPath disk = entry_disk_path(entry.name);
            if (!disk.refused) entryFiles.insert(path_key(tree_path(dir, disk)));
        }
        for (const std::string& file : files_below(dir)) {
            if (!entryFiles.contains(path_key(tree_path(dir, DiskPath{"." + file}))))
                unused.push_back(dir + file);
        }
    }
    return unused;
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
    bool ok = true;
    decode_in_order(
        *archive, selected_indices(all), [&](std::size_t) { return ok; },
        [&](std::uint32_t, std::size_t i, const DecodedEntry& decoded) {
            if (decoded.entry || !ok) return;
            ok = false;
            print_error(console, decoded.error, archive->directory.entries[i].name,
                        "the new archive's entry doesn't test");
        });
    return ok;
}

bool check_mod_dirs(std::span<const std::string> modDirs, Console& console) {
    for (const std::string& dir : modDirs) {
        const std::string failure = check_tree_root(dir, false);
        if (failure.empty()) continue;
        print_error(console, ErrorKind::cantOpen, dir, failure);
        return false;
    }
    return true;
}

// Builds the new archive from the start and the mods into a tested temporary file beside
// GAME.pak; its path, or nothing after the error line.
std::optional<std::string> build_modded(const GameFiles& files, const ApplyStart& start,
                                        std::span<const std::string> modDirs,
                                        const Options& options, Console& console,
                                        std::optional<InputFile>& original) {
    auto source = open_source_archive(start.source, console);
    if (!source) return std::nullopt;
    const auto& entries = source->directory.entries;
    if (!options.add) note_unused_files(files.game, unused_mod_files(entries, modDirs), console);
    ModLookup lookup{modDirs, {}};
    UpdatePlan plan = plan_update(entries, select_entries({}, entries),
                                  [&](const DiskPath& disk) { return lookup.file_of(disk); });
    if (options.add && !add_unused_files(*source, modDirs, options, plan, console))
        return std::nullopt;
    plan.missingKeeps = true;
    plan.verbose = options.verbose;
    note_files(files.game, lookup.overlaps,
               "entries that several mods change, the last one named wins", console);
    RunCounts counts;
    const auto temp = pack_archive(*source, plan, files.game, console, counts);
    print_summary(console, summary_text(Verb::packing, counts));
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
             std::optional<InputFile>& original, Console& console) {
    const auto applied = digest_or_report(temp, console);
    if (!applied) return false;
    BackupRecord record{start.original, start.accepted};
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

}  // namespace

void apply_mods(const std::string& gamePath, std::span<const std::string> modDirs,
                const Options& options, Console& console) {
    const GameFiles files = game_files(gamePath);
    if (!check_mod_dirs(modDirs, console)) return;
    const auto start = find_start(files, console);
    if (!start) return;
    std::optional<InputFile> original;
    const auto temp = build_modded(files, *start, modDirs, options, console, original);
    if (!temp) return;
    if (!install(files, *start, *temp, original, console)) {
        remove_file(*temp);
        return;
    }
    if (start->firstApply)
        print_note(console, files.game,
                   "the original is kept as " + files.backup + "; \"mirevolt restore " +
                       files.game + "\" puts it back");
}

void restore_original(const std::string& gamePath, Console& console) {
    const GameFiles files = game_files(gamePath);
    if (!exists(files.backup)) {
        print_error(console, ErrorKind::cantWrite, files.game,
                    "there is no backup " + files.backup + " to put back");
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
    SystemError error;
    if (!replace_file(native_path(files.backup), native_path(files.game), &error)) {
        print_error(console, ErrorKind::cantWrite, files.game, replace_reason(error));
        return;
    }
    if (!remove_file(native_path(files.record), &error))
        print_error(console, ErrorKind::cantWrite, files.record, system_error_text(error));
    print_summary(console, files.game + " is the original again");
}

}  // namespace mirevolt
