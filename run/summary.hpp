// The one line on standard error that ends x, u and t: what the run did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/console.hpp"

namespace mirevolt {

// What a run did with one entry.
enum class Handled {
    written,  // x
    tested,   // t
    kept,     // x's existing file, u's unchanged entry
    packed,   // u: from a changed file
    error,
};

struct HandledEntry {
    // Its place in the archive's directory; a new entry (a, apply --add) follows the source's
    // entries: their count plus its place among the new ones.
    std::size_t index = 0;
    Handled what = Handled::written;
    ErrorKind error = ErrorKind::unexpected;  // with Handled::error: its line's kind
};

// What a run did: its counts, and each entry it handled, for a front end that must not read
// the printed lines.
struct RunCounts {
    std::uint64_t entries = 0;  // entries handled
    std::uint64_t done = 0;     // written (x) or tested (t)
    std::uint64_t kept = 0;     // left as they were: x's existing files, u's unchanged entries
    std::uint64_t packed = 0;   // u: packed from changed files
    std::uint64_t errors = 0;
    std::optional<std::uint64_t> sourceBytes;  // u: bytes copied from the source archive
    std::vector<HandledEntry> handled;         // in the order the run handled them
    // The run failed as a whole, whatever its entries did: the archive or the tree could not
    // be opened, nothing was packed, the new archive could not be written.
    bool failed = false;
};

// "1 file", "2 files": a count and its noun, singular for one.
std::string counted(std::uint64_t n, const char* one, const char* many);

// Counts what the run did with an entry, and keeps it.
void count_handled(RunCounts& counts, const HandledEntry& entry);

// "6 entries: 5 written, 1 kept, 0 errors" for x, "... tested ..." for t, and for u
// "6 entries: 1 packed from changed files, 5 kept unchanged, 0 errors; 120 bytes taken from
// the source".
std::string summary_text(Verb verb, const RunCounts& counts);

}  // namespace mirevolt
