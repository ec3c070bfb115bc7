// Writes an archive of many small entries, for the page of `view`:
// make_wide_archive OUT.pak COUNT. Every fifth entry is a small DXT1 texture with its mipmap
// levels, every seventh is compressed; the rest are short text files in nested folders.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/texture.hpp"
#include "tools/bench_archive.hpp"
#include "tools/pak_writer.hpp"

using namespace mirevolt;

namespace {

Bytes entry_payload(std::uint32_t i) {
    if (i % 5 == 0) {
        const std::uint32_t side = 4u << (i % 3);
        return pakwriter::texture_payload(kMagicS3tc, fourcc("DXT1"), side, side,
                                          benchdata::s3tc_pixels(false, side, side, i));
    }
    return pakwriter::to_bytes("entry " + std::to_string(i) +
                               "\r\nvalue=" + std::to_string(i * 7919u % 1000) + "\r\n");
}

std::string entry_name(std::uint32_t i) {
    const std::string folder =
        "\\data\\zone" + std::to_string(i / 5000) + "\\set" + std::to_string(i / 100 % 50) + "\\";
    return folder + (i % 5 == 0 ? "tex_" + std::to_string(i) + ".texture"
                                : "item_" + std::to_string(i) + ".txt");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_wide_archive OUT.pak COUNT\n");
        return 2;
    }
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    auto writer = pakwriter::open_pak_file(argv[1], count);
    if (!writer) return 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes payload = entry_payload(i);
        const Bytes stored = i % 7 == 0 ? pakwriter::envelope_of(payload) : payload;
        if (!pakwriter::append_pak_entry(*writer, entry_name(i), stored, false)) return 1;
    }
    return pakwriter::finish_pak_file(*writer, 0) ? 0 : 1;
}
