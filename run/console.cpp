/*
 * Words what a run did or what went wrong, and sends the lines to standard output, standard error
 * or a capturing function. The printing functions build their text and hand it to emit, which
 * alone picks the destination; wait_for_enter goes past it and writes its prompt directly. The
 * functions that word a fault or a note print nothing: they return text, empty when there is
 * nothing to report, which suits print_error, as it drops an empty reason. The Console passed
 * along holds the state the calls share: the two streams, the capture and the count of error
 * lines.
 */
#include "run/console.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/folders.hpp"
#include "platform/platform.hpp"

namespace mirevolt {

// The words must read on into a name, since print_error puts a space and the subject after them:
// "no backup of" is whole only with its subject. The switch has no default, so a compiler that
// checks switches over enums can point out a kind added without words; the return after it covers
// a value outside the enumerators.
const char* error_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::cantOpen:
            return "can't open file";
        case ErrorKind::cantCreate:
            return "can't create file";
        case ErrorKind::cantWrite:
            return "can't write file";
        case ErrorKind::damagedArchive:
            return "damaged archive";
        case ErrorKind::damagedEntry:
            return "damaged entry";
        case ErrorKind::unsupportedFile:
            return "unsupported file";
        case ErrorKind::archiveTooLarge:
            return "archive too large";
        case ErrorKind::outOfMemory:
            return "out of memory";
        case ErrorKind::noEntryMatches:
            return "no entry matches";
        case ErrorKind::nothingToPack:
            return "nothing to pack";
        case ErrorKind::changedSinceApply:
            return "archive changed since apply";
        case ErrorKind::noBackup:
            return "no backup of";
        case ErrorKind::archiveInUse:
            return "archive in use";
        case ErrorKind::damagedRecord:
            return "damaged record";
        case ErrorKind::backupUnverified:
            return "backup doesn't verify";
        case ErrorKind::damagedManifest:
            return "damaged manifest";
        case ErrorKind::modNotApplied:
            return "mod not applied";
        case ErrorKind::unexpected:
            return "unexpected failure";
    }
    return "failed";
}

namespace {

// Gives the word between percentage and name in a progress line, such as "packing" in "050%:
// packing a.txt".
const char* verb_text(Verb verb) {
    switch (verb) {
        case Verb::unpacking:
            return "unpacking";
        case Verb::packing:
            return "packing";
        case Verb::testing:
            return "testing";
        case Verb::adding:
            return "adding";
        case Verb::deleting:
            return "deleting";
    }
    return "handling";
}

// Standard output is flushed before standard error is written, so that a log of both keeps the
// order. Lines may be captured instead (the page of view shows them).
void emit(Console& console, ConsoleStream stream, std::string_view text,
          LineKind kind = LineKind::other, std::uint32_t percent = 0) {
    // A capture replaces the streams altogether, so nothing is written or flushed. The text is a
    // view of a string that the caller may destroy as soon as emit returns: a capture that keeps
    // lines must copy them.
    if (console.capture) {
        // Callers that write to standard error pass no kind, so the stream settles it here;
        // otherwise their lines would reach the capture as LineKind::other.
        if (stream == ConsoleStream::err) kind = LineKind::people;
        console.capture({stream, kind, percent, text});
        return;
    }
    if (stream == ConsoleStream::err) std::fflush(console.out);
    std::FILE* file = stream == ConsoleStream::out ? console.out : console.err;
    // A console window shows names as the user sees them; a pipe or file takes the bytes.
    if (!write_to_console(file, text)) std::fwrite(text.data(), 1, text.size(), file);
    // The line is pushed out at once, so that a later line on standard output can't overtake it in
    // a shared log.
    if (stream == ConsoleStream::err) std::fflush(file);
}

// Names and paths are byte strings and may hold any byte but NUL; control bytes are escaped.
void print_for_people(Console& console, const char* label, std::string_view where,
                      std::string_view text) {
    // An empty where is left out together with its colon, so a line reads either "  reason: WHERE:
    // TEXT" or "  changed: TEXT". Where and text are escaped, but the label is not: it must be
    // plain text from the code.
    std::string line = std::string("  ") + label + ": ";
    if (!where.empty()) line += printable_name(where) + ": ";
    line += printable_name(text);
    line += '\n';
    emit(console, ConsoleStream::err, line);
}

}  // namespace

