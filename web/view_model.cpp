/*
 * Turns entries, payload bytes and run results into the text and JSON the page reads, and checks a
 * request's host, token and cookie. The entry list is made in two steps: entry_columns splits the
 * entries into parallel columns, with folders and kinds held once and referred to by index, then
 * entries_json writes those columns by hand through json_string. The smaller answers are built
 * with nlohmann's ordered_json. The functions work on their arguments alone and keep nothing
 * between calls.
 */
#include "web/view_model.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <type_traits>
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
    // The loop header has no step, because a UTF-8 sequence moves i by its whole length and
    // anything else by one.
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
                // Only this byte is escaped; the next one is judged afresh, so valid text after a
                // stray byte is kept.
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
    // Trailing separators are passed over first, so they stay with the entry's own name: "a/b/"
    // gives end 3 and a cut after "a/", leaving "b/". A name of separators alone has no folder
    // part and gives 0.
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == '\\' || name[end - 1] == '/'))
        --end;
    const std::size_t cut = name.substr(0, end).find_last_of("\\/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// An entry's disk path as the page is sent it: what follows "." and the name, or "\x01" and the
// whole path where it doesn't start so (or what follows starts with "\x01").
std::string path_for_page(std::string_view name, std::string_view diskPath) {
    // The size test comes first because it makes the index name.size() + 1 valid. With name "/a"
    // and path "./a.png" the result is ".png".
    if (diskPath.size() > name.size() + 1 && diskPath[0] == '.' &&
        diskPath.substr(1, name.size()) == name && diskPath[name.size() + 1] != '\x01')
        return std::string(diskPath.substr(name.size() + 1));
    if (diskPath.size() == name.size() + 1 && diskPath[0] == '.' && diskPath.substr(1) == name)
        return {};
    // The leading \x01 tells the page that a whole path follows, which is why a remainder that
    // itself starts with \x01 is sent this way too.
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

// Writes the comma before the key, so json must already hold a member; the key goes in unescaped.
// The branch is chosen at compile time, as std::to_string takes no std::string.
template <typename Value>
void append_array(std::string& json, const char* key, const std::vector<Value>& values) {
    std::string array = "[";
    for (const Value& value : values) {
        if constexpr (std::is_same_v<Value, std::string>)
            append_string(array, value);
        else
            append_number(array, value);
    }
    json += ",\"";
    json += key;
    json += "\":";
    json += array;
    json += ']';
}

}  // namespace

// Needs listed to be at least as long as entries and in the same order, as both are read at index
// i. Every per-entry column gets its value in each round, so they stay aligned. The map's keys are
// views into the entries' names, which must stay in place until it returns.
EntryColumns entry_columns(std::span<const PakEntry> entries, std::span<const ListedEntry> listed) {
    EntryColumns columns;
    std::unordered_map<std::string_view, std::size_t> folderIndex;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = listed[i];
        const std::string_view name = entries[i].name;
        const bool texture = entry.content == ListedContent::texture;
        const std::size_t cut = folder_part_end(name);
        const auto [found, added] =
            folderIndex.try_emplace(name.substr(0, cut), folderIndex.size());
        // A new folder's index was the map's size before insertion, which is its position here:
        // folder parts "a/", "b/", "a/" give indices 0, 1, 0.
        if (added) columns.folders.emplace_back(name.substr(0, cut));
        columns.folder.push_back(found->second);
        columns.names.emplace_back(name.substr(cut));
        columns.paths.push_back(path_for_page(name, entry.diskPath));
        columns.flags += flags_text(entry);
        const std::string text = kind_text(entry);
        auto known = std::find(columns.kinds.begin(), columns.kinds.end(), text);
        // insert returns an iterator to the new element, so known stays valid even if the vector
        // moved its storage.
        if (known == columns.kinds.end()) known = columns.kinds.insert(columns.kinds.end(), text);
        columns.kind.push_back(static_cast<std::uint64_t>(known - columns.kinds.begin()));
        columns.payload.push_back(entry.payloadSize);
        columns.stored.push_back(entry.storedSize);
        columns.width.push_back(texture ? entry.texture.width : 0);
        columns.height.push_back(texture ? entry.texture.height : 0);
        columns.levels.push_back(mipmap_levels(entry));
    }
    return columns;
}

