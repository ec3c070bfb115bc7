/*
 * Splits a text into lines and converts the digests and names on them between text and value. The
 * parsers answer std::nullopt for malformed input instead of a partial result. Escaping turns a
 * line feed into "%0A", which is what lets lines_of split at "\n" before a name is unescaped.
 */
#include "rebuild/line_text.hpp"

#include <charconv>

namespace mirevolt {

std::optional<Sha256Digest> parse_sha256_hex(std::string_view hex) {
    Sha256Digest digest{};
    if (hex.size() != digest.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        unsigned value = 0;
        const char* first = hex.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        // from_chars also takes capitals and stops early at a bad digit: "1g" gives 1 with `end`
        // one short, so both need a test of their own.
        if (error != std::errc() || end != first + 2 || (first[0] >= 'A' && first[0] <= 'F') ||
            (first[1] >= 'A' && first[1] <= 'F'))
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(value);
    }
    return digest;
}

std::string escape_line_text(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : name) {
        // Unsigned, so that bytes from 0x80 up don't count as negative and pass through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> unescape_line_text(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 3 > text.size()) return std::nullopt;
        const auto [end, error] =
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
        name += static_cast<char>(value);
        i += 2;
    }
    return name;
}

// The views point into `text`, which must outlive them. An empty text gives nothing, "\n" one
// empty line.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
    if (!text.ends_with('\n')) return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace mirevolt
