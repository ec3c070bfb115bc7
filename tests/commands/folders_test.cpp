// x and u with --dir, --keep-existing, --output and --present; the summary, the note on files
// that belong to no entry, and a run with nothing to pack.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/envelope.hpp"
#include "tests/support/pak_names.hpp"
#include "tests/support/tool_run.hpp"
#include "tools/pak_writer.hpp"
#include "tools/sample_archive.hpp"

namespace mirevolt::test {
namespace {

// Gives the tests one entry of each storage kind: \data\a.txt is stored plain as "alpha",
// \data\b.txt as a compressed envelope. What u must write for an edited file depends on which of
// the two it replaces.
PakPlan two_files() {
    PakPlan plan = plain_plan({{"\\data\\a.txt", "alpha"}, {"\\data\\b.txt", "beta"}});
    // This replaces the plain "beta" set just above, so b.txt extracts as "beta, compressed", the
    // text the tests look for on disk.
    plan.entries[1].stored = pakwriter::envelope_of(to_bytes("beta, compressed"));
    return plan;
}

// Returns the text from the first match of `start` up to, but not including, the next newline. The
// match may lie anywhere in the text, not just at the start of a line. Without a newline after it,
// the count passed to substr is huge and is cut off at the end of the text. If there is no match
// the result is empty, so a comparison with the expected line fails.
std::string line_of(const std::string& text, const std::string& start) {
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

// The tree goes below the folder given, relative or absolute, with spaces, made if missing;
// u reads it back from there and the working directory holds only the archives.
TEST(Folders, ExtractAndUpdateBelowTheFolderGiven) {
    TempDir dir;
    const Bytes source = build_pak(two_files());
    write_file(dir.path() / "a.pak", source);
    const std::vector<std::string> trees = {"my mod", "deep/er tree",
                                            (dir.path() / "absolute tree").string()};
    for (const std::string& tree : trees) {
        SCOPED_TRACE(tree);
        const auto x = run_tool({"x", "--dir", tree, "a.pak"}, dir.path());
        // The lines show entry paths and not the folder given, so one expected text serves all
        // three trees. With two entries, the first is 1 of 2, or 050%.
        EXPECT_EQ(x.output, "050%: unpacking .\\data\\a.txt\n100%: unpacking .\\data\\b.txt\n");
        EXPECT_EQ(x.exitCode, 0);
        EXPECT_EQ(line_of(x.errors, "summary:"), "summary: 2 entries: 2 written, 0 errors");
        // The tool resolves a relative tree against its own working directory. The test process
        // has another one, so the path is joined to dir.path() here.
        const fs::path root = fs::path(tree).is_absolute() ? fs::path(tree) : dir.path() / tree;
        EXPECT_EQ(read_file(root / "data" / "b.txt"), to_bytes("beta, compressed"));

        // Only a.txt is edited. b.txt stays as x wrote it, decompressed, and u must still
        // recognise it as equal to the compressed entry.
        write_file(root / "data" / "a.txt", to_bytes("edited"));
        const auto u = run_tool({"u", "-C", tree, "a.pak"}, dir.path());
        EXPECT_EQ(u.exitCode, 0) << u.output;
        // The 44 bytes are the stored envelope of b.txt, copied over as it stands. The edited
        // a.txt is packed from disk and adds nothing to that number.
        EXPECT_EQ(line_of(u.errors, "summary:"),
                  "summary: 2 entries: 1 packed from changed files, 1 kept unchanged, 0 errors; "
                  "44 bytes taken from the source");
        PakPlan expected = two_files();
        // a.txt was stored plain, so its new content is expected plain too. The comparison covers
        // the whole archive, so b.txt must also keep its exact stored bytes.
        expected.entries[0].stored = to_bytes("edited");
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(Folders, ALinkWhereTheFolderShouldBeIsNotWrittenThrough) {
    if (testing_windows_build()) GTEST_SKIP() << "Wine shows POSIX links as plain folders";
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(two_files()));
    fs::create_directory(dir.path() / "elsewhere");
    // The link target is relative, so it resolves beside the link, to the "elsewhere" folder made
    // above.
    fs::create_directory_symlink("elsewhere", dir.path() / "tree");
    const auto result = run_tool({"x", "-C", "tree", "a.pak"}, dir.path());
    // The whole output is this one line. No progress line comes before it, so the run stops at the
    // folder and doesn't go on to fail entry by entry.
    EXPECT_EQ(result.output, "Error: can't create file tree\n");
    EXPECT_NE(result.errors.find("tree is a link"), std::string::npos) << result.errors;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(Folders, KeepExistingLeavesAnEditedFile) {
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(two_files()));
    write_file(dir.path() / "data" / "a.txt", to_bytes("my edit"));
    const auto result = run_tool({"x", "-k", "a.pak"}, dir.path());
    // A kept file still gets its progress line; only the note and the summary on standard error
    // tell that it wasn't written.
    EXPECT_EQ(result.output, "050%: unpacking .\\data\\a.txt\n100%: unpacking .\\data\\b.txt\n");
    // Keeping a file is what the switch asks for, so it counts apart from the errors and leaves
    // the exit status at 0.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(
        result.errors.starts_with("  note: .\\data\\a.txt: a file is there already; it is kept"))
        << result.errors;
    EXPECT_EQ(line_of(result.errors, "summary:"),
              "summary: 2 entries: 1 written, 1 kept as they were, 0 errors");
    EXPECT_EQ(read_file(dir.path() / "data" / "a.txt"), to_bytes("my edit"));
    EXPECT_EQ(read_file(dir.path() / "data" / "b.txt"), to_bytes("beta, compressed"));

    // Without the switch, x overwrites as it always has.
    EXPECT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    EXPECT_EQ(read_file(dir.path() / "data" / "a.txt"), to_bytes("alpha"));
}

// A tree of one edited file packs that file and keeps the rest silently; the misnamed copy
// beside it is named once; --verbose names the entry packed.
TEST(Folders, PresentPacksAOneFileTreeAndNotesStrayFiles) {
    TempDir dir;
    const PakPlan plan = two_files();
    write_file(dir.path() / "a.pak", build_pak(plan));
    write_file(dir.path() / "data" / "b.txt", to_bytes("new beta"));
    write_file(dir.path() / "data" / "b.text", to_bytes("typo"));
    // The note expected below counts one stray file, b.text, so a leftover with this kind of .part
    // name must be passed over.
    write_file(dir.path() / "data" / "b.txt.123-4.part", to_bytes("left by a killed run"));

    const auto result = run_tool({"u", "--present", "--verbose", "a.pak"}, dir.path());
    // Progress counts just the entries that have a file in the tree. b.txt is 1 of 1, hence 100%,
    // where the run without --present further down shows 050% and 100% for the two entries.
    EXPECT_EQ(result.output, "100%: packing .\\data\\b.txt\n");
    EXPECT_EQ(result.exitCode, 0);
    // Standard error is compared as a whole, which also fixes the order: stray files, changed
    // entries, summary. The 5 bytes from the source are the "alpha" of the kept a.txt.
    EXPECT_EQ(result.errors,
              "  note: a.pak: files that belong to no entry, not packed (1): .\\data\\b.text\n"
              "  changed: \\data\\b.txt\n"
              "summary: 2 entries: 1 packed from changed files, 1 kept unchanged, 0 errors; 5 "
              "bytes taken from the source\n");
    PakPlan expected = plan;
    // b.txt was compressed in the source, so its new content must be compressed as well. The
    // expected bytes come from encode_envelope and not from the writer's envelope_of that built
    // the source entry.
    expected.entries[1].stored = encode_envelope(to_bytes("new beta"));
    EXPECT_EQ(read_file(dir.path() / "a.pak.new"), build_pak(expected));

    // Without --present the missing file is an error, as before.
    const auto strict = run_tool({"u", "a.pak"}, dir.path());
    // A missing file doesn't stop the run: a.txt gets its progress line and its error, then b.txt
    // is packed, and the exit status reports the failure.
    EXPECT_EQ(strict.output,
              "050%: packing .\\data\\a.txt\nError: can't open file .\\data\\a.txt\n"
              "100%: packing .\\data\\b.txt\n");
    EXPECT_EQ(strict.exitCode, 1);
}

TEST(Folders, StrayFilesAreNamedAtMostTwentyTimes) {
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(two_files()));
    write_file(dir.path() / "data" / "a.txt", to_bytes("alpha"));
    // Starting at 100 gives each name three digits, so sorting by name and by number agree. The
    // files are 100 to 124; the first twenty end at 119, which leaves 25 - 20 = 5 for "and 5
    // more".
    for (int i = 0; i < 25; ++i)
        write_file(dir.path() / "data" / std::to_string(100 + i), to_bytes("x"));
    const auto result = run_tool({"u", "--present", "a.pak"}, dir.path());
    const std::string note = line_of(result.errors, "  note:");
    EXPECT_TRUE(
        note.starts_with("  note: a.pak: files that belong to no entry, not packed (25): "
                         ".\\data\\100, .\\data\\101,"))
        << note;
    EXPECT_TRUE(note.ends_with(".\\data\\119 and 5 more")) << note;
}

TEST(Folders, NothingToPackKeepsTheOlderNewArchive) {
    TempDir dir;
    write_file(dir.path() / "a.pak", build_pak(two_files()));
    write_file(dir.path() / "a.pak.new", to_bytes("an earlier good one"));
    // Both runs share one folder, so the second also depends on the first having left the older
    // a.pak.new alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"u", "a.pak"}, {"u", "--present", "a.pak"}}) {
        const auto result = run_tool(args, dir.path());
        // Just the end is compared, since u without --present also prints lines for each missing
        // file before this one.
        EXPECT_TRUE(result.output.ends_with("Error: nothing to pack a.pak.new\n")) << result.output;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(read_file(dir.path() / "a.pak.new"), to_bytes("an earlier good one"));
    }
    for (const auto& item : fs::directory_iterator(dir.path()))
        EXPECT_NE(item.path().extension(), ".part");
}

// Where the tree lacks most of the selected entries' files (a partial extraction), or all of
// them (u run in another folder), the per-entry lines stay and one note after the summary says
// how to pack just the files there, or where u looked.
TEST(Folders, MostFilesMissingIsSaidOnceAfterTheSummary) {
    // Four entries let the cases sit on both sides of "most": 3 of 4 missing brings the note, 2 of
    // 4 doesn't.
    const PakPlan plan = plain_plan(
        {{"\\a.txt", "alpha"}, {"\\b.txt", "beta"}, {"\\c.txt", "gamma"}, {"\\d.txt", "delta"}});
    struct Case {
        std::vector<std::string> present;  // the files in the tree
        std::vector<std::string> args;
        std::string note;  // after "  note: a.pak: "; FOLDER stands for the tree's absolute path
    };
    const std::string none =
        ", the folder u looked in, where x with these switches would have "
        "written them: run u in the folder that x extracted into, or name "
        "that folder: ";
    // The counts cover the selected entries, not the archive: naming a.txt, b.txt and c.txt with
    // only a.txt there gives 2 of 3, and \d.txt is left out. The suggested command repeats the
    // switches and names of the run, with -o spelled --output. An empty note means that nothing
    // may follow the summary.
    const Case cases[] = {
        {{"a.txt"},
         {"u", "a.pak"},
         "the files of 3 of the 4 entries are missing; to pack just the files there, name their "
         "entries, or run: mirevolt u --present a.pak"},
        {{"a.txt"},
         {"u", "-o", "out.pak", "a.pak", "a.txt", "b.txt", "c.txt"},
         "the files of 2 of the 3 entries are missing; to pack just the files there, name their "
         "entries, or run: mirevolt u --present --output out.pak a.pak a.txt b.txt c.txt"},
        {{"a.txt", "b.txt"}, {"u", "a.pak"}, ""},
        {{"a.txt"}, {"u", "--present", "a.pak"}, ""},
        {{},
         {"u", "a.pak"},
         "none of the 4 entries' files is in FOLDER" + none + "mirevolt u --dir FOLDER a.pak"},
        {{},
         {"u", "--present", "a.pak"},
         "none of the 4 entries' files is in FOLDER" + none +
             "mirevolt u --present --dir FOLDER a.pak"},
        {{},
         {"u", "--dir", "tree", "a.pak", "b.txt"},
         "the entry's file is not in FOLDER" + none + "mirevolt u --dir FOLDER a.pak b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " with " + std::to_string(c.present.size()));
        TempDir dir;
        write_file(dir.path() / "a.pak", build_pak(plan));
        fs::create_directory(dir.path() / "tree");
        for (const std::string& name : c.present)
            write_file(dir.path() / name, to_bytes(name == "a.txt" ? "alpha" : "beta"));
        const auto result = run_tool(c.args, dir.path());
        const bool inTree = c.args[1] == "--dir";
        std::string note = c.note;
        if (const auto at = note.find("FOLDER"); at != std::string::npos)
            note.replace(at, 6, path_as_tool_writes(inTree ? dir.path() / "tree" : dir.path()));
        const std::string summary = line_of(result.errors, "summary:");
        ASSERT_FALSE(summary.empty()) << result.errors;
        // Everything behind the summary line is taken, so the comparison below also fails on a
        // second note or on stray text after it.
        const std::string after =
            result.errors.substr(result.errors.find(summary) + summary.size());
        EXPECT_EQ(after, note.empty() ? "\n" : "\n  note: a.pak: " + note + "\n");
    }
}

TEST(Folders, OutputNamesTheNewArchiveButNeverTheSource) {
    TempDir dir;
    const Bytes source = build_pak(two_files());
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    // This folder also serves the spelling out/../a.pak below, which on POSIX resolves only if
    // "out" exists.
    fs::create_directory(dir.path() / "out");
    const auto written = run_tool({"u", "-o", "out/b.pak", "a.pak"}, dir.path());
    EXPECT_EQ(written.exitCode, 0);
    // The tree is just as x wrote it, so u must rebuild the source byte for byte, the compressed
    // entry included.
    EXPECT_EQ(read_file(dir.path() / "out" / "b.pak"), source);
    EXPECT_FALSE(fs::exists(dir.path() / "a.pak.new"));

    // Three spellings of one file, so comparing the --output text with the archive's name wouldn't
    // be enough. The error line repeats the spelling that was given.
    for (const char* same : {"a.pak", "./a.pak", "out/../a.pak"}) {
        const auto refused = run_tool({"u", std::string("--output=") + same, "a.pak"}, dir.path());
        EXPECT_EQ(refused.output, std::string("Error: can't create file ") + same + "\n");
        EXPECT_NE(refused.errors.find("it is the archive being updated"), std::string::npos);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(read_file(dir.path() / "a.pak"), source);
    }
}

// The archive and the new archive are known by identity, whatever name reaches them (here a
// hard link): never added, never matched by a wildcard, never a file that belongs to no entry,
// never written over.
TEST(Folders, TheRunsOwnArchivesAreNeverItsFiles) {
    TempDir dir;
    const Bytes source = build_pak(plain_plan({{"\\a.txt", "alpha"}, {"\\data\\b.txt", "beta"}}));
    write_file(dir.path() / "a.pak", source);
    ASSERT_EQ(run_tool({"x", "a.pak"}, dir.path()).exitCode, 0);
    fs::create_hard_link(dir.path() / "a.pak", dir.path() / "twin.pak");
    // The file exists before the runs so that *.pak could match it. All three .pak files are then
    // the run's own, and the wildcard must find nothing.
    write_file(dir.path() / "out.pak", to_bytes("an earlier new archive"));
    write_file(dir.path() / "stray.bin", to_bytes("no entry's"));
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string reason;  // on standard error
        int exitCode;
    };
    // The cases share one folder and run in this order. The first three are refused; the last one
    // packs and replaces out.pak, which is checked after the loop.
    const Case cases[] = {
        {{"a", "a.pak", "twin.pak"},
         "Error: unsupported file .\\twin.pak\n",
         "it is the archive being updated",
         1},
        {{"a", "-o", "out.pak", "a.pak", "*.pak"},
         "Error: can't open file *.pak\n",
         "no file below the folder matches it",
         1},
        {{"u", "-o", "twin.pak", "a.pak"},
         "Error: can't create file twin.pak\n",
         "it is the archive being updated, which is never written over",
         1},
        {{"u", "-o", "out.pak", "a.pak"},
         "050%: packing .\\a.txt\n100%: packing .\\data\\b.txt\n",
         "files that belong to no entry, not packed (1): .\\stray.bin\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto result = run_tool(c.args, dir.path());
        EXPECT_EQ(result.output, c.output);
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(read_file(dir.path() / "a.pak"), source);
    }
    // The tree was unchanged, so the new archive equals the source, and the earlier content of
    // out.pak is gone.
    EXPECT_EQ(read_file(dir.path() / "out.pak"), source);
}

// An entry kept silently whose stored bytes pass the end of the archive is stored empty with an
// error line, and the summary counts that error.
TEST(Folders, AKeptEntryPastTheEndIsCountedAsAnError) {
    TempDir dir;
    PakPlan plan = plain_plan({{"\\a.txt", "alpha"}, {"\\b.txt", "beta"}});
    // The offset lies far beyond this small archive, so the bytes of \a.txt can't be read. It has
    // no file on disk either, so --present would otherwise keep it from the source.
    plan.entries[0].offset = 100'000;
    write_file(dir.path() / "a.pak", build_pak(plan));
    write_file(dir.path() / "b.txt", to_bytes("new beta"));
    const auto result = run_tool({"u", "--present", "a.pak"}, dir.path());
    EXPECT_EQ(result.output, "Error: damaged entry \\a.txt\n100%: packing .\\b.txt\n");
    // The damaged entry moves from "kept" to "error", so the numbers still add up to the entries:
    // 1 + 0 + 1 = 2.
    EXPECT_NE(result.errors.find("summary: 2 entries: 1 packed from changed files, 0 kept "
                                 "unchanged, 1 error;"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(result.exitCode, 1);
}

TEST(Folders, TestEndsWithASummary) {
    TempDir dir;
    PakPlan plan = two_files();
    // 20 bytes leave the 8-byte head of the envelope and 12 bytes of its member, too few to
    // decode. a.txt is intact, hence 1 tested and 1 error.
    plan.entries[1].stored.resize(20);  // cut short
    write_file(dir.path() / "a.pak", build_pak(plan));
    const auto result = run_tool({"t", "a.pak"}, dir.path());
    EXPECT_EQ(line_of(result.errors, "summary:"), "summary: 2 entries: 1 tested, 1 error");
}

}  // namespace
}  // namespace mirevolt::test
