// The floor that the codecs set for an archive: every member decoded by libdeflate (as
// extraction decodes it) and every payload of a compressed entry deflated by libdeflate at
// level 6 into a gzip member (as update encodes it), all in memory.
// Apart from that, the plain cost of writing every payload to its own file and of reading the
// files back, so that the commands can be held against "the codecs plus file I/O".
//
//   mirevolt_floor ARCHIVE SCRATCH_DIR
//
// Prints key=value lines: wall seconds (inflate_s for libdeflate's decode, write_s, read_s,
// deflate_s), the CPU seconds of the same phases (inflate_cpu_s...), and byte counts.
#include <libdeflate.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "base/byte_io.hpp"
#include "archive/pak_directory.hpp"

namespace {

using namespace mirevolt;
using Clock = std::chrono::steady_clock;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool read_file(const std::string& path, Bytes& out) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    return std::fread(out.data(), 1, out.size(), file.get()) == out.size();
}

bool write_file(const std::string& path, ByteView bytes) {
    File file(std::fopen(path.c_str(), "wb"));
    return file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

// The member decoded by libdeflate in one call into a buffer of rawSize bytes.
bool inflate_member(libdeflate_decompressor* decompressor, ByteView stored, Bytes& out) {
    const auto rawSize = read_u32le(stored, 0), memberSize = read_u32le(stored, 4);
    if (!rawSize || !memberSize || *memberSize > stored.size() - 8) return false;
    out.resize(*rawSize);
    return libdeflate_gzip_decompress(decompressor, stored.data() + 8, *memberSize, out.data(),
                                      out.size(), nullptr) == LIBDEFLATE_SUCCESS;
}

// A complete gzip member of `payload`, as update stores it.
std::size_t deflate_payload(libdeflate_compressor* compressor, ByteView payload, Bytes& out) {
    out.resize(libdeflate_gzip_compress_bound(compressor, payload.size()));
    return libdeflate_gzip_compress(compressor, payload.data(), payload.size(), out.data(),
                                    out.size());
}

std::string scratch_path(const std::string& dir, const std::string& name) {
    std::string path = dir + "/";
    for (char c : name)
        path += c == '\\' ? '/' : c;
    return path;
}

// Wall and CPU time of one phase, summed over the entries.
struct Phase {
    double wall = 0, cpu = 0;
};

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class PhaseTimer {
  public:
    explicit PhaseTimer(Phase& phase) : phase_(phase) {}
    ~PhaseTimer() {
        phase_.wall += std::chrono::duration<double>(Clock::now() - wall_).count();
        phase_.cpu += cpu_now() - cpu_;
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

  private:
    Phase& phase_;
    Clock::time_point wall_ = Clock::now();
    double cpu_ = cpu_now();
};

struct Totals {
    Phase inflate, write, read, deflate;
    std::uint64_t payload = 0, inflated = 0, deflatedIn = 0, deflatedOut = 0;
};

// Decodes each compressed entry and writes each payload to its file.
bool extract_pass(ByteView archive, const PakDirectory& directory, const std::string& scratch,
                  Totals& totals) {
    std::set<std::string> madeDirs;
    Bytes inflated;
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    for (const auto& entry : directory.entries) {
        if (std::uint64_t{entry.offset} + entry.size > archive.size()) return false;
        ByteView payload = archive.subspan(entry.offset, entry.size);
        if (entry.compressed) {
            PhaseTimer timer(totals.inflate);
            if (!inflate_member(decompressor.get(), payload, inflated)) return false;
            totals.inflated += inflated.size();
            payload = inflated;
        }
        totals.payload += payload.size();
        PhaseTimer timer(totals.write);
        const std::string path = scratch_path(scratch, entry.name);
        const auto parent = std::filesystem::path(path).parent_path().string();
        if (madeDirs.insert(parent).second) std::filesystem::create_directories(parent);
        if (!write_file(path, payload)) return false;
    }
    return true;
}

// Reads each file back and deflates the payloads of compressed entries.
bool update_pass(const PakDirectory& directory, const std::string& scratch, Totals& totals) {
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(6), libdeflate_free_compressor);
    if (!compressor) return false;
    Bytes file, member;
    for (const auto& entry : directory.entries) {
        {
            PhaseTimer timer(totals.read);
            if (!read_file(scratch_path(scratch, entry.name), file)) return false;
        }
        if (!entry.compressed) continue;
        PhaseTimer timer(totals.deflate);
        const std::size_t size = deflate_payload(compressor.get(), file, member);
        if (size == 0) return false;
        totals.deflatedIn += file.size();
        totals.deflatedOut += size;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mirevolt_floor ARCHIVE SCRATCH_DIR\n");
        return 2;
    }
    Bytes archive;
    if (!read_file(argv[1], archive)) {
        std::fprintf(stderr, "can't read %s\n", argv[1]);
        return 1;
    }
    const auto directory = read_pak_directory(memory_source(archive));
    if (!directory) {
        std::fprintf(stderr, "damaged archive %s\n", argv[1]);
        return 1;
    }
    Totals totals;
    const std::string scratch = argv[2];
    if (!extract_pass(archive, *directory, scratch, totals) ||
        !update_pass(*directory, scratch, totals)) {
        std::fprintf(stderr, "an entry failed\n");
        return 1;
    }
    const std::pair<const char*, const Phase*> phases[] = {{"inflate", &totals.inflate},
                                                           {"write", &totals.write},
                                                           {"read", &totals.read},
                                                           {"deflate", &totals.deflate}};
    for (const auto& [name, phase] : phases)
        std::printf("%s_s=%.4f\n%s_cpu_s=%.4f\n", name, phase->wall, name, phase->cpu);
    std::printf(
        "payload_bytes=%llu\ninflated_bytes=%llu\ndeflated_in_bytes=%llu\n"
        "deflated_out_bytes=%llu\n",
        static_cast<unsigned long long>(totals.payload),
        static_cast<unsigned long long>(totals.inflated),
        static_cast<unsigned long long>(totals.deflatedIn),
        static_cast<unsigned long long>(totals.deflatedOut));
    return 0;
}
