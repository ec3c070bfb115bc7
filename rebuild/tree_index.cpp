/*
 * Turns a record of files and their stamps into lines of text and back, and decides when such a
 * record may be relied on. Loading reads the text at the tree's root, parses it strictly and
 * accepts it only if a stamp taken afresh from the archive equals the recorded one. After a run
 * the surviving old records and the new ones are merged, then formatted and saved. Fields are
 * known by position alone, so the formatter and the parsers must change together.
 */
#include "rebuild/tree_index.hpp"

#include <algorithm>
#include <charconv>

#include "rebuild/line_text.hpp"

namespace mirevolt {
namespace {

// Compared whole when a record is read, so a new line format needs a new number here; else old
// records would be read under the new rules.
constexpr std::string_view kFirstLine = "mirevolt tree index 1";
// A record far larger than any archive's entries need is not read.
constexpr std::uint64_t kLargestIndex = std::uint64_t{256} << 20;

bool is_form(std::string_view word) {
    return word == "dds" || word == "tga" || word == "png" || word == "plain";
}

// Takes the whole text or nothing: from_chars stops at the first character that doesn't fit, so
// "12x" yields 12 with `end` short of the text's end and is refused. A value out of the type's
// range is refused too, and so is a minus sign where Number is unsigned.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The next word of `rest` up to a space, taken off it.
std::string_view next_word(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    // Without a space, `space` is npos and the word is all that is left. Two spaces in a row give
    // an empty word, which parse_number refuses.
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

std::optional<ArchiveStamp> parse_archive_line(std::string_view line) {
    if (!line.starts_with("archive ")) return std::nullopt;
    std::string_view rest = line.substr(8);
    const auto size = parse_number<std::uint64_t>(next_word(rest));
    const auto modified = parse_number<std::int64_t>(next_word(rest));
    const auto digest = parse_sha256_hex(rest);
    if (!size || !modified || !digest) return std::nullopt;
    return ArchiveStamp{*size, *modified, *digest};
}

std::optional<IndexedFile> parse_file_line(std::string_view line) {
    if (!line.starts_with("file ")) return std::nullopt;
    std::string_view rest = line.substr(5);
    const auto entry = parse_number<std::size_t>(next_word(rest));
    const std::string_view form = next_word(rest);
    const auto size = parse_number<std::uint64_t>(next_word(rest));
    const auto modified = parse_number<std::int64_t>(next_word(rest));
    const auto changed = parse_number<std::int64_t>(next_word(rest));
    const auto volume = parse_number<std::uint64_t>(next_word(rest));
    const auto index = parse_number<std::uint64_t>(next_word(rest));
    // The path is the last field and takes all that remains, so a space in it doesn't cut it
    // short.
    const auto path = unescape_line_text(rest);
    if (!entry || !size || !modified || !changed || !volume || !index || !path ||
        !path->starts_with(".\\") || !is_form(form))
        return std::nullopt;
    // Filled by position: size, modified, changed, then volume and index. Swapping two of the same
    // type would still compile.
    return IndexedFile{
        *entry, std::string(form), *path, {*size, *modified, *changed, {*volume, *index}}};
}

}  // namespace

std::string format_tree_index(const TreeIndex& index) {
    std::string text(kFirstLine);
    const ArchiveStamp& archive = index.archive;
    text += "\narchive " + std::to_string(archive.size) + " " + std::to_string(archive.modified) +
            " " + to_hex(archive.directory) + "\n";
    for (const IndexedFile& file : index.files) {
        const FileStamp& stamp = file.stamp;
        text += "file " + std::to_string(file.entry) + " " + file.form + " " +
                std::to_string(stamp.size) + " " + std::to_string(stamp.modified) + " " +
                std::to_string(stamp.changed) + " " + std::to_string(stamp.id.volume) + " " +
                std::to_string(stamp.id.index) + " " + escape_line_text(file.path) + "\n";
    }
    return text;
}

std::optional<TreeIndex> parse_tree_index(std::string_view text) {
    const auto lines = lines_of(text);
    // The size is checked before the first two lines are indexed. Two lines alone are a valid
    // record with no files.
    if (!lines || lines->size() < 2 || (*lines)[0] != kFirstLine) return std::nullopt;
    const auto archive = parse_archive_line((*lines)[1]);
    if (!archive) return std::nullopt;
    TreeIndex index{*archive, {}};
    for (std::size_t i = 2; i < lines->size(); ++i) {
        auto file = parse_file_line((*lines)[i]);
        // One bad line voids the whole record, not just its own entry.
        if (!file) return std::nullopt;
        index.files.push_back(std::move(*file));
    }
    return index;
}

bool vouches_for(const FileStamp& recorded, const FileStamp& now, std::int64_t indexWritten,
                 std::int64_t tick) {
    // With the record written at 10 s and a tick of 2 s, a file modified at 8 s passes and one
    // modified at 9 s doesn't.
    return recorded == now && now.modified <= indexWritten - tick;
}

std::int64_t timestamp_tick(std::int64_t indexWritten) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    // Times are in nanoseconds: 5'000'000'000 gives a tick of two seconds, 5'300'000'000 a tenth
    // of one. A finer clock that happens to land on a whole second gets the longer tick, which
    // only vouches for fewer files.
    return indexWritten % kSecond == 0 ? 2 * kSecond : kSecond / 10;
}

std::optional<ArchiveStamp> archive_stamp(const SourceArchive& source) {
    const auto stamp = file_stamp(source.file);
    if (!stamp) return std::nullopt;
    Sha256 hash;
    for (const PakEntry& entry : source.directory.entries) {
        // The name's length goes first because a name may hold spaces and digits: "a b" at 16, 5
        // bytes, compressed, without a trailer, is hashed as "3:a b 16 5 c-". Entries are hashed
        // in directory order, so reordering them changes the digest too.
        const std::string fields = std::to_string(entry.name.size()) + ":" + entry.name + " " +
                                   std::to_string(entry.offset) + " " + std::to_string(entry.size) +
                                   " " + (entry.compressed ? "c" : "-") +
                                   (entry.hasTrailer ? "t" : "-");
        hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(fields.data()), fields.size()));
    }
    const Sha256Digest digest = hash.finish();
    if (!hash.ok()) return std::nullopt;
    return ArchiveStamp{stamp->size, stamp->modified, digest};
}

