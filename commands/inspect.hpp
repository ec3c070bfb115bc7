// What the page of `view` asks about an archive, answered as typed values by the rules the
// commands follow: how a name is shown, which entries a search selects, and whether the tree's
// file is the entry's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/image.hpp"
#include "codec/texture.hpp"
#include "names/entry_select.hpp"
#include "rebuild/file_tree.hpp"
#include "run/source_archive.hpp"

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

// Whether the tree's file leaves entry `index` as it is, by the decision u takes for it
// (decide_update): a DDS, TGA or plain file that is what x writes for it, or a PNG picture
// whose visible pixels are the texture's (colour under alpha 0 is no edit). The file's bytes
// are taken.
bool tree_file_keeps_entry(const SourceArchive& archive, std::size_t index, TreeEntryFile file);

// The mipmap levels of entry `index` decoded as x decodes it; none for an entry that is no
// texture or can't be read.
std::vector<Image> entry_levels(const SourceArchive& archive, std::size_t index);

// The levels of the tree's file for a texture of `texture`'s size: a PNG picture is its top
// level alone; a DDS or TGA file larger than the texture is not decoded (its levels differ in
// size from the archive's anyway). None when there is no such file or it can't be read.
std::vector<Image> tree_file_levels(TreeEntryFile file, const TextureHeader& texture);

// Which 4x4 blocks of a level look different between two sides, by the rule that keeps a
// picture's blocks (same_visible_pixel); `sizeDiffers` when the sides' levels differ in size.
struct LevelChanges {
    std::uint32_t width = 0, height = 0;
    bool sizeDiffers = false;
    std::uint32_t columns = 0, rows = 0;
    std::vector<std::uint8_t> changed;  // one flag per block, row by row
    std::size_t count = 0;              // blocks changed
};

// The changes of each level both sides hold.
std::vector<LevelChanges> level_changes(std::span<const Image> before,
                                        std::span<const Image> after);

}  // namespace mirevolt
