#include "web/view_model.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "codec/texture_pixels.hpp"
#include "commands/inspect.hpp"
#include "names/ascii_case.hpp"

namespace mirevolt {
namespace {

void append_escaped(std::string& out, unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", c);
    out += text;
}

}  // namespace

std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            append_escaped(out, c);
        } else if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(bytes, i);
            if (length == 0) {
                append_escaped(out, c);
            } else {
                out.append(bytes.substr(i, length));
                i += length;
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

namespace {

// Where an entry's name splits into its folder part and its own name: after the last
// separator that is followed by something other than separators. The page's tree takes the
// folder part's parts between separators as folders.
std::size_t folder_part_end(std::string_view name) {
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == '\\' || name[end - 1] == '/'))
        --end;
    const std::size_t cut = name.substr(0, end).find_last_of("\\/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// An entry's disk path as the page is sent it: what follows "." and the name, or "\x01" and the
// whole path where it doesn't start so (or what follows starts with "\x01").
std::string path_for_page(std::string_view name, std::string_view diskPath) {
    if (diskPath.size() > name.size() + 1 && diskPath[0] == '.' &&
        diskPath.substr(1, name.size()) == name && diskPath[name.size() + 1] != '\x01')
        return std::string(diskPath.substr(name.size() + 1));
    if (diskPath.size() == name.size() + 1 && diskPath[0] == '.' && diskPath.substr(1) == name)
        return {};
    std::string whole(1, '\x01');
    whole.append(diskPath);
    return whole;
}

// Adds a number to a JSON array being written ("[" when empty so far).
void append_number(std::string& array, std::uint64_t value) {
    if (array.size() > 1) array += ',';
    array += std::to_string(value);
}

void append_string(std::string& array, std::string_view value) {
    if (array.size() > 1) array += ',';
    array += json_string(value);
}

}  // namespace

std::string entries_json(std::span<const PakEntry> entries, std::span<const ListedEntry> listed) {
    std::string flags;
    std::string folders = "[", folder = "[", names = "[", paths = "[", payload = "[", stored = "[",
                kind = "[", width = "[", height = "[", levels = "[";
    std::vector<std::string> kinds;
    std::unordered_map<std::string_view, std::size_t> folderIndex;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = listed[i];
        const std::string_view name = entries[i].name;
        const bool texture = entry.content == ListedContent::texture;
        const std::size_t cut = folder_part_end(name);
        const auto [found, added] =
            folderIndex.try_emplace(name.substr(0, cut), folderIndex.size());
        if (added) append_string(folders, name.substr(0, cut));
        append_number(folder, found->second);
        append_string(names, name.substr(cut));
        append_string(paths, path_for_page(name, entry.diskPath));
        flags += flags_text(entry);
        const std::string text = kind_text(entry);
        auto known = std::find(kinds.begin(), kinds.end(), text);
        if (known == kinds.end()) known = kinds.insert(kinds.end(), text);
        append_number(kind, static_cast<std::uint64_t>(known - kinds.begin()));
        append_number(payload, entry.payloadSize);
        append_number(stored, entry.storedSize);
        append_number(width, texture ? entry.texture.width : 0);
        append_number(height, texture ? entry.texture.height : 0);
        append_number(levels, mipmap_levels(entry));
    }
    std::string kindList = "[";
    for (const std::string& text : kinds)
        append_string(kindList, text);
    std::string json = "{\"count\":";
    json += std::to_string(entries.size());
    for (auto [key, value] :
         {std::pair{"folders", &folders}, std::pair{"folder", &folder}, std::pair{"names", &names},
          std::pair{"paths", &paths}, std::pair{"kinds", &kindList}, std::pair{"kind", &kind},
          std::pair{"payload", &payload}, std::pair{"stored", &stored}, std::pair{"width", &width},
          std::pair{"height", &height}, std::pair{"levels", &levels}}) {
        json += ",\"";
        json += key;
        json += "\":";
        json += *value;
        json += ']';
    }
    json += ",\"flags\":" + json_string(flags) + '}';
    return json;
}