// "count" is written first without a comma, which lets append_array begin each later member with
// one.
std::string entries_json(const EntryColumns& columns) {
    std::string json = "{\"count\":";
    json += std::to_string(columns.names.size());
    append_array(json, "folders", columns.folders);
    append_array(json, "folder", columns.folder);
    append_array(json, "names", columns.names);
    append_array(json, "paths", columns.paths);
    append_array(json, "kinds", columns.kinds);
    append_array(json, "kind", columns.kind);
    append_array(json, "payload", columns.payload);
    append_array(json, "stored", columns.stored);
    append_array(json, "width", columns.width);
    append_array(json, "height", columns.height);
    append_array(json, "levels", columns.levels);
    json += ",\"flags\":" + json_string(columns.flags) + '}';
    return json;
}

std::string entries_json(std::span<const PakEntry> entries, std::span<const ListedEntry> listed) {
    return entries_json(entry_columns(entries, listed));
}

// Empty input or a limit of 0 gives an empty string. For 20 bytes the second row starts at
// 00000010 and holds 4 bytes.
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
                // Three blanks, as wide as one printed byte, keep the text column of a short last
                // row in line.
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

// The port is compared as text and must be present: for port 8080, "localhost:8080" passes, while
// "localhost" and "localhost:08080" don't.
bool host_is_allowed(std::string_view host, std::uint16_t port) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port))
        return false;
    const std::string_view name = host.substr(0, colon);
    return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

bool token_matches(std::string_view given, std::string_view token) {
    // An empty server token matches nothing, not even an empty given one. Only a difference in
    // length ends the comparison early.
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

// The first cookie of that exact name wins, and its value may hold further "=" signs. In "a=1;
// b=2" the first round leaves " b=2", whose leading space is dropped before the name is compared.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        // find gives npos for the last pair; the minimum turns that into the header's end.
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
    // Rounded up to whole bytes, two digits each: 9 blocks take 2 bytes, so 4 digits.
    std::string bits((blocks.size() + 7) / 8 * 2, '0');
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i]) continue;
        // Byte i / 8 as two hex digits, high digit first.
        char& digit = bits[i / 8 * 2 + (i % 8 < 4 ? 1 : 0)];
        // Up to four blocks share a digit, so its present value is read back before the new bit is
        // added. Blocks 0 and 5 set give "21".
        const int value = (digit <= '9' ? digit - '0' : digit - 'a' + 10) | 1 << (i % 4);
        digit = "0123456789abcdef"[value];
    }
    return bits;
}

std::string changed_blocks_json(std::span<const LevelChanges> levelChanges) {
    nlohmann::ordered_json levels = nlohmann::ordered_json::array();
    for (const LevelChanges& changes : levelChanges) {
        // The reference is used only within this round, since the next emplace_back may move the
        // array's elements.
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
    // Reached only by a value outside the cases above, which counts as an error.
    return 'e';
}

}  // namespace

// Takes the handled entries in any order: the first pass finds the highest index, which sets the
// string's length. Entry 0 written and entry 3 failed give "w--e"; no entries give an empty
// string.
void add_outcomes(nlohmann::ordered_json& json, std::span<const HandledEntry> handled) {
    std::size_t count = 0;
    for (const HandledEntry& entry : handled)
        count = std::max(count, entry.index + 1);
    std::string letters(count, '-');
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    for (const HandledEntry& entry : handled) {
        letters[entry.index] = outcome_letter(entry.what);
        // The pair starts with a number, so nlohmann stores it as an array and not as an object's
        // member.
        if (entry.what == Handled::error) errors.push_back({entry.index, error_text(entry.error)});
    }
    json["outcomes"] = std::move(letters);
    json["entryErrors"] = std::move(errors);
}

// Bytes from 0x80 up are kept: without the cast to unsigned char they would be negative where char
// is signed, and be replaced as control bytes.
std::string download_name(std::string_view diskPath) {
    const std::size_t slash = diskPath.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? diskPath : diskPath.substr(slash + 1));
    // Header-safe: quotes, backslashes and control bytes become "_".
    for (char& c : name)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    // A path that is empty or ends in a separator leaves no name, so a fixed one stands in.
    return name.empty() ? "entry" : name;
}

}  // namespace mirevolt
