/*
 * Tests the helpers that turn archive data into what the web page receives, and the request checks
 * of the server. The first three tests run cases from a JSON file through those helpers, with
 * names held as hex so that bytes which aren't UTF-8 survive in JSON. The later tests spell out
 * their expected strings in full, so a change in key order, spacing or letter case fails them even
 * where the JSON would mean the same.
 */
#include "web/view_model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/inspect.hpp"
#include "commands/inspect_archive.hpp"

namespace mirevolt {
namespace {

// The cases of what the server writes and the page reads, which the page's own tests read too.
const nlohmann::json& wire_cases() {
    // Parsed once, on first use, and shared by the tests after that. A missing or broken file
    // makes parse throw, which fails the test that asked instead of letting it loop over no cases.
    static const nlohmann::json cases = [] {
        std::ifstream file(MIREVOLT_SOURCE_DIR "/tests/web/wire_cases.json");
        return nlohmann::json::parse(file);
    }();
    return cases;
}

// Reads two digits per byte, so "c3a9" gives the two bytes of an e with an acute accent. An odd
// last digit is dropped, and a pair that doesn't start with a hex digit makes stoi throw.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// An entry's name and disk path as the entry columns carry them, and as the page shows them.
TEST(ViewModel, EntryColumnsOfTheSharedCases) {
    for (const auto& c : wire_cases()["entries"]) {
        PakEntry entry;
        entry.name = from_hex(c["name"]);
        ListedEntry listed;
        listed.diskPath = from_hex(c["diskPath"]);
        // Each call carries a single entry, as a span of one, so row 0 of every column belongs to
        // this case.
        const auto json = nlohmann::json::parse(entries_json({&entry, 1}, {&listed, 1}));
        const auto text = [](const nlohmann::json& value) { return value.get<std::string>(); };
        const std::string about = c.dump();
        // The folder column holds an index into the folders table, so the text takes two lookups.
        EXPECT_EQ(text(json["folders"][json["folder"][0].get<std::size_t>()]), text(c["folder"]))
            << about;
        EXPECT_EQ(text(json["names"][0]), text(c["base"])) << about;
        EXPECT_EQ(text(json["paths"][0]), text(c["path"])) << about;
        EXPECT_EQ(shown_name(entry.name), text(c["shownName"])) << about;
        EXPECT_EQ(shown_name(listed.diskPath), text(c["shownPath"])) << about;
    }
}

TEST(ViewModel, BlockBitsOfTheSharedCases) {
    for (const auto& c : wire_cases()["blocks"]) {
        // One byte per block, row after row, all starting at 0; the case lists the indices of the
        // changed ones.
        std::vector<std::uint8_t> blocks(c["columns"].get<std::size_t>() *
                                         c["rows"].get<std::size_t>());
        for (const std::size_t block : c["changed"])
            blocks[block] = 1;
        EXPECT_EQ(block_bits(blocks), c["bits"].get<std::string>()) << c.dump();
    }
}

// A search finds a name by the letters it is shown with, whichever bytes they are shown from.
TEST(ViewModel, SearchOfTheSharedCases) {
    for (const auto& c : wire_cases()["search"]) {
        const std::string name = from_hex(c["name"]);
        EXPECT_EQ(search_selects(compile_search(c["typed"].get<std::string>()), name, "." + name),
                  c["selects"].get<bool>())
            << c.dump();
    }
}

TEST(ViewModel, JsonStringsCarryAnyNameByte) {
    const struct {
        // The case holding a NUL passes its length of 6, since a string built from the bare
        // literal would end after the "a".
        std::string bytes;
        std::string json;
    } cases[] = {
        {"plain\\name.txt", R"("plain\\name.txt")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {std::string("a\0b\r\n\x7f", 6), R"("a\u0000b\u000d\u000a\u007f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // UTF-8 stays
        {"caf\xe9", R"("caf\u00e9")"},                 // a lone Latin-1 byte
        {"\xc3", R"("\u00c3")"},                       // cut sequence
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},   // a surrogate
        {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},   // overlong "/"
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600 stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.bytes), c.json) << c.json;
}

// Block i is bit i % 8 of byte i / 8: a 12x8 level has 3x2 blocks, and blocks 1 and 4 (the
// second of each row) give 0x12.
TEST(ViewModel, ChangedBlocksAsABitmapPerLevel) {
    const auto opaque = [](std::uint32_t w, std::uint32_t h) {
        // Four bytes per pixel, all 255: the 12x8 level takes 384 bytes.
        Image image{w, h, Bytes(std::size_t{w} * h * 4, 255)};
        return image;
    };
    // One level more than `after` has: the expected text lists two levels, so a level without a
    // partner is left out.
    const std::vector<Image> before{opaque(12, 8), opaque(6, 4), opaque(3, 2)};
    std::vector<Image> after{opaque(12, 8), opaque(6, 4)};
    // Pixel (5, 0) lies in block column 5 / 4 = 1. One differing byte out of the block's 64 is
    // enough to mark it.
    after[0].rgba[(0 * 12 + 5) * 4] = 0;  // block (1, 0)
    after[0].rgba[(7 * 12 + 4) * 4] = 0;  // block (1, 1)
    EXPECT_EQ(changed_blocks_json(level_changes(before, after)),
              R"({"levels":[{"width":12,"height":8,"columns":3,"rows":2,"changed":2,"bits":"12"},)"
              R"({"width":6,"height":4,"columns":2,"rows":1,"changed":0,"bits":"00"}]})");
    // Now 6x4 meets 8x4. The sizes can't be compared block by block, so the level gives the size
    // from `before` and a flag, without bits.
    after[1] = opaque(8, 4);
    EXPECT_EQ(changed_blocks_json(
                  level_changes(std::span(before).subspan(1), std::span(after).subspan(1))),
              R"({"levels":[{"width":6,"height":4,"sizeDiffers":true}]})");
}

// One letter per entry up to the last one handled, whatever the order; errors listed apart.
TEST(ViewModel, OutcomesAsOneLetterPerEntry) {
    const struct {
        std::vector<HandledEntry> handled;
        std::string json;
    } cases[] = {
        {{}, R"({"outcomes":"","entryErrors":[]})"},
        {{{0, Handled::written}, {3, Handled::kept}}, R"({"outcomes":"w--k","entryErrors":[]})"},
        {{{2, Handled::packed},
          {0, Handled::tested},
          {1, Handled::error, ErrorKind::damagedEntry},
          {4, Handled::error, ErrorKind::cantWrite}},
         R"({"outcomes":"tep-e","entryErrors":[[1,"damaged entry"],[4,"can't write file"]]})"},
    };
    for (const auto& c : cases) {
        // The ordered kind keeps keys as they were added. The plain json type sorts them, which
        // would put entryErrors first and fail the text comparison.
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        add_outcomes(json, c.handled);
        EXPECT_EQ(json.dump(), c.json) << c.json;
    }
}

TEST(ViewModel, OnlyThisServersHostAndTokenPass) {
    EXPECT_TRUE(host_is_allowed("127.0.0.1:8080", 8080));
    EXPECT_TRUE(host_is_allowed("LocalHost:8080", 8080));
    // Close misses: another or no port, a name that merely starts with an allowed one, a second
    // port, other loopback addresses, and a port that is equal as a number but written with a
    // leading zero.
    for (const char* host : {"127.0.0.1:8081", "127.0.0.1", "localhost", "", "evil.example:8080",
                             "localhost.evil.example:8080", "127.0.0.1:8080:8080", "[::1]:8080",
                             "127.0.0.2:8080", "127.0.0.1:08080"})
        EXPECT_FALSE(host_is_allowed(host, 8080)) << host;
    EXPECT_TRUE(token_matches("abc123", "abc123"));
    EXPECT_FALSE(token_matches("abc124", "abc123"));
    EXPECT_FALSE(token_matches("abc12", "abc123"));
    EXPECT_FALSE(token_matches("", ""));  // a server without a token lets nobody in
}

TEST(ViewModel, CookieValueByName) {
    EXPECT_EQ(cookie_value("a=1; mirevolt_token=xyz; b=2", "mirevolt_token"), "xyz");
    // A cookie that is there but empty gives an empty string, while an absent one gives nullopt.
    EXPECT_EQ(cookie_value("mirevolt_token=", "mirevolt_token"), "");
    // The whole name has to match, not just its end.
    EXPECT_EQ(cookie_value("xmirevolt_token=1", "mirevolt_token"), std::nullopt);
    EXPECT_EQ(cookie_value("", "mirevolt_token"), std::nullopt);
}

TEST(ViewModel, PreviewsAndDownloadNames) {
    const ListedEntry file;
    const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    EXPECT_EQ(preview_kind(file, bytes("line\r\nline\n\ttab")), PreviewKind::text);
    // The explicit length keeps the NUL, which is what turns this into hex.
    EXPECT_EQ(preview_kind(file, bytes(std::string("a\0b", 3))), PreviewKind::hex);
    EXPECT_EQ(preview_kind(file, bytes("\x01\x02\x03\x04")), PreviewKind::hex);
    ListedEntry texture;
    texture.content = ListedContent::texture;
    // The listed content decides here: the same bytes in a plain file are ordinary text.
    EXPECT_EQ(preview_kind(texture, bytes("text")), PreviewKind::image);

    // A short row is padded to 16 columns so that the text column lines up, and the unprintable 01
    // shows as a dot.
    EXPECT_EQ(hex_dump(bytes("DDS |\x01"), 512),
              "00000000  44 44 53 20 7c 01                                |DDS |.|\n");
    // The second argument caps the bytes shown: 16 of the 40 give one row.
    EXPECT_EQ(hex_dump(Bytes(40, 0x41), 16),
              "00000000  41 41 41 41 41 41 41 41 41 41 41 41 "
              "41 41 41 41  |AAAAAAAAAAAAAAAA|\n");

    EXPECT_EQ(download_name(".\\textures\\walls\\brick.texture.dds"), "brick.texture.dds");
    // Either slash separates folders, and the quote and the carriage return each become an
    // underscore.
    EXPECT_EQ(download_name("./a/say\"hi\r.txt"), "say_hi_.txt");
    // Nothing follows the last separator, so a fixed name stands in.
    EXPECT_EQ(download_name(".\\dir\\"), "entry");
}

}  // namespace
}  // namespace mirevolt
