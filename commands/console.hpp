// Every line the tool prints goes through here, to standard output, in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace mirevolt {

struct Console {
    std::FILE* out = stdout;
    // Lines printed that begin with "Error:"; the process exits 1 when there was any.
    int errors = 0;
};

enum class Verb { unpacking, packing, testing };

enum class ErrorKind {
    cantOpen,         // "can't open file"
    cantCreate,       // "can't create file"
    cantWrite,        // "can't write file"
    damagedArchive,   // "damaged archive"
    damagedEntry,     // "damaged entry"
    unsupportedFile,  // "unsupported file"
    archiveTooLarge,  // "archive too large"
    outOfMemory,      // "out of memory"
    noEntryMatches,   // "no entry matches"
};

void print_usage(Console& console);
void print_unknown_option(Console& console);
// "%03d%%: unpacking %s\n" with the percentage that entry `index` of `count` completes.
void print_progress(Console& console, Verb verb, std::uint32_t index, std::uint32_t count,
                    std::string_view path);
void print_error(Console& console, ErrorKind kind, std::string_view subject);
// One line of the tool's own making, written as it is; "\n" is added.
void print_line(Console& console, std::string_view line);

// The percentage shown for entry `index` of `count`: (index + 1) * 100 / count, truncated.
std::uint32_t progress_percent(std::uint32_t index, std::uint32_t count);

}  // namespace mirevolt
