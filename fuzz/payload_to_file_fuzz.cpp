// payload_to_file over any payload: the file is the payload itself, or a DDS or TGA header
// over dataSize pixel bytes that lie inside the payload.
#include "codec/texture.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirevolt;
    using fuzz::require;
    const ByteView payload(data, size);
    const ExtractedFile file = payload_to_file(payload);
    if (file.header.empty()) {
        require(file.body.data() == payload.data() && file.body.size() == size,
                "a file without a header is not the payload");
        return 0;
    }
    require(size >= 32, "a texture header from a payload shorter than 32 bytes");
    const std::uint32_t magic = load_u32le(data);
    const std::uint32_t dataSize = load_u32le(data + 16);
    require(dataSize <= size - 32, "pixel data passes the end of the payload");
    require(file.body.data() == data + 32 && file.body.size() == dataSize,
            "pixel data is not the dataSize bytes behind the header");
    if (magic == kMagicS3tc)
        require(file.header.size() == 128, "a DDS header that is not 128 bytes");
    else
        require((magic == kMagicBgr || magic == kMagicAbgr) && file.header.size() == 18,
                "a TGA header that is not 18 bytes, or for no texture magic");
    return 0;
}
