// The table of pattern cases that the page's search is checked against too
// (tests/matcher_cases.txt), through the command line's matcher.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"

namespace mirevolt {
namespace {

TEST(MatcherTable, EveryCaseSelectsAsTheTableSays) {
    std::ifstream table(MIREVOLT_SOURCE_DIR "/tests/matcher_cases.txt", std::ios::binary);
    ASSERT_TRUE(table) << "tests/matcher_cases.txt";
    std::string line;
    int cases = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string pattern = line.substr(0, tab1);
        const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const bool selects = line.substr(tab2 + 1) == "1";
        EXPECT_EQ(name_selects(compile_name(pattern), name, entry_disk_path(name).path), selects)
            << pattern << " on " << name;
        ++cases;
    }
    EXPECT_GT(cases, 10);
}

}  // namespace
}  // namespace mirevolt
