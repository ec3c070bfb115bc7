#include "platform/sha256.hpp"

#include <algorithm>
#include <cerrno>

namespace mirevolt {

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::optional<FileDigest> digest_file(const std::string& nativePath, SystemError* error) {
    auto file = open_input(nativePath, error);
    if (!file) return std::nullopt;
    Sha256 hash;
    Bytes piece(std::size_t{1} << 20);
    for (std::uint64_t done = 0; done < file->size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file->size - done));
        const std::size_t got = read_at(*file, done, std::span(piece.data(), want));
        if (got != want) {
            if (error != nullptr) *error = {EIO, false, "the file could not be read to its end"};
            return std::nullopt;
        }
        hash.update(ByteView(piece.data(), got));
        done += got;
    }
    FileDigest digest{file->size, hash.finish()};
    if (!hash.ok()) {
        if (error != nullptr) *error = {0, false, "the SHA-256 library failed"};
        return std::nullopt;
    }
    return digest;
}

}  // namespace mirevolt
