// The road that x and t share: decode the selected entries on every core, in directory order.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "codec/entry_file.hpp"
#include "names/entry_select.hpp"
#include "run/console.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// An entry's file as x writes it, or why there is none.
struct DecodedEntry {
    std::optional<EntryFile> entry;
    ErrorKind error = ErrorKind::damagedEntry;
    const char* reason = "";
};

// One entry's file as x writes it, or the reason that x and t give why there is none.
DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry);
// The same with textures made as `textures` says (x --png's picture with TextureFiles::png).
DecodedEntry decode_entry(const SourceArchive& archive, const PakEntry& entry,
                          TextureFiles textures);

// The positions of the selected entries, in directory order.
std::vector<std::size_t> selected_indices(const EntrySelection& selection);

// Decodes the entries at `indices` whose `wanted` flag is set on worker threads and calls
// `commit` with each entry's ordinal among `indices`, its directory index and its result (an
// entry that isn't wanted gets an empty result with no error kind to report), in order.
// `textures` says how each entry's texture file is made (DDS and TGA files when not given).
void decode_in_order(const SourceArchive& archive, const std::vector<std::size_t>& indices,
                     const std::function<bool(std::size_t index)>& wanted,
                     const std::function<void(std::uint32_t ordinal, std::size_t index,
                                              const DecodedEntry& decoded)>& commit,
                     const std::function<TextureFiles(std::size_t index)>& textures = {});

}  // namespace mirevolt
