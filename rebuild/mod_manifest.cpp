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
    if (!text.ends_with('\n')) return std::nullopt;
    ModManifest manifest;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size(); ++lineNumber) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (lineNumber == 0) {
            if (line != kFirstLine) return std::nullopt;
        } else if (lineNumber == 1) {
            if (!line.starts_with("made-against ")) return std::nullopt;
            const auto digest = parse_sha256_hex(line.substr(13));
            if (!digest) return std::nullopt;
            manifest.madeAgainst = *digest;
        } else if (!parse_name_line(line, manifest)) {
            return std::nullopt;
        }
    }
    if (lineNumber < 2) return std::nullopt;
    return manifest;
}

}  // namespace mirevolt
