// Zip files of mods, read and written in memory with libzip: nothing is unpacked to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_io.hpp"

struct zip;

namespace mirevolt {

// A member as the zip's central directory declares it.
struct ZipMember {
    std::string name;         // its bytes as stored, "/" separators
    std::uint64_t size = 0;   // declared size once inflated
    std::uint64_t index = 0;  // its place in the zip
};

struct ZipFileBytes {
    std::string name;
    Bytes bytes;
};

// What went wrong reading a zip or one of its members.
struct ZipFault {
    enum class Kind {
        none,
        library,              // libzip's error: `libraryError`, with the system's `systemError`
        severalDisks,         // a zip split over several disks
        encrypted,            // the member is encrypted
        compressionMethod,    // neither stored nor deflated
        link,                 // the member is a link
        shorterThanDeclared,  // the member inflates to fewer bytes than it declares
        longerThanDeclared,   // or to more
    };
    Kind kind = Kind::none;
    int libraryError = 0;
    int systemError = 0;
};

// libzip's own words for one of its errors.
std::string zip_library_error_text(int libraryError, int systemError);

// An opened zip, reading from bytes that outlive it. One thread at a time may use it.
struct ZipCloser {
    void operator()(zip* archive) const;
};
using OpenZip = std::unique_ptr<zip, ZipCloser>;

struct ZipListing {
    OpenZip archive;                 // nullptr when the zip can't be opened
    std::vector<ZipMember> members;  // the file members in the zip's order; folders left out
    ZipFault fault;                  // none when every member was listed
    std::string faultName;           // the member the fault is about, if any
    bool refused = false;            // `accept` refused the member `faultName`
};

// Where a zip's bytes come from: its size, and a reader that fills `out` from `pos` and gives
// how many bytes it read (fewer only when reading failed). It may be called from several
// threads at once, each on a zip opened of its own.
struct ZipBytes {
    std::uint64_t size = 0;
    std::function<std::size_t(std::uint64_t pos, std::span<std::uint8_t> out)> read;
};

// The bytes of a zip held in memory.
ZipBytes zip_bytes_in_memory(ByteView zip);

// The file members of the zip `zip` (which outlives the listing's archive), opened once its
// central directory is consistent. `accept` sees each file member (its name and declared size)
// in order, and a member it refuses ends the listing. Links, encrypted members, compression
// methods other than stored and deflated, and zips split over several disks are faults; nothing
// is inflated here.
ZipListing list_zip(const ZipBytes& zip, const std::function<bool(const ZipMember&)>& accept);

// The same zip opened again, for another thread; nullptr when libzip fails.
OpenZip reopen_zip(const ZipBytes& zip);

// Inflates `member` and hands its bytes to `take` a piece at a time, in order; a fault when
// they are not exactly its declared size or their CRC doesn't match.
ZipFault read_zip_member(zip* archive, const ZipMember& member,
                         const std::function<void(ByteView piece)>& take);

// The member's bytes inflated whole, or its fault. Throws std::bad_alloc when memory runs out.
ZipFault inflate_zip_member(zip* archive, const ZipMember& member, Bytes& out);

// A zip of `files` in the order given: deflated, with a fixed time stamp and attributes, so
// that the same files give the same bytes. Nothing when libzip fails (`failure`: libzip's words).
std::optional<Bytes> write_zip(const std::vector<ZipFileBytes>& files, std::string& failure);

}  // namespace mirevolt
