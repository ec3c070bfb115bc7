// What the page of `view` asks of one archive, its tree and the archive Pack wrote, over the
// requests of a session: previews of an entry and of the tree's file, a level as a picture,
// which blocks changed, which entries a search selects, the file x writes for an entry, and a
// file put into the tree. Reads are charged to one memory budget; answers are typed values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/inspect.hpp"
#include "commands/list.hpp"
#include "rebuild/tree_writer.hpp"
#include "run/decode_run.hpp"
#include "run/memory_budget.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {

// The most of an entry's file that a preview holds as text, and as bytes for a hex view.
inline constexpr std::size_t kTextPreviewBytes = 64 * 1024;
inline constexpr std::size_t kHexPreviewBytes = 512;

struct InspectedArchive {
    std::string path;
    SourceArchive archive;
    std::vector<ListedEntry> listed;
    std::string treeDir;  // "" for the current folder
    // What the page's reads hold at once: a read waits while others hold it, and one larger
    // than the limit runs alone.
    MemoryBudget budget;
    // Level pictures of the archive's textures, kept until they pass a limit.
    std::mutex pictureMutex;
    std::map<std::pair<std::size_t, std::size_t>, std::string> pictures;
    std::size_t pictureBytes = 0;
    // One look for the tree's changed files at a time: each reads the whole tree's stamps.
    std::mutex treeCheckMutex;
    // Entries whose file was put into the tree through the page in this session.
    std::mutex changedMutex;
    std::vector<std::uint8_t> changed;

    InspectedArchive(std::string archivePath, SourceArchive opened, std::string dir);
};

// The archive Pack writes beside the source.
std::string packed_archive_path(const InspectedArchive& inspected);

// How the page previews an entry's file.
enum class PreviewKind { image, text, hex };
// Text when the first bytes hold no NUL and few other control bytes besides tabs and line
// ends; a texture is an image.
PreviewKind preview_kind(const ListedEntry& listed, ByteView file);

struct LevelSize {
    std::uint32_t width = 0, height = 0;
};

// An entry as the page previews it; `packedLevels` and `packedText` only where the archive
// Pack wrote holds other stored bytes for it.
struct EntryPreview {
    bool damaged = false;
    std::string reason;  // why the entry can't be read, for people
    PreviewKind kind = PreviewKind::hex;
    std::uint64_t size = 0;  // of the file x writes (a texture's) or of the payload
    std::vector<LevelSize> levels;
    Bytes head;        // the first bytes, up to kHexPreviewBytes for a hex view, of the text
    bool cut = false;  // the text goes on past kTextPreviewBytes
    std::optional<std::vector<LevelSize>> packedLevels;
    std::optional<Bytes> packedText;
};
EntryPreview preview_entry(InspectedArchive& inspected, std::size_t index);

// Mipmap level `level` of a texture as a PNG picture with its alpha, from the archive or
// (`packed`) from the one Pack wrote; none when there is no such level. The archive's are kept.
std::optional<std::string> entry_level_picture(InspectedArchive& inspected, std::size_t index,
                                               std::size_t level, bool packed);

// What the tree holds for an entry: no file (`path` empty, or `reason` why it can't be read),
// or its levels (a texture's DDS or TGA file), its text (a text file), and whether Pack leaves
// the entry as it is for it (`same`, u's own decision).
struct TreePreview {
    std::string path;
    bool readable = false;
    std::string reason;
    bool png = false;
    std::optional<std::vector<LevelSize>> levels;
    std::optional<Bytes> text;
    bool same = false;
};
TreePreview preview_tree_file(InspectedArchive& inspected, std::size_t index);

// Mipmap level `level` of the tree's file for a texture as a PNG picture (a PNG picture in the
// tree is its own top level); none when there is none.
std::optional<Bytes> tree_level_picture(InspectedArchive& inspected, std::size_t index,
                                        std::size_t level);

// Which blocks of each level changed between the archive's texture and the tree's file, or
// (`packed`) the entry Pack wrote; none when either side can't be had.
std::optional<std::vector<LevelChanges>> block_changes(InspectedArchive& inspected,
                                                       std::size_t index, bool packed);

// The entries a search selects, one flag per entry, on the run's threads; none when
// `outdated` says a newer search came while it ran.
std::optional<std::vector<std::uint8_t>> search_entries(const InspectedArchive& inspected,
                                                        std::string_view typed,
                                                        const std::function<bool()>& outdated);

// The file x writes for an entry (x --png's picture with `png`), held with its charge to the
// budget for as long as it is sent.
struct HeldEntry {
    std::shared_ptr<MemoryBudget::Charge> charge;
    DecodedEntry decoded;
};
enum class FileRefusal { none, noSuchFile, damaged };
struct EntryDownload {
    FileRefusal refusal = FileRefusal::none;
    std::shared_ptr<const HeldEntry> held;
};
EntryDownload entry_download(InspectedArchive& inspected, std::size_t index, bool png);

// A file for an entry put into the tree as x writes files (its PNG picture with `png`, for a
// texture only); the entry is then one of those changed in this session.
enum class UploadRefusal { none, notATexture, tooLarge, cutShort, refused, cantWrite };
struct UploadResult {
    UploadRefusal refusal = UploadRefusal::none;
    std::string message;  // where it went, or why not
};
UploadResult upload_tree_file(InspectedArchive& inspected, std::size_t index, bool png,
                              const ChunkSource& source);

// The entries whose file in the tree Pack would not leave as it is, by u's own decision for each:
// a file that the record of what x wrote vouches for is taken as untouched without being read,
// any other is compared. Entries without a file in the tree are left out.
std::vector<std::size_t> tree_changed_entries(InspectedArchive& inspected);

// The entries changed through the page in this session.
std::vector<std::size_t> changed_entries(InspectedArchive& inspected);

}  // namespace mirevolt
