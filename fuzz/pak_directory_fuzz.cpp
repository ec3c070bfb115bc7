// The directory reader over archive bytes: whatever the file says, it reads only inside the
// file, and a directory it gives back holds only what the archive's rules allow.
#include <cstring>

#include "archive/pak_directory.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;

void check_directory(ByteView bytes, const PakDirectory& directory) {
    require(bytes.size() >= 12, "a directory from fewer than 12 bytes");
    const std::uint32_t count = load_u32le(bytes.data() + 4);
    require(directory.entries.size() == count, "entry count differs from the header");
    for (const auto& entry : directory.entries) {
        require(entry.name.size() < kMaxNameRecord, "name longer than its record allows");
        require(entry.name.find('\0') == std::string::npos, "NUL inside a name");
        const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
        if (entry.compressed) {
            require(end <= bytes.size() && entry.size > 10, "compressed outside the file");
            require(bytes[entry.offset + 8] == 0x1F && bytes[entry.offset + 9] == 0x8B,
                    "compressed without the gzip magic");
        }
        if (entry.hasTrailer) {
            require(end + 4 <= bytes.size(), "trailer outside the file");
            require(load_u32le(bytes.data() + end) == kTrailerMarker, "trailer without marker");
        }
    }
}

// A source whose reads stop delivering at `cut`, as a file with a read error there.
ArchiveSource failing_source(ByteView bytes, std::uint64_t cut) {
    return ArchiveSource{bytes.size(),
                         [bytes, cut](std::uint64_t pos, std::span<std::uint8_t> out) {
                             if (pos >= cut) return std::size_t{0};
                             const auto n = std::min<std::uint64_t>(out.size(), cut - pos);
                             std::memcpy(out.data(), bytes.data() + pos, n);
                             return static_cast<std::size_t>(n);
                         }};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    if (const auto directory = read_pak_directory(memory_source(bytes)))
        check_directory(bytes, *directory);
    // The same archive behind a read error somewhere in its second half.
    if (size >= 12) read_pak_directory(failing_source(bytes, size / 2 + data[0] % (size / 2)));
    return 0;
}
