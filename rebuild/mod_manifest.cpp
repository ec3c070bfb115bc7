/*
 * Writes a ModManifest as lines of text and reads such a text back. The two header lines come
 * first and are checked before any entry line; after them each line is parsed by itself and
 * appended to the manifest's lists, so the order of the lines becomes the order of the entries.
 * One malformed line makes the whole text fail, and no partly filled manifest is returned.
 */
#include "rebuild/mod_manifest.hpp"

#include "rebuild/line_text.hpp"

namespace mirevolt {
namespace {

constexpr std::string_view kFirstLine = "mirevolt mod";
constexpr std::string_view kMarkerSuffix = "+marker";

std::string storage_word(const NewEntryFlags& storage) {
    std::string word = storage.compressed ? "compressed" : "stored";
    if (storage.marker) word += kMarkerSuffix;
    return word;
}

std::optional<NewEntryFlags> parse_storage_word(std::string_view word) {
    NewEntryFlags storage;
    // The suffix comes off first, once: "stored+marker" leaves "stored", while
    // "stored+marker+marker" leaves "stored+marker" and is refused.
    storage.marker = word.ends_with(kMarkerSuffix);
    if (storage.marker) word.remove_suffix(kMarkerSuffix.size());
    if (word != "compressed" && word != "stored") return std::nullopt;
    storage.compressed = word == "compressed";
    return storage;
}

// The first word of `line` and the rest after one space; nothing without a space.
std::optional<std::pair<std::string_view, std::string_view>> split_word(std::string_view line) {
    // Splitting at the first space leaves later ones in the rest, so a name with spaces needs no
    // escape.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return std::pair{line.substr(0, space), line.substr(space + 1)};
}

std::optional<std::string> parse_name(std::string_view text) {
    auto name = unescape_line_text(text);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// "added NAME", "added-as STORAGE NAME" or "deleted NAME" into the manifest's lists.
bool parse_name_line(std::string_view line, ModManifest& manifest) {
    auto split = split_word(line);
    if (!split) return false;
    auto [kind, rest] = *split;
    // Stays empty for an "added" line, which is how a manifest says that the storage isn't given.
    std::optional<NewEntryFlags> storage;
    if (kind == "added-as") {
        split = split_word(rest);
        if (!split || !(storage = parse_storage_word(split->first))) return false;
        rest = split->second;
    }
    auto name = parse_name(rest);
    if (!name) return false;
    if (kind == "added" || kind == "added-as")
        manifest.added.push_back({std::move(*name), storage});
    else if (kind == "deleted")
        manifest.deleted.push_back(std::move(*name));
    else
        return false;
    return true;
}

}  // namespace

std::string format_manifest(const ModManifest& manifest) {
    std::string text(kFirstLine);
    text += "\nmade-against " + to_hex(manifest.madeAgainst) + "\n";
    for (const ManifestAdded& added : manifest.added) {
        text += added.storage ? "added-as " + storage_word(*added.storage) + " " : "added ";
        text += escape_line_text(added.name) + "\n";
    }
    for (const std::string& name : manifest.deleted)
        text += "deleted " + escape_line_text(name) + "\n";
    return text;
}

std::optional<ModManifest> parse_manifest(std::string_view text) {
    const auto lines = lines_of(text);
    // The size is tested before the lines are indexed; a manifest with no entries has just these
    // two.
    if (!lines || lines->size() < 2 || (*lines)[0] != kFirstLine ||
        !(*lines)[1].starts_with("made-against "))
        return std::nullopt;
    // 13 is the length of "made-against ", tested above, so substr starts at the digest.
    const auto digest = parse_sha256_hex((*lines)[1].substr(13));
    if (!digest) return std::nullopt;
    ModManifest manifest;
    manifest.madeAgainst = *digest;
    for (std::size_t i = 2; i < lines->size(); ++i)
        if (!parse_name_line((*lines)[i], manifest)) return std::nullopt;
    return manifest;
}

}  // namespace mirevolt
