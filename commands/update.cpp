#include "commands/update.hpp"

#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "commands/ascii_case.hpp"
#include "commands/entry_paths.hpp"
#include "commands/source_archive.hpp"

namespace mirevolt {
namespace {

// Positions in an archive are u32, so no byte of it may lie past this one.
constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

struct NewArchive {
    OutputFile file;
    std::string name;  // "<archive>.new", as printed; the file is renamed to it when complete
};

enum class Step { next, stop };

Step write_checked(NewArchive& out, ByteView bytes, Console& console) {
    if (out.file.position() + bytes.size() > kMaxArchiveSize) {
        print_error(console, ErrorKind::archiveTooLarge, out.name);
        return Step::stop;
    }
    if (!out.file.write(bytes)) {
        print_error(console, ErrorKind::cantWrite, out.name);
        return Step::stop;
    }
    return Step::next;
}

// Stores an entry's bytes at the current position, then its trailer marker when it has one.
Step store_entry(NewArchive& out, PakEntry& entry, ByteView stored, Console& console) {
    const std::uint64_t offset = out.file.position();
    if (write_checked(out, stored, console) == Step::stop) return Step::stop;
    if (entry.hasTrailer) {
        Bytes marker;
        append_u32le(marker, kTrailerMarker);
        if (write_checked(out, marker, console) == Step::stop) return Step::stop;
    }
    entry.offset = static_cast<std::uint32_t>(offset);
    entry.size = static_cast<std::uint32_t>(stored.size());
    return Step::next;
}

// An entry that can't be packed keeps the bytes it had in the source archive.
Step keep_source_entry(SourceArchive& source, NewArchive& out, PakEntry& entry, Console& console) {
    auto stored = read_stored_bytes(source, entry);
    if (!stored) {
        print_error(console, ErrorKind::damagedEntry, entry.name);
        stored.emplace();
    }
    return store_entry(out, entry, *stored, console);
}

// The entry's new stored bytes from its file, or empty after printing why there are none.
std::optional<Bytes> pack_file(const DiskPath& disk, const PakEntry& entry, Console& console) {
    if (disk.refused) {
        print_error(console, ErrorKind::cantOpen, disk.path);
        return std::nullopt;
    }
    Bytes file;
    switch (read_whole_file(native_path(disk.path), file)) {
        case ReadResult::ok:
            break;
        case ReadResult::cantOpen:
            print_error(console, ErrorKind::cantOpen, disk.path);
            return std::nullopt;
        case ReadResult::tooLarge:
            print_error(console, ErrorKind::unsupportedFile, disk.path);
            return std::nullopt;
    }
    auto payload = file_to_payload(std::move(file), ascii_lower(disk.path));
    if (!payload) {
        print_error(console, ErrorKind::unsupportedFile, disk.path);
        return std::nullopt;
    }
    if (!entry.compressed) return payload;
    return encode_envelope(*payload);
}

Step update_entry(SourceArchive& source, NewArchive& out, std::uint32_t index, Console& console) {
    auto& entries = source.directory.entries;
    PakEntry& entry = entries[index];
    const DiskPath disk = entry_disk_path(entry.name);
    print_progress(console, Verb::packing, index, static_cast<std::uint32_t>(entries.size()),
                   disk.path);
    auto stored = pack_file(disk, entry, console);
    if (!stored) return keep_source_entry(source, out, entry, console);
    if (stored->size() > kMaxArchiveSize) {
        print_error(console, ErrorKind::archiveTooLarge, out.name);
        return Step::stop;
    }
    return store_entry(out, entry, *stored, console);
}

Step write_header(NewArchive& out, std::uint32_t count, Console& console) {
    Bytes header;
    append_u32le(header, kHeaderWord);
    append_u32le(header, count);
    return write_checked(out, header, console);
}

Step write_entries_and_directory(SourceArchive& source, NewArchive& out, Console& console) {
    auto& entries = source.directory.entries;
    const auto count = static_cast<std::uint32_t>(entries.size());
    if (write_header(out, count, console) == Step::stop) return Step::stop;
    for (std::uint32_t i = 0; i < count; ++i)
        if (update_entry(source, out, i, console) == Step::stop) return Step::stop;
    const auto position = static_cast<std::uint32_t>(out.file.position());
    return write_checked(out, write_pak_directory(entries, position, source.directory.bias),
                         console);
}

}  // namespace

void update_pak(const std::string& archivePath, Console& console) {
    auto source = open_source_archive(archivePath, console);
    if (!source) return;
    NewArchive out{{}, archivePath + ".new"};
    auto file = create_unique_output(out.name);
    if (!file) {
        print_error(console, ErrorKind::cantCreate, out.name);
        return;
    }
    out.file = std::move(*file);
    if (write_entries_and_directory(*source, out, console) == Step::stop) return;
    const std::string partPath = out.file.path();
    if (!out.file.commit() || !replace_file(partPath, out.name)) {
        std::remove(partPath.c_str());
        print_error(console, ErrorKind::cantWrite, out.name);
    }
}

}  // namespace mirevolt