// The hint is added only for an error that is_file_in_use recognises; for any other the system's
// words stand alone.
std::string replace_reason(const SystemError& error) {
    std::string reason = system_error_text(error);
    if (is_file_in_use(error))
        reason += ": another program, such as the game, may have it open; close it and try again";
    return reason;
}

// The phrase in elsewhere lands between "the folder can't be written; " and ", or run as", so it
// must read on from the one into the other and bring no full stop or line break.
std::string create_reason(const SystemError& error, std::string_view elsewhere) {
    std::string reason = system_error_text(error);
    if (!is_write_refused(error)) return reason;
    reason += ": the folder can't be written; ";
    reason += elsewhere;
    reason += host_path_rules() == PathRules::windows ? ", or run as administrator"
                                                      : ", or run as a user who may write there";
    return reason;
}

// Returns the path unchanged when no byte needs quoting, else puts the whole path in quotes. Under
// POSIX rules it's becomes 'it'\''s': the quote in the name closes the string, follows escaped,
// and a new string opens for the rest. Under Windows rules only the surrounding double quotes are
// added.
std::string shell_quoted(std::string_view path, PathRules rules) {
    const bool windows = rules == PathRules::windows;
    // What each shell reads as itself outside quotes; cmd also splits on its own delimiters.
    const std::string_view plain = windows ? "\\/:.-_" : "/.-_+:,@%=";
    // An empty path is quoted too, or the argument would vanish from the command. Bytes from 0x80
    // up count as plain, so accented letters in UTF-8 alone bring no quotes.
    const bool needed =
        path.empty() || std::any_of(path.begin(), path.end(), [&](char c) {
            // std::isalnum is undefined for negative values other than EOF, and char may be
            // signed, so the byte is converted first.
            const auto byte = static_cast<unsigned char>(c);
            return !(std::isalnum(byte) || byte >= 0x80 || plain.find(c) != std::string_view::npos);
        });
    if (!needed) return std::string(path);
    // A Windows path holds no '"'; a POSIX one ends its quotes around a quote of its own.
    const char quote = windows ? '"' : '\'';
    std::string quoted(1, quote);
    for (const char c : path) {
        if (c == '\'' && !windows)
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back(quote);
    return quoted;
}

// The result is for reading, not for turning back into a name: a backslash passes unchanged, so a
// name that holds the four characters \x09 prints the same as one that holds a tab.
std::string printable_name(std::string_view name) {
    std::string printable;
    // This is enough for a name without control bytes; each escaped byte takes four characters,
    // and the string then grows by itself.
    printable.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            printable.push_back(c);
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        printable += "\\x";
        // The shift picks the upper hex digit and the mask the lower: 0x1B gives "1" and then "B".
        printable.push_back(kHex[byte >> 4]);
        printable.push_back(kHex[byte & 0xF]);
    }
    return printable;
}

// The text goes out unescaped and in one piece, so it must bring its own line breaks, the last one
// included. A capture gets it as a single call even when it holds many lines.
void print_usage(Console& console, std::string_view text) {
    emit(console, ConsoleStream::out, text);
}

// This doesn't go through print_error, so console.errors stays as it was and a capture sees
// LineKind::other.
void print_unknown_option(Console& console) {
    emit(console, ConsoleStream::out, "unknown option!\n");
}

// The count must not be 0, as it is the divisor. The index counts from 0, so of 3 entries the
// first gives 1 * 100 / 3 = 33 and the last 3 * 100 / 3 = 100.
std::uint32_t progress_percent(std::uint32_t index, std::uint32_t count) {
    // Computed in 64 bits so that counts above 42,949,672 don't wrap.
    return static_cast<std::uint32_t>((std::uint64_t{index} + 1) * 100 / count);
}

