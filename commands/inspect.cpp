/*
 * Turns names and typed text into forms that can be shown or matched, and compares two sides of an
 * entry. A search is compiled once into one or two patterns, and an entry is selected as soon as
 * one of them matches. For a comparison, `entry_levels` and `tree_file_levels` decode the
 * archive's and the tree's side into images, which `level_changes` pairs by position. Input that
 * can't be read gives an empty list or false, so callers need no separate error path.
 */
#include "commands/inspect.hpp"

#include <algorithm>

#include "codec/png.hpp"
#include "codec/texture_pixels.hpp"
#include "names/ascii_case.hpp"
#include "rebuild/update_decision.hpp"
#include "run/decode_run.hpp"

namespace mirevolt {
namespace {

// The typed text with each character from U+0080 to U+00FF turned into its one byte; empty
// when it has none.
std::string one_byte_form(std::string_view typed) {
    std::string bytes;
    bool turned = false;
    for (std::size_t i = 0; i < typed.size();) {
        const auto first = static_cast<unsigned char>(typed[i]);
        // "ü" is typed as C3 BC: (0xC3 & 0x03) << 6 gives 0xC0, and the low six bits of 0xBC add
        // 0x3C, which makes 0xFC. A lead byte C2 gives 0x80 to 0xBF the same way.
        if ((first == 0xC2 || first == 0xC3) && utf8_sequence_length(typed, i) == 2) {
            const auto second = static_cast<unsigned char>(typed[i + 1]);
            bytes += static_cast<char>((first & 0x03) << 6 | (second & 0x3F));
            turned = true;
            i += 2;
            continue;
        }
        bytes += typed[i++];
    }
    return turned ? bytes : std::string();
}

NamePattern compile_search_form(std::string_view text) {
    const bool wildcards = text.find_first_of("*?") != std::string_view::npos;
    if (wildcards) return compile_name(text);
    // Appended piece by piece: GCC 12 takes a chain of + on a literal for an overlapping copy.
    std::string anywhere = "*";
    // Text without wildcards matches anywhere because of the stars: "rock" is compiled as
    // "*rock*".
    anywhere.append(text);
    anywhere += '*';
    return compile_name(anywhere);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(pos);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // The narrowed ranges catch what the lead byte alone can't: E0 80 80 would be an overlong
        // form, and ED A0 80 the surrogate U+D800.
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    }
    // Must come before the second byte is read: a sequence cut off by the end of the text would be
    // read past it.
    if (length == 0 || pos + length > text.size()) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    return length;
}

std::string shown_name(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = c < 0x80 ? 1 : utf8_sequence_length(bytes, i);
        if (length > 0) {
            shown.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // Only bytes from 0x80 get here, so two bytes suffice: 0xFC becomes C3 BC, the pair that
        // one_byte_form turns back.
        shown += static_cast<char>(0xC0 | c >> 6);
        shown += static_cast<char>(0x80 | (c & 0x3F));
        ++i;
    }
    return shown;
}

Search compile_search(std::string_view typed) {
    Search search;
    search.forms.push_back(compile_search_form(typed));
    if (const std::string bytes = one_byte_form(typed); !bytes.empty())
        search.forms.push_back(compile_search_form(bytes));
    return search;
}

bool search_selects(const Search& search, std::string_view name, std::string_view diskPath) {
    for (const NamePattern& form : search.forms)
        if (name_selects(form, name, diskPath)) return true;
    return false;
}

bool tree_file_keeps_entry(const SourceArchive& archive, std::size_t index, TreeEntryFile file) {
    const PakEntry& entry = archive.directory.entries[index];
    const DiskPath disk = entry_disk_path(entry.name);
    const std::optional<Bytes> stored = read_stored_bytes(archive, entry);
    if (file.path.empty() || !stored) return false;
    if (file.png) {
        file.read.png = true;
        file.read.pngPath = file.path;
    }
    const UpdateDecision decision =
        decide_update({.entry = entry, .disk = disk, .sourceStored = stored}, std::move(file.read));
    // A decision that carries an error counts as a difference, even if it would keep the source.
    return decision.keepSource && !decision.error;
}

std::vector<Image> entry_levels(const SourceArchive& archive, std::size_t index) {
    const DecodedEntry decoded = decode_entry(archive, archive.directory.entries[index]);
    return decoded.entry ? decode_texture_levels(decoded.entry->payload) : std::vector<Image>{};
}

std::vector<Image> tree_file_levels(TreeEntryFile file, const TextureHeader& texture) {
    if (file.path.empty() || file.read.result != ReadResult::ok) return {};
    if (file.png) {
        // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits.
        DecodedPng png = decode_png(file.read.bytes, std::uint64_t{texture.width} * texture.height);
        if (!png.image) return {};
        return {std::move(*png.image)};
    }
    const auto payload = file_to_payload(std::move(file.read.bytes), ascii_lower(file.path));
    const auto layout = payload ? texture_layout(*payload) : std::nullopt;
    if (!layout || layout->header.width > texture.width || layout->header.height > texture.height)
        return {};
    return decode_texture_levels(*payload);
}

std::vector<LevelChanges> level_changes(std::span<const Image> before,
                                        std::span<const Image> after) {
    std::vector<LevelChanges> levels;
    for (std::size_t level = 0; level < std::min(before.size(), after.size()); ++level) {
        const Image& a = before[level];
        LevelChanges& changes = levels.emplace_back();
        changes.width = a.width;
        changes.height = a.height;
        changes.changed = changed_blocks(a, after[level]);
        // An empty result is how `changed_blocks` reports sides of different size; the block
        // counts then stay 0.
        if (changes.changed.empty()) {
            changes.sizeDiffers = true;
            continue;
        }
        // Rounded up, so a partial block at the edge counts: a width of 10 gives 3 columns, a
        // width of 2 gives 1.
        changes.columns = (a.width + 3) / 4;
        changes.rows = (a.height + 3) / 4;
        changes.count = static_cast<std::size_t>(std::count_if(
            changes.changed.begin(), changes.changed.end(), [](auto b) { return b; }));
    }
    return levels;
}

}  // namespace mirevolt
