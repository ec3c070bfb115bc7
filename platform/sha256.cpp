#include "platform/sha256.hpp"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <openssl/evp.h>
#endif

namespace mirevolt {

#ifdef _WIN32

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    ok_ =
        BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
        BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

void Sha256::update(ByteView bytes) {
    // BCryptHashData takes at most 4 GiB - 1 bytes at once.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; ok_ && done < bytes.size(); done += kPiece) {
        const std::size_t piece = std::min(kPiece, bytes.size() - done);
        ok_ = BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data() + done),
                             static_cast<ULONG>(piece), 0) >= 0;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (ok_) ok_ = BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0) >= 0;
    return digest;
}

#else

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    ok_ = state_->context != nullptr &&
          EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

void Sha256::update(ByteView bytes) {
    if (ok_) ok_ = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned size = 0;
    if (ok_) ok_ = EVP_DigestFinal_ex(state_->context, digest.data(), &size) == 1 && size == 32;
    return digest;
}

#endif

Sha256::~Sha256() = default;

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
