// file_to_payload over any file bytes, under a ".tga", a ".texture.dds" and a plain path. A
// plain file is its own payload; an image gives a texture payload that payload_to_file turns
// into a file that file_to_payload reads back to the same payload.
#include <algorithm>

#include "codec/texture.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;

Bytes file_of(const ExtractedFile& file) {
    Bytes bytes = file.header;
    bytes.insert(bytes.end(), file.body.begin(), file.body.end());
    return bytes;
}

void check_texture(const Bytes& payload, std::string_view path, bool dds) {
    require(payload.size() >= 32, "a texture payload shorter than its header");
    const std::uint32_t magic = load_u32le(payload.data());
    require(dds ? magic == kMagicS3tc : magic == kMagicBgr || magic == kMagicAbgr,
            "an image gave the wrong texture magic");
    require(load_u32le(payload.data() + 16) == payload.size() - 32,
            "dataSize is not the pixel bytes behind the header");
    const auto again = file_to_payload(file_of(payload_to_file(payload)), path);
    require(again && *again == payload, "the payload does not come back from its own file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes file(data, data + size);
    const auto plain = file_to_payload(file, "./data/a.bin");
    require(plain && *plain == file, "a plain file is not its own payload");
    if (const auto tga = file_to_payload(file, "./ui/a.tga"))
        check_texture(*tga, "./ui/a.tga", false);
    if (const auto dds = file_to_payload(file, "./t/a.texture.dds")) {
        check_texture(*dds, "./t/a.texture.dds", true);
        require(size >= 128 && std::equal(dds->begin() + 32, dds->end(), data + 128),
                "DDS pixel data changed");
    }
    return 0;
}
