// SHA-256 from the system's library: OpenSSL's libcrypto, or Windows' CNG (bcrypt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "platform/platform.hpp"

namespace mirevolt {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // False when the library failed; the digest is then worthless.
    bool ok() const { return ok_; }
    void update(ByteView bytes);
    Sha256Digest finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool ok_ = false;
};

// Lowercase hexadecimal.
std::string to_hex(const Sha256Digest& digest);

struct FileDigest {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const FileDigest&) const = default;
};

// The size and SHA-256 of a regular file, read in pieces; nothing when it can't be read.
std::optional<FileDigest> digest_file(const std::string& nativePath, SystemError* error = nullptr);

}  // namespace mirevolt
