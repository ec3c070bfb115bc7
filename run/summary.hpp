// The one line on standard error that ends x, u and t: what the run did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run/console.hpp"

namespace mirevolt {

struct RunCounts {
    std::uint64_t entries = 0;  // entries handled
    std::uint64_t done = 0;     // written (x) or tested (t)
    std::uint64_t kept = 0;     // left as they were: x's existing files, u's unchanged entries
    std::uint64_t packed = 0;   // u: packed from changed files
    std::uint64_t errors = 0;
    std::optional<std::uint64_t> sourceBytes;  // u: bytes copied from the source archive
};

// "6 entries: 5 written, 1 kept, 0 errors" for x, "... tested ..." for t, and for u
// "6 entries: 1 packed from changed files, 5 kept unchanged, 0 errors; 120 bytes taken from
// the source".
std::string summary_text(Verb verb, const RunCounts& counts);

}  // namespace mirevolt