PreviewKind preview_kind(const ListedEntry& listed, ByteView file) {
    if (listed.content == ListedContent::texture) return PreviewKind::image;
    const ByteView head = file.first(std::min<std::size_t>(file.size(), 4096));
    std::size_t controls = 0;
    for (const std::uint8_t c : head) {
        if (c == 0) return PreviewKind::hex;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
    }
    return controls * 50 > head.size() ? PreviewKind::hex : PreviewKind::text;
}

std::string hex_dump(ByteView bytes, std::size_t limit) {
    std::string out;
    const std::size_t size = std::min(bytes.size(), limit);
    for (std::size_t row = 0; row < size; row += 16) {
        char text[32];
        std::snprintf(text, sizeof text, "%08zx ", row);
        out += text;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < size) {
                std::snprintf(text, sizeof text, " %02x", bytes[i]);
                out += text;
            } else {
                out += "   ";
            }
        }
        out += "  |";
        for (std::size_t i = row; i < std::min(size, row + 16); ++i)
            out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        out += "|\n";
    }
    return out;
}

bool host_is_allowed(std::string_view host, std::uint16_t port) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port))
        return false;
    const std::string_view name = host.substr(0, colon);
    return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

bool token_matches(std::string_view given, std::string_view token) {
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (pair.starts_with(' '))
            pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return std::nullopt;
}

std::string block_bits(std::span<const std::uint8_t> blocks) {
    std::string bits((blocks.size() + 7) / 8 * 2, '0');
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i]) continue;
        // Byte i / 8 as two hex digits, high digit first.
        char& digit = bits[i / 8 * 2 + (i % 8 < 4 ? 1 : 0)];
        const int value = (digit <= '9' ? digit - '0' : digit - 'a' + 10) | 1 << (i % 4);
        digit = "0123456789abcdef"[value];
    }
    return bits;
}

std::string changed_blocks_json(std::span<const Image> before, std::span<const Image> after) {
    nlohmann::ordered_json levels = nlohmann::ordered_json::array();
    for (const LevelChanges& changes : level_changes(before, after)) {
        nlohmann::ordered_json& shown = levels.emplace_back();
        shown["width"] = changes.width;
        shown["height"] = changes.height;
        if (changes.sizeDiffers) {
            shown["sizeDiffers"] = true;
            continue;
        }
        shown["columns"] = changes.columns;
        shown["rows"] = changes.rows;
        shown["changed"] = changes.count;
        shown["bits"] = block_bits(changes.changed);
    }
    return nlohmann::ordered_json{{"levels", levels}}.dump();
}

namespace {

char outcome_letter(Handled what) {
    switch (what) {
        case Handled::written:
            return 'w';
        case Handled::tested:
            return 't';
        case Handled::kept:
            return 'k';
        case Handled::packed:
            return 'p';
        case Handled::error:
            return 'e';
    }
    return 'e';
}

}  // namespace

std::string outcomes_json(std::span<const HandledEntry> handled) {
    std::size_t count = 0;
    for (const HandledEntry& entry : handled)
        count = std::max(count, entry.index + 1);
    std::string letters(count, '-');
    std::string errors = "[";
    for (const HandledEntry& entry : handled) {
        letters[entry.index] = outcome_letter(entry.what);
        if (entry.what != Handled::error) continue;
        if (errors.size() > 1) errors += ',';
        errors += '[';
        errors += std::to_string(entry.index);
        errors += ',';
        errors += json_string(error_text(entry.error));
        errors += ']';
    }
    errors += ']';
    // Appended piece by piece: GCC 12 takes a chain of + on a literal for an overlapping copy.
    std::string json = "\"outcomes\":\"";
    json += letters;
    json += "\",\"entryErrors\":";
    json += errors;
    return json;
}

std::string download_name(std::string_view diskPath) {
    const std::size_t slash = diskPath.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? diskPath : diskPath.substr(slash + 1));
    // Header-safe: quotes, backslashes and control bytes become "_".
    for (char& c : name)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return name.empty() ? "entry" : name;
}

}  // namespace mirevolt
