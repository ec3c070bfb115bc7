// Zip files of mods, read and written in memory with libzip: nothing is unpacked to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_io.hpp"

namespace mirevolt {

// A member as the zip's central directory declares it.
struct ZipMember {
    std::string name;        // its bytes as stored, "/" separators
    std::uint64_t size = 0;  // declared size once inflated
};

struct ZipFileBytes {
    std::string name;
    Bytes bytes;
};

struct ZipRead {
    std::vector<ZipFileBytes> files;  // in the zip's order; folders left out
    std::string failure;              // empty when every member was read
    std::string failedName;           // the member the failure is about, if any
};

// Reads every file member of the zip in `zip`. `check` sees each member (its name and declared
// size) before anything is inflated and gives the reason it is refused, or empty. Links,
// encrypted members, compression methods other than stored and deflated, and zips split over
// several disks are refused; a member whose bytes don't match its declared size or CRC fails.
ZipRead read_zip(ByteView zip, const std::function<std::string(const ZipMember&)>& check);

// A zip of `files` in the order given: deflated, with a fixed time stamp and attributes, so
// that the same files give the same bytes. Nothing when libzip fails (`failure` says why).
std::optional<Bytes> write_zip(const std::vector<ZipFileBytes>& files, std::string& failure);

}  // namespace mirevolt