std::optional<LoadedIndex> load_tree_index(const Folder& root, const SourceArchive& source) {
    auto opened = open_input_in(root, kTreeIndexName);
    if (!opened || opened->size > kLargestIndex) return std::nullopt;
    // Taken from the open handle, so the time belongs to the very file whose bytes are read.
    const auto written = file_stamp(*opened);
    Bytes bytes;
    if (!written || read_whole_file(*opened, bytes) != ReadResult::ok) return std::nullopt;
    const auto index = parse_tree_index(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto archive = archive_stamp(source);
    if (!index || !archive || index->archive != *archive) return std::nullopt;
    LoadedIndex loaded{{}, written->modified, timestamp_tick(written->modified)};
    // Entry numbers are positions in the archive's directory; one past its end is dropped. Where
    // two lines name the same entry, the later one wins.
    for (const IndexedFile& file : index->files)
        if (file.entry < source.directory.entries.size()) loaded.byEntry[file.entry] = file;
    return loaded;
}

bool record_path_is_taken(const DirectoryFiles& files) {
    const PathRules rules = host_path_rules();
    // Both sides go through path_key, so names are compared under the host's own path rules. An
    // entry's picture counts as well as its plain file.
    const std::string record = path_key(".\\" + std::string(kTreeIndexName), rules);
    for (const EntryFiles& entry : files.entries)
        if (path_key(entry.disk.path, rules) == record ||
            (entry.png && path_key(entry.png->path, rules) == record))
            return true;
    return false;
}

TreeIndex updated_index(const ArchiveStamp& archive, const std::optional<LoadedIndex>& before,
                        const std::vector<bool>& handled, std::vector<IndexedFile> now) {
    TreeIndex index{archive, {}};
    if (before)
        for (const auto& [entry, file] : before->byEntry)
            if (entry >= handled.size() || !handled[entry]) index.files.push_back(file);
    for (IndexedFile& file : now)
        index.files.push_back(std::move(file));
    // `byEntry` is unordered, so without this the order of the lines could vary between runs.
    std::sort(index.files.begin(), index.files.end(),
              [](const IndexedFile& a, const IndexedFile& b) { return a.entry < b.entry; });
    return index;
}

void save_tree_index(const Folder& root, const TreeIndex& index) {
    const std::string text = format_tree_index(index);
    auto file = create_output_replacing(root, kTreeIndexName);
    if (file &&
        file->write(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) &&
        file->commit())
        return;
    // Reached when creating, writing or committing failed; `file` is empty in the first case, yet
    // the old record is still removed.
    if (file) file->discard();
    remove_name(root, kTreeIndexName);
}

}  // namespace mirevolt