void print_progress(Console& console, Verb verb, std::uint32_t index, std::uint32_t count,
                    std::string_view path) {
    // Even the largest 32-bit number takes 10 digits, which with "%: " and the closing NUL makes
    // 14 bytes, so the head is never cut.
    char head[32];
    const std::uint32_t percent = progress_percent(index, count);
    // The number is padded to three digits so that the words after it line up: 7 gives "007%: ".
    std::snprintf(head, sizeof head, "%03u%%: ", percent);
    std::string line = head;
    line += verb_text(verb);
    line += ' ';
    line += printable_name(path);
    line += '\n';
    // The percentage is passed as a number besides being in the text, so a capture needn't parse
    // the line.
    emit(console, ConsoleStream::out, line, LineKind::progress, percent);
}

// The line break is added after escaping: one inside the text comes out as \x0A, so a call yields
// exactly one line.
void print_line(Console& console, std::string_view text) {
    std::string line = printable_name(text);
    line += '\n';
    emit(console, ConsoleStream::out, line);
}

// The other overloads end up here, so console.errors rises by one for each error line, whether or
// not a reason follows. The line itself goes to standard output; only the reason belongs to
// standard error.
void print_error(Console& console, ErrorKind kind, std::string_view subject) {
    std::string line = std::string("Error: ") + error_text(kind) + " ";
    line += printable_name(subject);
    line += '\n';
    emit(console, ConsoleStream::out, line, LineKind::error);
    ++console.errors;
}

// The error line has to be printed first: writing the reason flushes standard output, which puts
// the two in order in a shared log.
void print_error(Console& console, ErrorKind kind, std::string_view subject, std::string_view where,
                 std::string_view reason) {
    print_error(console, kind, subject);
    if (!reason.empty()) print_reason(console, where, reason);
}

// The number of arguments picks the overload: with four the last is the reason and the subject
// also serves as where; with five, where is given apart.
void print_error(Console& console, ErrorKind kind, std::string_view subject,
                 std::string_view reason) {
    print_error(console, kind, subject, subject, reason);
}

void print_reason(Console& console, std::string_view where, std::string_view reason) {
    print_for_people(console, "reason", where, reason);
}

void print_note(Console& console, std::string_view where, std::string_view note) {
    print_for_people(console, "note", where, note);
}

// The notes are string literals, so the returned view stays valid after the call.
// PictureAlpha::kept leaves the switch and gives an empty view.
std::string_view picture_alpha_note(PictureAlpha alpha) {
    switch (alpha) {
        case PictureAlpha::kept:
            break;
        case PictureAlpha::transparencyAdded:
            return "the picture's pixels with alpha below 128 are transparent in the texture, "
                   "which had no transparent pixel: the game may not draw it with transparency";
        case PictureAlpha::dropped:
            return "a 24-bit texture holds no alpha: the picture's transparent and translucent "
                   "pixels are packed opaque";
    }
    return {};
}

namespace {

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// In the TGA format types 9 and 11 are the run-length forms of 1 and 3, so each pair shares its
// words. A type without words of its own is shown by its number.
std::string tga_kind_text(std::uint8_t type) {
    switch (type) {
        case 0:
            return "TGA without image data";
        case 1:
        case 9:
            return "colour-mapped TGA";
        case 3:
        case 11:
            return "greyscale TGA";
        default:
            return "TGA of image type " + std::to_string(type);
    }
}

// The magic is tested first: the FourCC is consulted only when the magic is neither of the two
// uncompressed kinds.
std::string texture_kind_text(const TextureHeader& texture) {
    if (texture.magic == kMagicBgr) return "24-bit";
    if (texture.magic == kMagicAbgr) return "32-bit";
    return fourcc_text(texture.fourCC);
}

// Words one side of a texture change, for example "24-bit 64x64 (12288 bytes of pixel data)",
// where 64 * 64 pixels take 3 bytes each.
std::string texture_text(const TextureHeader& texture) {
    return texture_kind_text(texture) + " " + size_text(texture.width, texture.height) + " (" +
           std::to_string(texture.dataSize) + " bytes of pixel data)";
}

}  // namespace

