// What update does with one entry, decided from plain values: keep the source archive's
// stored bytes, store new bytes made from the entry's file, or keep them with an error.
#pragma once

#include <optional>
#include <string>

#include "archive/pak_directory.hpp"
#include "codec/texture_png.hpp"
#include "names/entry_paths.hpp"
#include "platform/platform.hpp"
#include "run/console.hpp"

namespace mirevolt {

// The entry's file as update found it.
struct EntryFileRead {
    ReadResult result = ReadResult::cantOpen;
    Bytes bytes;
    std::string reason;  // why it can't be read, for people
    // For a texture that x --png writes as a PNG picture: its PNG path. `png`: the file read
    // is that picture (the disk path has no file); `both`: both paths have a file.
    std::string pngPath;
    bool png = false;
    bool both = false;
};

struct UpdateInput {
    const PakEntry& entry;
    const DiskPath& disk;
    // The entry's stored bytes in the source archive; empty when they can't be read.
    const std::optional<Bytes>& sourceStored;
    // How the blocks of a texture packed from a PNG picture are encoded in parallel.
    ParallelFor parallel = run_serially;
    // Where `sourceStored` is empty because they were not read yet: reads them. A PNG picture's
    // decision reads them beside the picture's decoding.
    std::function<std::optional<Bytes>()> readSourceStored = {};
};

struct UpdateDecision {
    bool keepSource = true;
    Bytes newStored;  // when not keepSource
    // An error line for the entry (the entry is then kept), with its subject and the reason.
    std::optional<ErrorKind> error;
    std::string subject;
    std::string reason;
    // A note for people on a packed texture that differs in kind or size from the old one.
    std::string note;
    // The file the entry was packed from when it is not the entry's disk path (a PNG picture).
    std::string filePath;
};

// Whether update reads the entry's file at all: not for a refused name.
bool update_reads_file(const UpdateInput& input);

// `file` is what was read of the entry's file, if update_reads_file said to read it.
UpdateDecision decide_update(const UpdateInput& input, EntryFileRead file);

// The file's bytes packed as u packs them for `entry` (its name and flags): converted by the
// lower-cased `path`, in an envelope when the entry is compressed; or kept with an error.
// `sourceStored`, the entry's old stored bytes when it has any, gives the note on a texture
// that changes.
UpdateDecision pack_file(Bytes file, const std::string& path, const PakEntry& entry,
                         const std::optional<Bytes>& sourceStored);

// A new entry's PNG picture (png_to_new_texture), in an envelope when the entry is compressed;
// or refused with an error naming `path`.
UpdateDecision pack_new_png(ByteView png, const std::string& path, const PakEntry& entry, bool tga,
                            bool fullChain, const ParallelFor& parallel);

}  // namespace mirevolt
