// The one checked copy loop: a range of a file read in pieces, every read and every write
// checked, each byte fed to a digest where one is asked for.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.hpp"
#include "platform/platform.hpp"
#include "platform/sha256.hpp"

namespace mirevolt {

enum class CopyStatus {
    ok,
    readFailed,   // the range could not be read to its end
    writeFailed,  // the destination refused bytes (an OutputFile's error() says why)
};

// Where a copy's bytes go. With neither `write` nor `file` they are only read (for a digest).
struct CopyTarget {
    std::function<bool(ByteView bytes)> write;
    // Straight into this file, after what it holds: by the kernel where the system copies
    // between files (Linux) and no digest is asked for.
    OutputFile* file = nullptr;
    Sha256* digest = nullptr;  // fed every byte read
};

// Copies `length` bytes of `from` at `offset` to `to`.
CopyStatus copy_range(const InputFile& from, std::uint64_t offset, std::uint64_t length,
                      const CopyTarget& to);

}  // namespace mirevolt
