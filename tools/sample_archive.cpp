/*
 * Builds one fixed plan of six entries for build_pak, mixing plain and enveloped bytes, three
 * pixel formats and two trailer markers. The pixels are computed from constants, so each call
 * yields the same payloads. texture_payload puts the header before them, and envelope_of
 * compresses the result for some entries.
 */
#include "tools/sample_archive.hpp"

#include "codec/texture.hpp"

namespace mirevolt::pakwriter {
namespace {

constexpr const char* kNotes =
    "Sample archive\n"
    "==============\n"
    "Every entry of this archive shows one thing the tool handles: compressed and plain\n"
    "entries, block-compressed textures, 24-bit and 32-bit textures, a trailer marker.\n";

constexpr const char* kSettings = "[video]\r\nwidth=1024\r\nheight=768\r\n[sound]\r\nvolume=80\r\n";

constexpr const char* kScript = "function main()\n    print(\"hello\")\nend\n";

// A DXT1 texture of 16 x 16 with its mip chain down to 1 x 1: 8 bytes per 4 x 4 block.
Bytes dxt1_mip_chain() {
    Bytes pixels;
    std::uint32_t seed = 7;
    // Sizes 16, 8, 4, 2 and 1 take 16, 4, 1, 1 and 1 blocks, as rounding up gives the smallest
    // levels a whole block: 23 blocks, 184 bytes. Halving 1 gives 0, which ends the loop.
    for (std::uint32_t size = 16; size >= 1; size /= 2) {
        const std::uint32_t blocks = ((size + 3) / 4) * ((size + 3) / 4);
        for (std::uint32_t i = 0; i < blocks * 8; ++i) {
            seed = seed * 1103515245u + 12345u;
            pixels.push_back(static_cast<std::uint8_t>(seed >> 16));
        }
    }
    return pixels;
}

// Bottom-up rows of a small gradient, `depth` bits per pixel.
Bytes gradient(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    Bytes pixels;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // The images here stay within a byte: x = 7 gives 224 and 143, y = 3 gives 96 and 152.
            // A width over 8 would wrap.
            pixels.push_back(static_cast<std::uint8_t>(x * 32));
            pixels.push_back(static_cast<std::uint8_t>(y * 32));
            pixels.push_back(static_cast<std::uint8_t>(255 - x * 16));
            if (depth == 32) pixels.push_back(static_cast<std::uint8_t>(128 + y * 8));
        }
    return pixels;
}

}  // namespace

PakPlan sample_plan() {
    PakPlan plan;
    // build_pak adds this to the directory's position in the footer.
    plan.bias = 18519;
    plan.entries = {
        {.name = "\\readme\\notes.txt", .stored = envelope_of(to_bytes(kNotes))},
        {.name = "\\data\\config\\settings.ini", .stored = to_bytes(kSettings)},
        {.name = "\\data\\scripts\\main.lua", .stored = to_bytes(kScript), .trailer = true},
        {.name = "\\textures\\walls\\brick.texture",
         .stored =
             envelope_of(texture_payload(kMagicS3tc, fourcc("DXT1"), 16, 16, dxt1_mip_chain()))},
        {.name = "\\textures\\ui\\icon.tga",
         .stored = texture_payload(kMagicBgr, 0, 8, 4, gradient(8, 4, 24))},
        {.name = "\\textures\\ui\\cursor.tga",
         .stored = envelope_of(texture_payload(kMagicAbgr, 0, 4, 4, gradient(4, 4, 32))),
         .trailer = true},
    };
    return plan;
}

}  // namespace mirevolt::pakwriter
