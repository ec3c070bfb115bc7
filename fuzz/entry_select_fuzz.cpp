// Entry names from the command line against stored names: the bit-state matcher must agree
// with a plain table of prefixes on every pattern and name, and selecting by the disk path
// must agree with matching each of the forms an entry may be named by.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;

char fold(char c) {
    return c == '/' ? '\\' : ascii_lower(c);
}

// reached[j]: the pattern read so far matches the text's first j characters.
bool reference_matches(std::string_view pattern, std::string_view text) {
    std::vector<char> reached(text.size() + 1, 0);
    std::vector<char> next(text.size() + 1, 0);
    reached[0] = 1;
    for (const char p : pattern) {
        for (std::size_t j = 0; j <= text.size(); ++j) {
            if (p == '*')
                next[j] = reached[j] || (j > 0 && next[j - 1]);
            else
                next[j] = j > 0 && reached[j - 1] && (p == '?' || fold(p) == fold(text[j - 1]));
        }
        reached.swap(next);
    }
    return reached[text.size()] != 0;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string_view> forms_of(std::string_view name, std::string_view disk) {
    std::vector<std::string_view> forms = {name, disk, disk.substr(1)};
    if (!name.empty() && is_separator(name[0])) forms.push_back(name.substr(1));
    if (disk.size() >= 2 && is_separator(disk[1])) forms.push_back(disk.substr(2));
    return forms;
}

bool reference_selects(std::string_view pattern, std::string_view name, std::string_view disk) {
    for (const auto form : forms_of(name, disk))
        if (reference_matches(pattern, form)) return true;
    return false;
}

// A name without a wildcard also selects what lies below the folder it names: a form that
// starts with the name (trailing separators left out) and goes on with a separator.
bool reference_below(std::string_view pattern, std::string_view name, std::string_view disk) {
    if (pattern.find_first_of("*?") != std::string_view::npos) return false;
    while (!pattern.empty() && is_separator(pattern.back()))
        pattern.remove_suffix(1);
    if (pattern.empty()) return false;
    for (const auto form : forms_of(name, disk))
        if (form.size() > pattern.size() && is_separator(form[pattern.size()]) &&
            reference_matches(pattern, form.substr(0, pattern.size())))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The pattern runs to the first NUL; the stored name follows, ending at the next NUL and
    // holding at most 259 characters, as in an archive.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    const std::string_view pattern = input.substr(0, std::min<std::size_t>(split, 600));
    std::string_view name = split < input.size() ? input.substr(split + 1) : std::string_view{};
    name = name.substr(0, std::min<std::size_t>({name.find('\0'), name.size(), 259}));

    const EntryPattern compiled = compile_pattern(pattern);
    require(pattern_matches(compiled, name) == reference_matches(pattern, name),
            "the matcher disagrees with the reference on the name");
    const std::string disk = entry_disk_path(name).path;
    require(pattern_selects(compiled, name, disk) == reference_selects(pattern, name, disk),
            "selection disagrees with the reference forms");

    const std::vector<std::string> names = {std::string(pattern)};
    const std::vector<PakEntry> entries = {PakEntry{.name = std::string(name)}};
    const EntrySelection selection = select_entries(names, entries);
    const bool expected =
        reference_selects(pattern, name, disk) || reference_below(pattern, name, disk);
    require(name_selects(compile_name(pattern), name, disk) == expected,
            "selection by folder disagrees with the reference");
    require(
        selection.selected[0] == expected && selection.unmatched.empty() == selection.selected[0],
        "the selection disagrees with the pattern");
    return 0;
}
