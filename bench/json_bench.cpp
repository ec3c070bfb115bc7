// The page's entry list and a run's outcomes for 100,000 entries: the hand-written JSON writers
// beside the same JSON made with nlohmann-json, over the same columns. Both are parsed back and
// compared once before the timings.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/inspect.hpp"
#include "names/entry_paths.hpp"
#include "run/console.hpp"
#include "web/view_model.hpp"

namespace {

using namespace mirevolt;
using Json = nlohmann::ordered_json;

constexpr std::size_t kEntries = 100000;

// The two vectors run in parallel: entries[i] and listed[i] describe the same entry, and
// entry_columns gets them as a pair, so they must grow together.
struct Listing {
    std::vector<PakEntry> entries;
    std::vector<ListedEntry> listed;
};

// Names like a game's: a few hundred folders, textures and other files, one in fifty with a
// code-page letter.
const Listing& listing() {
    // Built on the first call and shared afterwards. check_same_json makes that call before the
    // benchmarks run, so the building stays out of the timings.
    static const Listing made = [] {
        Listing out;
        for (std::size_t i = 0; i < kEntries; ++i) {
            char name[96];
            const bool texture = i % 3 != 0;
            // Entry 50 becomes data\area10\set050\rock_00050_caf, the byte E9 and .texture. 40 and
            // 317 share no factor, so a pair of folders comes back only after 12,680 entries. The
            // lone byte E9 isn't valid UTF-8, so the writers must deal with names that JSON can't
            // hold as they stand.
            std::snprintf(name, sizeof name, "data\\area%02zu\\set%03zu\\%s%05zu%s.%s", i % 40,
                          i % 317, texture ? "rock_" : "script_", i, i % 50 == 0 ? "_caf\xE9" : "",
                          texture ? "texture" : "txt");
            PakEntry entry;
            entry.name = name;
            ListedEntry listed;
            // The remainder is taken before the sum, so sizes run from 4,096 to 104,095: entry
            // 10,000 gets 4,096 + 130,000 % 100,000 = 34,096.
            listed.payloadSize = static_cast<std::uint32_t>(4096 + i * 13 % 100000);
            listed.storedSize = listed.payloadSize / 2;
            listed.compressed = true;
            listed.content = texture ? ListedContent::texture : ListedContent::file;
            listed.texture.width = listed.texture.height = 256;
            // The path needs entry.name, so it is made before the entry is moved away below.
            listed.diskPath = entry_disk_path(entry.name).path;
            out.entries.push_back(std::move(entry));
            out.listed.push_back(std::move(listed));
        }
        return out;
    }();
    return made;
}

const EntryColumns& columns() {
    static const EntryColumns made = entry_columns(listing().entries, listing().listed);
    return made;
}

// dump() throws on a string that isn't UTF-8, so each value goes through shown_name before the
// library gets it.
Json strings_json(const std::vector<std::string>& values) {
    Json array = Json::array();
    for (const std::string& value : values)
        array.push_back(shown_name(value));
    return array;
}

// The entry list by nlohmann-json: names as the page shows them (shown_name), which any bytes
// have, so that the library takes them as UTF-8.
std::string entries_json_by_library(const EntryColumns& c) {
    Json json = {{"count", c.names.size()},
                 {"folders", strings_json(c.folders)},
                 {"folder", c.folder},
                 {"names", strings_json(c.names)},
                 {"paths", strings_json(c.paths)},
                 {"kinds", strings_json(c.kinds)},
                 {"kind", c.kind},
                 {"payload", c.payload},
                 {"stored", c.stored},
                 {"width", c.width},
                 {"height", c.height},
                 {"levels", c.levels},
                 {"flags", c.flags}};
    return json.dump();
}

// Indexes divisible by 997 fail, from 0 to 99,700, which gives 101 errors among the 100,000
// entries. The error kind is set on packed entries too, where the hand writer ignores it.
std::vector<HandledEntry> outcomes() {
    std::vector<HandledEntry> handled;
    for (std::size_t i = 0; i < kEntries; ++i)
        handled.push_back(
            {i, i % 997 == 0 ? Handled::error : Handled::packed, ErrorKind::damagedEntry});
    return handled;
}

// The outcomes written by hand, as the tool once did, beside add_outcomes (nlohmann-json).
std::string outcomes_json_by_hand(const std::vector<HandledEntry>& handled) {
    // Each letter is placed by the entry's index and not by its turn in the list, so an index must
    // be below handled.size(). An entry without an outcome would keep its '-'.
    std::string letters(handled.size(), '-');
    std::string errors = "[";
    for (const HandledEntry& entry : handled) {
        letters[entry.index] = entry.what == Handled::error ? 'e' : 'p';
        if (entry.what != Handled::error) continue;
        if (errors.size() > 1) errors += ',';
        errors += '[';
        errors += std::to_string(entry.index);
        errors += ',';
        errors += json_string(error_text(entry.error));
        errors += ']';
    }
    std::string json = "{\"outcomes\":\"";
    // The letters are only e, p and -, so they need no escaping. Three entries of which the first
    // failed give "epp", and one pair in entryErrors that starts with index 0.
    json += letters;
    json += "\",\"entryErrors\":";
    json += errors;
    json += "]}";
    return json;
}

std::string outcomes_json_by_library(const std::vector<HandledEntry>& handled) {
    Json json = Json::object();
    add_outcomes(json, handled);
    return json.dump();
}

void check_same_json() {
    // Plain nlohmann::json keeps its keys sorted, so the comparison ignores the order in which a
    // writer puts them; the order inside arrays still counts.
    const auto hand = nlohmann::json::parse(entries_json(columns()));
    const auto library = nlohmann::json::parse(entries_json_by_library(columns()));
    const auto handled = outcomes();
    const auto handOutcomes = nlohmann::json::parse(outcomes_json_by_hand(handled));
    const auto libraryOutcomes = nlohmann::json::parse(outcomes_json_by_library(handled));
    if (hand != library || handOutcomes != libraryOutcomes) {
        std::fprintf(stderr, "the two writers differ\n");
        std::exit(1);
    }
}

void EntryColumns100k(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(entry_columns(listing().entries, listing().listed));
}
BENCHMARK(EntryColumns100k)->Unit(benchmark::kMillisecond);

void EntriesByHand100k(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string json = entries_json(columns());
        size = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(EntriesByHand100k)->Unit(benchmark::kMillisecond);

void EntriesByLibrary100k(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string json = entries_json_by_library(columns());
        size = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(EntriesByLibrary100k)->Unit(benchmark::kMillisecond);

void OutcomesByHand100k(benchmark::State& state) {
    // Made before the loop, where the clock doesn't run yet, so only the writing is timed.
    const auto handled = outcomes();
    for (auto _ : state)
        benchmark::DoNotOptimize(outcomes_json_by_hand(handled));
}
BENCHMARK(OutcomesByHand100k)->Unit(benchmark::kMillisecond);

void OutcomesByLibrary100k(benchmark::State& state) {
    const auto handled = outcomes();
    for (auto _ : state)
        benchmark::DoNotOptimize(outcomes_json_by_library(handled));
}
BENCHMARK(OutcomesByLibrary100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Runs before the command line is read, so no benchmark option skips it.
    check_same_json();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
