/*
 * Turns a file into its size and SHA-256, or into nothing when opening, reading or hashing fails,
 * and spells a digest as 64 digits.
 */
#include "platform/sha256.hpp"

#include <cerrno>

#include "platform/file_copy.hpp"

namespace mirevolt {

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        // High half first: 0xa7 gives "a7", and 0x05 keeps its leading zero as "05".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::optional<FileDigest> digest_file(const std::string& nativePath, SystemError* error) {
    auto file = open_input(nativePath, error);
    if (!file) return std::nullopt;
    Sha256 hash;
    if (copy_range(*file, 0, file->size, {.digest = &hash}) != CopyStatus::ok) {
        if (error != nullptr) *error = {EIO, false, "the file could not be read to its end"};
        return std::nullopt;
    }
    FileDigest digest{file->size, hash.finish()};
    // Asked only after finish(), which can itself fail and clear the flag.
    if (!hash.ok()) {
        if (error != nullptr) *error = {0, false, "the SHA-256 library failed"};
        return std::nullopt;
    }
    return digest;
}

}  // namespace mirevolt
