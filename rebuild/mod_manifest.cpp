#include "rebuild/mod_manifest.hpp"

#include "rebuild/line_text.hpp"

namespace mirevolt {
namespace {

constexpr std::string_view kFirstLine = "mirevolt mod";

// "added NAME" or "deleted NAME" into the manifest's lists.
bool parse_name_line(std::string_view line, ModManifest& manifest) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view kind = line.substr(0, space);
    auto name = unescape_line_text(line.substr(space + 1));
    if (!name || name->empty()) return false;
    if (kind == "added")
        manifest.added.push_back(std::move(*name));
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
    for (const std::string& name : manifest.added)
        text += "added " + escape_line_text(name) + "\n";
    for (const std::string& name : manifest.deleted)
        text += "deleted " + escape_line_text(name) + "\n";
    return text;
}

std::optional<ModManifest> parse_manifest(std::string_view text) {
    const auto lines = lines_of(text);
    if (!lines || lines->size() < 2 || (*lines)[0] != kFirstLine ||
        !(*lines)[1].starts_with("made-against "))
        return std::nullopt;
    const auto digest = parse_sha256_hex((*lines)[1].substr(13));
    if (!digest) return std::nullopt;
    ModManifest manifest;
    manifest.madeAgainst = *digest;
    for (std::size_t i = 2; i < lines->size(); ++i)
        if (!parse_name_line((*lines)[i], manifest)) return std::nullopt;
    return manifest;
}

}  // namespace mirevolt
