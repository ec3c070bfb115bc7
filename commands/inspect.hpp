// What the page of `view` asks about an archive, answered as typed values by the rules the
// commands follow: how a name is shown and which entries a search selects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "names/entry_select.hpp"

namespace mirevolt {

// The length of the valid UTF-8 sequence at `pos`, or 0: no overlong forms, no surrogates,
// nothing past U+10FFFF (what a browser would turn into U+FFFD).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// A name's bytes as text: each valid UTF-8 sequence as itself, every other byte from 0x80 as
// the character of that number (0xE9, "é" in the archives' Western code page, as U+00E9), as
// UTF-8. The page shows names so.
std::string shown_name(std::string_view bytes);

// A search as typed in the page (UTF-8): text with "*" or "?" is a pattern as `l` takes it,
// other text is looked for anywhere in the name or path. A character from U+0080 to U+00FF
// stands for either of the bytes it is shown from (shown_name): its UTF-8 form, or its one
// byte; a pattern is tried in each form.
struct Search {
    std::vector<NamePattern> forms;
};

Search compile_search(std::string_view typed);

// Whether the search selects the entry, by the command line's matcher.
bool search_selects(const Search& search, std::string_view name, std::string_view diskPath);

}  // namespace mirevolt