// The kind decides which other fields of the fault count. Size and bits are worded up front
// because several kinds share them; the others ignore them, whatever those fields hold.
std::string texture_file_fault_text(const TextureFileFault& fault) {
    using enum TextureFileFault::Kind;
    const std::string size = size_text(fault.width, fault.height);
    const std::string bits = std::to_string(fault.bitsPerPixel);
    switch (fault.kind) {
        case none:
            break;
        case ddsShorterThanHeader:
            return "DDS shorter than its 128-byte header";
        case ddsWithoutFourCC:
            return "DDS without a FourCC: save it block-compressed (DXT1 or DXT5)";
        case ddsWithDx10Header:
            return "DDS with a DX10 header: save it without one, block-compressed (DXT1 or DXT5)";
        case ddsPixelDataTooLarge:
            return "DDS pixel data of 4 GiB or more";
        case ddsPixelDataShort:
            return "DDS pixel data shorter than the top level (" + std::to_string(fault.bytes) +
                   " bytes for " + size + " " + fourcc_text(fault.fourCC) + ")";
        case tgaShorterThanHeader:
            return "TGA shorter than its 18-byte header";
        case tgaNotTrueColour:
            return tga_kind_text(fault.tgaType) +
                   "; true-colour TGA of 24 or 32 bits per pixel is packed";
        case tgaBitsPerPixel:
            return "TGA with " + bits + " bits per pixel; 24 or 32 are packed";
        case tgaHeadPastEnd:
            return "TGA cut short: its image ID and colour map run past the end of the file";
        case tgaTooLarge:
            return "TGA of " + size + " pixels at " + bits + " bits is 4 GiB or more";
        case tgaPixelDataShort:
            return "TGA pixel data shorter than its " + size + " pixels need (" +
                   std::to_string(fault.bytes) + " bytes at " + bits + " bits per pixel)";
        case tgaRunLengthMismatch:
            return "TGA run-length data ends before its " + size + " pixels, or runs past them";
        case neitherDdsNorTga:
            return "neither a DDS file (it does not begin with \"DDS \") nor a TGA image of 24 "
                   "or 32 bits per pixel";
    }
    return {};
}

// The order of the arguments matters: the new payload comes first and the head of the replaced one
// second, or the note would tell the change backwards.
std::string texture_change_note(ByteView payload, ByteView oldHead) {
    const auto change = texture_change(payload, oldHead);
    if (!change) return {};
    return "the texture changes from " + texture_text(change->before) + " to " +
           texture_text(change->now) + ": allowed, but often a mistake";
}

// The words are a reason to follow a file's name. The last kind differs from the others in that it
// concerns the entry to be packed, not the PNG file.
std::string png_fault_text(const PngFault& fault) {
    switch (fault.kind) {
        case PngFault::Kind::none:
            break;
        case PngFault::Kind::noSignature:
            return "not a PNG file (no PNG signature)";
        case PngFault::Kind::outOfMemory:
            return "out of memory";
        case PngFault::Kind::unreadable:
            return "PNG unreadable: " + png_library_error_text(fault.libraryError);
        case PngFault::Kind::tooLarge:
            return "PNG of " + size_text(fault.width, fault.height) +
                   " pixels is too large (at most " + std::to_string(fault.maxPixels) + " pixels)";
        case PngFault::Kind::cutShort:
            return "PNG cut short: its " + size_text(fault.width, fault.height) +
                   " pixels can't be in so few bytes";
        case PngFault::Kind::noTexture:
            return "the entry holds no texture that is packed from a PNG file";
    }
    return {};
}

