// Writes the sample archive: make_sample <output path>.
#include <cstdio>

#include "tools/sample_archive.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mirevolt_make_sample <output.pak>\n", stderr);
        return 2;
    }
    const auto bytes = mirevolt::pakwriter::build_pak(mirevolt::pakwriter::sample_plan());
    std::FILE* out = std::fopen(argv[1], "wb");
    const bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose stands before !ok so that a short write still closes the file, and its own result
    // counts because buffered bytes may fail only when flushed there.
    if (!out || std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
