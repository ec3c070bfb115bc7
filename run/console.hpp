// Every line the tool prints goes through here: the tool's lines to standard output, in order,
// and the reasons and notes for people to standard error, each right after its line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "codec/texture_png.hpp"
#include "codec/zip_file.hpp"
#include "platform/platform.hpp"

namespace mirevolt {

enum class ConsoleStream { out, err };

// What a line is, for a front end that shows lines without reading them: a progress line (with
// its percentage), an error line, a line for people on standard error, or any other line.
enum class LineKind { progress, error, people, other };

struct CapturedLine {
    ConsoleStream stream;
    LineKind kind;
    std::uint32_t percent;  // a progress line's percentage, 0 for any other
    std::string_view text;  // with its "\n"
};

struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Lines printed that begin with "Error:"; the process exits 1 when there was any.
    int errors = 0;
    // When set, each line (with its "\n") goes here instead of to `out` or `err`, in the same
    // order: the page of `view` shows the lines of the commands it runs.
    std::function<void(const CapturedLine& line)> capture;
};

enum class Verb { unpacking, packing, testing, adding, deleting };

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
    nothingToPack,    // "nothing to pack"
    // apply, restore: GAME.pak is neither the original nor an archive that apply wrote
    changedSinceApply,  // "archive changed since apply"
    noBackup,           // "no backup of": restore without the original kept by apply
    archiveInUse,       // "archive in use": another apply or restore holds its lock
    damagedRecord,      // "damaged record": GAME.orig.sha256 is no record this tool wrote
    backupUnverified,   // "backup doesn't verify": the backup changed, or it or its record is
                        // missing
    damagedManifest,    // "damaged manifest": a mod's manifest is none this tool wrote
    modNotApplied,      // "mod not applied": a file of the mods couldn't be packed (see above)
    unexpected,         // "unexpected failure"
};

// The words of an error line: "damaged entry", "can't open file", ...
const char* error_text(ErrorKind kind);

// The usage text, as the front end makes it.
void print_usage(Console& console, std::string_view text);
void print_unknown_option(Console& console);
// "%03d%%: unpacking %s\n" with the percentage that entry `index` of `count` completes.
void print_progress(Console& console, Verb verb, std::uint32_t index, std::uint32_t count,
                    std::string_view path);
void print_error(Console& console, ErrorKind kind, std::string_view subject);
// One line of the tool's own making, written as it is; "\n" is added.
void print_line(Console& console, std::string_view line);
// The error line, then "  reason: WHERE: REASON" on standard error when the reason is not
// empty. WHERE is the entry's disk path or the archive the reason belongs to, so that it can be
// read when standard output goes elsewhere.
void print_error(Console& console, ErrorKind kind, std::string_view subject, std::string_view where,
                 std::string_view reason);
// The same, for an error about a file named by the line itself (an archive, the new archive, a
// disk path): the reason names that subject.
void print_error(Console& console, ErrorKind kind, std::string_view subject,
                 std::string_view reason);
// "  reason: WHERE: TEXT\n" on standard error, e.g. "  reason: .\\a.txt: No space left on
// device", for the line just printed; without "WHERE: " when WHERE is empty (a reason about the
// command line). Standard output is flushed first, so that a log of both keeps the order.
void print_reason(Console& console, std::string_view where, std::string_view reason);
// "  note: WHERE: TEXT\n" on standard error in the same way, for a line that is no error.
void print_note(Console& console, std::string_view where, std::string_view note);
// The note on a texture packed from a picture whose alpha the texture can't hold as it is;
// empty for PictureAlpha::kept.
std::string_view picture_alpha_note(PictureAlpha alpha);

// What is wrong with a PNG file, or why it isn't packed into an entry, in words for people.
std::string png_fault_text(const PngFault& fault);
// Why a texture is written as DDS or TGA rather than as a PNG picture.
std::string png_refusal_text(const PngRefusal& refusal);

// Why a DDS or TGA file can't be packed, in words for people.
std::string texture_file_fault_text(const TextureFileFault& fault);
// A note for people when a packed texture `payload` differs in kind or size from the texture it
// replaces, whose payload begins with `oldHead` (texture_change); empty when they agree.
std::string texture_change_note(ByteView payload, ByteView oldHead);

// What went wrong with a zip or its member, in words for people.
std::string zip_fault_text(const ZipFault& fault);

// Why a file couldn't be replaced, written over or removed: the system's reason, and where
// another program may hold the file open (on Windows), what to do about it.
std::string replace_reason(const SystemError& error);

// Why a file couldn't be made: the system's reason, and where the folder can't be written
// (no permission, a read-only disk), that, with `elsewhere`, the run's way around it ("write
// the new archive elsewhere with --output FILE"), or running with the right to write there.
std::string create_reason(const SystemError& error, std::string_view elsewhere);

// A path in a command the tool suggests, quoted where the shell of the running system would
// split or read it otherwise: on Windows in double quotes (cmd), elsewhere in single quotes.
std::string shell_quoted(std::string_view path, PathRules rules = host_path_rules());

// A name or path as it is printed: control bytes (below 0x20, and 0x7F) as "\xNN" with two
// upper-case hex digits, so that a name can't forge lines or steer the terminal; every other
// byte as it is.
std::string printable_name(std::string_view name);

// The files u found missing among the selected entries', and where it looked for them.
struct MissingFiles {
    std::uint64_t selected = 0;
    std::uint64_t missing = 0;
    std::string folder;          // the tree's folder, as an absolute path
    bool present = false;        // --present: a missing file kept its entry silently
    std::string presentCommand;  // the run again with --present
    std::string dirCommand;      // the run again with --dir FOLDER
};
// The note after u's summary where the tree lacks most of the selected entries' files (a
// partial extraction): --present or naming the entries packs just the files there. Where none
// is there (u run in another folder than the tree's; also with --present), the folder u looked
// in and --dir. Empty otherwise.
std::string missing_files_note(const MissingFiles& files);

// "summary: TEXT\n" on standard error: what a run did, once at its end.
void print_summary(Console& console, std::string_view text);
// "  changed: NAME\n" on standard error for an entry packed from a changed file.
void print_changed(Console& console, std::string_view name);

// "Press Enter to close this window." on standard error, then waits until a line is read from
// standard input (or it ends): a window opened for this run alone would close at once.
void wait_for_enter(Console& console);

// The percentage shown for entry `index` of `count`: (index + 1) * 100 / count, truncated.
std::uint32_t progress_percent(std::uint32_t index, std::uint32_t count);

}  // namespace mirevolt
