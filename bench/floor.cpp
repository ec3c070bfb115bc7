// The floor that zlib sets for an archive: every member inflated and every payload of a
// compressed entry deflated at level 6 (window bits 15, memory level 8, gzip wrapper, as the
// archive stores them), all in memory. Apart from that, the plain cost of writing every
// payload to its own file and of reading the files back, so that the commands can be held
// against "zlib plus file I/O".
//
//   mirevolt_floor ARCHIVE SCRATCH_DIR
//
// Prints key=value lines: inflate_s, write_s, read_s, deflate_s and byte counts.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "archive/byte_io.hpp"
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

// The member's data, inflated in one call into a buffer of rawSize bytes.
bool inflate_member(ByteView stored, Bytes& out) {
    const auto rawSize = read_u32le(stored, 0), memberSize = read_u32le(stored, 4);
    if (!rawSize || !memberSize || *memberSize > stored.size() - 8) return false;
    out.resize(*rawSize);
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(stored.data() + 8);
    stream.avail_in = *memberSize;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

// A complete gzip member of `payload`, as the archive stores it.
std::size_t deflate_payload(ByteView payload, Bytes& out) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    out.resize(deflateBound(&stream, static_cast<uLong>(payload.size())));
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END ? size : 0;
}

std::string scratch_path(const std::string& dir, const std::string& name) {
    std::string path = dir + "/";
    for (char c : name)
        path += c == '\\' ? '/' : c;
    return path;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Totals {
    double inflate = 0, write = 0, read = 0, deflate = 0;
    std::uint64_t payload = 0, inflated = 0, deflatedIn = 0, deflatedOut = 0;
};

// Inflates each compressed entry and writes each payload to its file.
bool extract_pass(ByteView archive, const PakDirectory& directory, const std::string& scratch,
                  Totals& totals) {
    std::set<std::string> madeDirs;
    Bytes inflated;
    for (const auto& entry : directory.entries) {
        if (std::uint64_t{entry.offset} + entry.size > archive.size()) return false;
        ByteView payload = archive.subspan(entry.offset, entry.size);
        if (entry.compressed) {
            const auto start = Clock::now();
            if (!inflate_member(payload, inflated)) return false;
            totals.inflate += seconds_since(start);
            totals.inflated += inflated.size();
            payload = inflated;
        }
        totals.payload += payload.size();
        const auto start = Clock::now();
        const std::string path = scratch_path(scratch, entry.name);
        const auto parent = std::filesystem::path(path).parent_path().string();
        if (madeDirs.insert(parent).second) std::filesystem::create_directories(parent);
        if (!write_file(path, payload)) return false;
        totals.write += seconds_since(start);
    }
    return true;
}

// Reads each file back and deflates the payloads of compressed entries.
bool update_pass(const PakDirectory& directory, const std::string& scratch, Totals& totals) {
    Bytes file, member;
    for (const auto& entry : directory.entries) {
        auto start = Clock::now();
        if (!read_file(scratch_path(scratch, entry.name), file)) return false;
        totals.read += seconds_since(start);
        if (!entry.compressed) continue;
        start = Clock::now();
        const std::size_t size = deflate_payload(file, member);
        if (size == 0) return false;
        totals.deflate += seconds_since(start);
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
    std::printf("inflate_s=%.4f\nwrite_s=%.4f\nread_s=%.4f\ndeflate_s=%.4f\n", totals.inflate,
                totals.write, totals.read, totals.deflate);
    std::printf(
        "payload_bytes=%llu\ninflated_bytes=%llu\ndeflated_in_bytes=%llu\n"
        "deflated_out_bytes=%llu\n",
        static_cast<unsigned long long>(totals.payload),
        static_cast<unsigned long long>(totals.inflated),
        static_cast<unsigned long long>(totals.deflatedIn),
        static_cast<unsigned long long>(totals.deflatedOut));
    return 0;
}
