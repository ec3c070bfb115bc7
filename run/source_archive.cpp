/*
 * Takes a command from a path and some names to an open archive with its directory and selection.
 * The steps run in a fixed order (open, read the directory, select), and the one that fails prints
 * its own error and returns nothing, so the callers just pass the failure on. The rest works on
 * the opened archive: it tells the run's own files from others by file identity and reads an
 * entry's stored bytes.
 */
#include "run/source_archive.hpp"

namespace mirevolt {

std::optional<EntrySelection> select_or_report(std::span<const std::string> names,
                                               std::span<const PakEntry> entries,
                                               Console& console) {
    EntrySelection selection = select_entries(names, entries);
    for (const auto& name : selection.unmatched)
        print_error(console, ErrorKind::noEntryMatches, name);
    if (!selection.unmatched.empty()) return std::nullopt;
    return selection;
}

ArchiveSource file_source(const InputFile& file) {
    return {file.size, [&file](std::uint64_t pos, std::span<std::uint8_t> out) {
                return read_at(file, pos, out);
            }};
}

std::optional<SourceArchive> open_source_archive(const std::string& path, Console& console) {
    SystemError error;
    auto file = open_input(path, &error);
    if (!file) {
        print_error(console, ErrorKind::cantOpen, path, system_error_text(error));
        return std::nullopt;
    }
    std::string damage;
    // The source built here refers to the local `file`, so the directory is read before `file` is
    // moved into the result.
    auto directory = read_pak_directory(file_source(*file), &damage);
    if (!directory) {
        print_error(console, ErrorKind::damagedArchive, path, damage);
        return std::nullopt;
    }
    return SourceArchive{std::move(*file), std::move(*directory)};
}

std::optional<SelectedArchive> open_selected_archive(const std::string& path,
                                                     std::span<const std::string> names,
                                                     Console& console) {
    auto archive = open_source_archive(path, console);
    if (!archive) return std::nullopt;
    auto selection = select_or_report(names, archive->directory.entries, console);
    if (!selection) return std::nullopt;
    return SelectedArchive{std::move(*archive), std::move(*selection)};
}

OwnArchives own_archives(const SourceArchive& source, const std::string& outputName) {
    OwnArchives own{source.file.id, std::nullopt};
    if (outputName.empty()) return own;
    // An output that can't be opened leaves `output` unset, and is_own_archive then compares with
    // the source alone.
    if (auto output = open_input(native_path(outputName))) own.output = output->id;
    return own;
}

bool is_own_archive(const OwnArchives& own, const FileId& id) {
    return id == own.source || (own.output && id == *own.output);
}

bool is_own_archive(const OwnArchives& own, const std::string& nativePath) {
    const auto file = open_input(nativePath);
    return file && is_own_archive(own, file->id);
}

std::optional<Bytes> read_stored_bytes(const SourceArchive& archive, const PakEntry& entry) {
    // Widened before adding, so a 32-bit sum can't wrap: offset 4294967280 plus size 32 gives
    // 4294967312, not 16. Testing before the allocation also keeps a false size from reserving
    // memory.
    if (std::uint64_t{entry.offset} + entry.size > archive.file.size) return std::nullopt;
    Bytes stored(entry.size);
    // A short read counts as a failure, so a caller never gets a partly filled buffer.
    if (read_at(archive.file, entry.offset, stored) != stored.size()) return std::nullopt;
    return stored;
}

}  // namespace mirevolt
