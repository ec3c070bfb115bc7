/*
 * Tallies what a run did with its entries and turns the tally into one line of text. count_handled
 * adds to one counter per entry and keeps the entry itself; summary_text later picks the words by
 * verb. It prints `entries` as it stands, since count_handled doesn't raise it.
 */
#include "run/summary.hpp"

namespace mirevolt {
std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void count_handled(RunCounts& counts, const HandledEntry& entry) {
    // Written and tested share `done`; the verb given to summary_text decides which word it gets.
    switch (entry.what) {
        case Handled::written:
        case Handled::tested:
            ++counts.done;
            break;
        case Handled::kept:
            ++counts.kept;
            break;
        case Handled::packed:
            ++counts.packed;
            break;
        case Handled::error:
            ++counts.errors;
            break;
    }
    counts.handled.push_back(entry);
}

std::string summary_text(Verb verb, const RunCounts& counts) {
    std::string text = counted(counts.entries, "entry", "entries") + ": ";
    switch (verb) {
        case Verb::unpacking:
            text += std::to_string(counts.done) + " written, ";
            if (counts.kept > 0) text += std::to_string(counts.kept) + " kept as they were, ";
            break;
        case Verb::testing:
            text += std::to_string(counts.done) + " tested, ";
            break;
        case Verb::packing:
        case Verb::adding:
        case Verb::deleting:
            text += std::to_string(counts.packed) + " packed from changed files, " +
                    std::to_string(counts.kept) + " kept unchanged, ";
            break;
    }
    text += counted(counts.errors, "error", "errors");
    // Tests whether the count is set, not whether it is above zero: a set 0 still prints "0 bytes
    // taken from the source".
    if (counts.sourceBytes)
        text += "; " + counted(*counts.sourceBytes, "byte", "bytes") + " taken from the source";
    return text;
}

}  // namespace mirevolt
