// file_to_payload over any file bytes, under a ".tga", a ".texture.dds" and a plain path. A
// plain file is its own payload; an image gives a texture payload that payload_to_file turns
// into a file that file_to_payload reads back to the same payload; a refused file always comes
// with its reason. A ".texture.dds" file that is no DDS file is read as TGA. The note on a
// changed texture is made for any pair of payloads.
#include <algorithm>

#include "codec/texture.hpp"
#include "fuzz/fuzz_check.hpp"
#include "run/console.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;

Bytes file_of(const ExtractedFile& file) {
    Bytes bytes = file.header;
    bytes.insert(bytes.end(), file.body.begin(), file.body.end());
    return bytes;
}

FilePayload convert(const Bytes& file, std::string_view path) {
    FilePayload result = file_to_payload_or_reason(file, path);
    require(result.payload.has_value() == (result.fault.kind == TextureFileFault::Kind::none),
            "a payload with a reason, or a refusal without one");
    return result;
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

// 4x4 blocks of 8 bytes for DXT1, 16 for any other FourCC, counted without overflow.
bool holds_top_level(const Bytes& payload) {
    const std::uint64_t blockBytes = load_u32le(payload.data() + 4) == fourcc("DXT1") ? 8 : 16;
    const std::uint64_t columns = (std::uint64_t{load_u32le(payload.data() + 8)} + 3) / 4;
    const std::uint64_t rows = (std::uint64_t{load_u32le(payload.data() + 12)} + 3) / 4;
    const std::uint64_t data = payload.size() - 32;
    return columns == 0 || rows == 0 || (rows <= data / blockBytes / columns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes file(data, data + size);
    const auto plain = convert(file, "./data/a.bin").payload;
    require(plain && *plain == file, "a plain file is not its own payload");
    const auto tga = convert(file, "./ui/a.tga").payload;
    if (tga) check_texture(*tga, "./ui/a.tga", false);
    const auto dds = convert(file, "./t/a.texture.dds").payload;
    const bool ddsMagic = size >= 4 && load_u32le(data) == fourcc("DDS ");
    if (!ddsMagic) require(dds == tga, "a file that is no DDS file is not read as TGA");
    if (dds && ddsMagic) {
        check_texture(*dds, "./t/a.texture.dds", true);
        require(size >= 128 && std::equal(dds->begin() + 32, dds->end(), data + 128),
                "DDS pixel data changed");
        require(holds_top_level(*dds), "a DDS payload shorter than its top level");
    }
    for (const auto& payload : {tga, dds}) {
        if (!payload) continue;
        const std::string note = texture_change_note(*payload, file);
        require(note.empty() || note.ends_with("often a mistake"), "a note of another form");
        require(texture_change_note(*payload, *payload).empty(), "a note on an unchanged texture");
    }
    return 0;
}
