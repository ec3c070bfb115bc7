// PNG decoding of any file, its image data inflated by libdeflate where the file allows it:
// the same pixels, or the same reason, as with zlib through libspng throughout.
#include "codec/png.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirevolt;
    using fuzz::require;
    const ByteView file(data, size);
    constexpr std::uint64_t kMaxPixels = 1u << 20;
    const DecodedPng fast = decode_png(file, kMaxPixels);
    const DecodedPng zlib = decode_png(file, kMaxPixels, PngInflater::libspng);
    require(fast.why == zlib.why, "another reason than zlib's");
    require(fast.image.has_value() == zlib.image.has_value(), "a picture where zlib has none");
    require(!fast.image || fast.image->rgba == zlib.image->rgba, "other pixels than zlib's");
    return 0;
}
