#include "platform/file_copy.hpp"

#include <algorithm>

namespace mirevolt {
namespace {

constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
// Below this a kernel copy costs more than it saves: the output file gathers small pieces in
// its buffer, which the kernel copy would flush.
constexpr std::uint64_t kKernelCopyFrom = std::uint64_t{64} << 10;

}  // namespace

CopyStatus copy_range(const InputFile& from, std::uint64_t offset, std::uint64_t length,
                      const CopyTarget& to) {
    std::uint64_t done = 0;
    // The kernel copies what it can; whatever it leaves (a failure of any kind, a source that
    // ends early) goes through the loop below, which tells a read's failure from a write's.
    if (to.file && !to.digest && length >= kKernelCopyFrom)
        done = to.file->copy_by_system(from, offset, length);
    if (done == length) return CopyStatus::ok;
    Bytes piece(static_cast<std::size_t>(std::min(kPiece, length - done)));
    while (done < length) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        const ByteView bytes(piece.data(), want);
        if (read_at(from, offset + done, std::span(piece.data(), want)) != want)
            return CopyStatus::readFailed;
        if (to.digest) to.digest->update(bytes);
        const bool written = to.file ? to.file->write(bytes) : !to.write || to.write(bytes);
        if (!written) return CopyStatus::writeFailed;
        done += want;
    }
    return CopyStatus::ok;
}

}  // namespace mirevolt
