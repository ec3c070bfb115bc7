#include "commands/diff.hpp"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "codec/envelope.hpp"
#include "names/entry_select.hpp"
#include "run/source_archive.hpp"

namespace mirevolt {
namespace {

enum class Sameness { same, differs, trouble };

// The payload of one side's entry, or an error line naming the entry and its archive.
std::optional<Bytes> payload_of(const std::string& path, const PakEntry& entry,
                                std::optional<Bytes> stored, Console& console) {
    if (!stored) {
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "its stored bytes pass the end of " + path);
        return std::nullopt;
    }
    auto payload = decode_envelope(std::move(*stored), entry.compressed);
    if (!payload)
        print_error(console, ErrorKind::damagedEntry, entry.name,
                    "its compressed data in " + path + " is cut short or corrupt");
    return payload;
}

// Equal stored bytes hold equal payloads; different ones are decoded and compared, so that an
// entry compressed anew but equal is the same.
Sameness compare_entries(const SourceArchive& oldArchive, const std::string& oldPath,
                         const PakEntry& oldEntry, const SourceArchive& newArchive,
                         const std::string& newPath, const PakEntry& newEntry, Console& console) {
    try {
        auto oldStored = read_stored_bytes(oldArchive, oldEntry);
        auto newStored = read_stored_bytes(newArchive, newEntry);
        if (oldStored && newStored && oldEntry.compressed == newEntry.compressed &&
            *oldStored == *newStored)
            return Sameness::same;
        const auto oldPayload = payload_of(oldPath, oldEntry, std::move(oldStored), console);
        if (!oldPayload) return Sameness::trouble;
        const auto newPayload = payload_of(newPath, newEntry, std::move(newStored), console);
        if (!newPayload) return Sameness::trouble;
        return *oldPayload == *newPayload ? Sameness::same : Sameness::differs;
    } catch (const std::bad_alloc&) {
        print_error(console, ErrorKind::outOfMemory, newEntry.name,
                    "not enough memory for this entry");
        return Sameness::trouble;
    }
}

// For each entry of `to`, the entry of `from` with the same stored name: the first entry of
// that name pairs with the first, the second with the second.
std::vector<std::optional<std::size_t>> pair_entries(const std::vector<PakEntry>& from,
                                                     const std::vector<PakEntry>& to) {
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = from.size(); i-- > 0;)
        byName[from[i].name].push_back(i);
    std::vector<std::optional<std::size_t>> pairs(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) {
        auto found = byName.find(to[i].name);
        if (found == byName.end() || found->second.empty()) continue;
        pairs[i] = found->second.back();
        found->second.pop_back();
    }
    return pairs;
}

// The names that select no entry in either archive get "no entry matches" lines.
bool report_unmatched(const EntrySelection& oldSelection, const EntrySelection& newSelection,
                      Console& console) {
    bool any = false;
    for (const std::string& name : oldSelection.unmatched) {
        if (std::find(newSelection.unmatched.begin(), newSelection.unmatched.end(), name) ==
            newSelection.unmatched.end())
            continue;
        print_error(console, ErrorKind::noEntryMatches, name);
        any = true;
    }
    return any;
}

}  // namespace

int diff_archives(const std::string& oldPath, const std::string& newPath,
                  std::span<const std::string> names, Console& console) {
    const auto oldArchive = open_source_archive(oldPath, console);
    if (!oldArchive) return kDiffTrouble;
    const auto newArchive = open_source_archive(newPath, console);
    if (!newArchive) return kDiffTrouble;
    const auto& oldEntries = oldArchive->directory.entries;
    const auto& newEntries = newArchive->directory.entries;
    const EntrySelection oldSelection = select_entries(names, oldEntries);
    const EntrySelection newSelection = select_entries(names, newEntries);
    if (report_unmatched(oldSelection, newSelection, console)) return kDiffTrouble;

    const auto oldOfNew = pair_entries(oldEntries, newEntries);
    std::vector<bool> oldPaired(oldEntries.size(), false);
    bool differs = false;
    bool trouble = false;
    for (std::size_t i = 0; i < newEntries.size(); ++i) {
        if (oldOfNew[i]) oldPaired[*oldOfNew[i]] = true;
        const bool selected =
            newSelection.selected[i] || (oldOfNew[i] && oldSelection.selected[*oldOfNew[i]]);
        if (!selected) continue;
        if (!oldOfNew[i]) {
            print_line(console, "added " + newEntries[i].name);
            differs = true;
            continue;
        }
        const Sameness sameness = compare_entries(*oldArchive, oldPath, oldEntries[*oldOfNew[i]],
                                                  *newArchive, newPath, newEntries[i], console);
        if (sameness == Sameness::differs) print_line(console, "changed " + newEntries[i].name);
        differs = differs || sameness == Sameness::differs;
        trouble = trouble || sameness == Sameness::trouble;
    }
    for (std::size_t i = 0; i < oldEntries.size(); ++i) {
        if (oldPaired[i] || !oldSelection.selected[i]) continue;
        print_line(console, "removed " + oldEntries[i].name);
        differs = true;
    }
    if (trouble) return kDiffTrouble;
    return differs ? kDiffDiffers : kDiffSame;
}

}  // namespace mirevolt