std::string png_refusal_text(const PngRefusal& refusal) {
    const TextureHeader& texture = refusal.texture;
    switch (refusal.kind) {
        case PngRefusal::Kind::none:
            break;
        case PngRefusal::Kind::undecodedFourCC:
            return "written as DDS: " + fourcc_text(texture.fourCC) +
                   " blocks are not decoded (DXT1, DXT3 and DXT5 are)";
        case PngRefusal::Kind::shortPixelData:
            // The fallback format follows from the texture's magic: kMagicS3tc is written as DDS,
            // any other as TGA.
            return std::string("written as ") + (texture.magic == kMagicS3tc ? "DDS" : "TGA") +
                   ": its pixel data is shorter than its top level of " +
                   size_text(texture.width, texture.height) + " pixels";
    }
    return {};
}

// Several texts begin with "it is" or "its", so they need a name before them, as print_reason
// gives with where: "a.txt: it is encrypted".
std::string zip_fault_text(const ZipFault& fault) {
    switch (fault.kind) {
        case ZipFault::Kind::none:
            break;
        case ZipFault::Kind::library:
            return zip_library_error_text(fault.libraryError, fault.systemError);
        case ZipFault::Kind::severalDisks:
            return "a zip split over several disks";
        case ZipFault::Kind::encrypted:
            return "it is encrypted";
        case ZipFault::Kind::compressionMethod:
            return "its compression method is neither stored nor deflated";
        case ZipFault::Kind::link:
            return "it is a link: nothing is read through links";
        case ZipFault::Kind::shorterThanDeclared:
            return "it is shorter than its declared size";
        case ZipFault::Kind::longerThanDeclared:
            return "it is longer than its declared size";
    }
    return {};
}

std::string missing_files_note(const MissingFiles& files) {
    // This test has to come first: with no entry selected both counts are 0, and the next test
    // would report a tree without files.
    if (files.missing == 0) return {};
    if (files.missing == files.selected) {
        // One entry gets a wording of its own: 1 gives "the entry's file is not in ", 5 gives
        // "none of the 5 entries' files is in ".
        const std::string none =
            files.selected == 1
                ? "the entry's file is not in "
                : "none of the " + std::to_string(files.selected) + " entries' files is in ";
        return none + files.folder +
               ", the folder u looked in, where x with these switches would have written "
               "them: run u in the folder that x extracted into, or name that folder: " +
               files.dirCommand;
    }
    // More than half must be missing: of 10 entries, 5 missing give 10 <= 10 and no note, while 6
    // give 12 > 10 and a note. With --present, gaps were asked for, so only a tree that lacks all
    // the files is worth a note, and that case has returned above.
    if (files.present || files.missing * 2 <= files.selected) return {};
    return "the files of " + std::to_string(files.missing) + " of the " +
           std::to_string(files.selected) +
           " entries are missing; to pack just the files there, name their entries, or run: " +
           files.presentCommand;
}

// Unlike in print_line the text is not escaped, so a caller that puts names into it has to pass
// them through printable_name first.
void print_summary(Console& console, std::string_view text) {
    std::string line = "summary: ";
    line.append(text);
    line += '\n';
    emit(console, ConsoleStream::err, line);
}

// The name goes in as the text, with an empty where, so it is escaped and stands right after the
// label.
void print_changed(Console& console, std::string_view name) {
    print_for_people(console, "changed", {}, name);
}

void wait_for_enter(Console& console) {
    // The prompt is written straight to the stream, so a capture doesn't see it. It has no line
    // break, so it needs the flush to show before the wait begins.
    std::fputs("Press Enter to close this window.", console.err);
    std::fflush(console.err);
    // An int is needed to tell EOF from a byte. The test for EOF ends the wait when standard input
    // is closed, where the loop would otherwise never stop; characters typed before Enter are read
    // and dropped.
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

}  // namespace mirevolt
