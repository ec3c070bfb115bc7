// Writes a benchmark archive: make_bench_archive OUT.pak [--size 64M|512M|2G] [--seed N].
// Prints what it holds: entries, payload bytes, the mix, the largest entry.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/bench_archive.hpp"
#include "tools/pak_writer.hpp"

namespace {

using namespace mirevolt;
using namespace mirevolt::benchdata;

// "64M", "512M", "2G", or a plain byte count.
std::uint64_t parse_size(const std::string& text) {
    // strtoull leaves end just past the digits, so a plain byte count finds the closing NUL there
    // and matches no suffix. "64M" gives 64 << 20 = 67108864. Text that doesn't start with a
    // number gives 0, which main answers with the usage line.
    char* end = nullptr;
    std::uint64_t value = std::strtoull(text.c_str(), &end, 10);
    if (*end == 'K' || *end == 'k') value <<= 10;
    if (*end == 'M' || *end == 'm') value <<= 20;
    if (*end == 'G' || *end == 'g') value <<= 30;
    return value;
}

// Sums for one kind or for the whole archive. stored counts the entries' bytes after any envelope
// is made, without the trailer markers.
struct Totals {
    std::uint64_t entries = 0, payload = 0, stored = 0, compressed = 0, trailers = 0;
};

void print_summary(const std::map<std::string, Totals>& byKind, const Totals& all,
                   std::uint64_t largest, std::uint64_t archiveBytes) {
    std::printf("%-8s %8s %14s %14s %6s %10s\n", "kind", "entries", "payload", "stored", "ratio",
                "compressed");
    // The map is ordered by name, so the rows come out alphabetically. A plain entry adds the same
    // amount to payload and stored, so a kind with nothing compressed shows a ratio of 1.000.
    for (const auto& [kind, t] : byKind)
        std::printf("%-8s %8llu %14llu %14llu %6.3f %10llu\n", kind.c_str(),
                    static_cast<unsigned long long>(t.entries),
                    static_cast<unsigned long long>(t.payload),
                    static_cast<unsigned long long>(t.stored),
                    static_cast<double>(t.stored) / static_cast<double>(t.payload),
                    static_cast<unsigned long long>(t.compressed));
    std::printf(
        "entries=%llu payload_bytes=%llu compressed_entries=%llu trailers=%llu "
        "largest_payload=%llu archive_bytes=%llu\n",
        static_cast<unsigned long long>(all.entries), static_cast<unsigned long long>(all.payload),
        static_cast<unsigned long long>(all.compressed),
        static_cast<unsigned long long>(all.trailers), static_cast<unsigned long long>(largest),
        static_cast<unsigned long long>(archiveBytes));
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::uint64_t size = 512ull << 20;
    std::uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size = parse_size(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            out = arg;
    }
    if (out.empty() || size == 0) {
        std::fprintf(stderr, "usage: make_bench_archive OUT.pak [--size 64M|512M|2G] [--seed N]\n");
        return 2;
    }
    // The whole plan comes first because the header states the entry count before any payload
    // exists.
    const auto plan = plan_archive(size, seed);
    auto writer = pakwriter::open_pak_file(out, static_cast<std::uint32_t>(plan.size()));
    if (!writer) {
        std::fprintf(stderr, "can't create %s\n", out.c_str());
        return 1;
    }
    std::map<std::string, Totals> byKind;
    Totals all;
    std::uint64_t largest = 0;
    for (const auto& item : plan) {
        // Payloads are made and dropped one at a time, so memory holds the specs and one entry's
        // bytes, not the archive.
        const Bytes payload = make_payload(item);
        const Bytes stored = item.compressed ? pakwriter::envelope_of(payload) : payload;
        if (!pakwriter::append_pak_entry(*writer, item.name, stored, item.trailer)) {
            std::fprintf(stderr, "archive too large or write failed at %s\n", item.name.c_str());
            return 1;
        }
        // Each entry goes into its kind's sums, which operator[] creates as zeros at first use,
        // and into the overall sums. The two flags add 0 or 1.
        for (Totals* t : {&byKind[kind_name(item.kind)], &all}) {
            t->entries += 1;
            t->payload += payload.size();
            t->stored += stored.size();
            t->compressed += item.compressed;
            t->trailers += item.trailer;
        }
        largest = std::max<std::uint64_t>(largest, payload.size());
    }
    // Read before finish_pak_file, so it covers the header, stored bytes and trailer markers but
    // not the directory and footer.
    const std::uint64_t archiveBytes = writer->position;
    // A bias of 0 leaves the footer as the directory's own position.
    if (!pakwriter::finish_pak_file(*writer, 0)) {
        std::fprintf(stderr, "write failed: %s\n", out.c_str());
        return 1;
    }
    print_summary(byKind, all, largest, archiveBytes);
    return 0;
}
