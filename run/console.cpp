#include "run/console.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/folders.hpp"
#include "platform/platform.hpp"

namespace mirevolt {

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
    if (console.capture) {
        if (stream == ConsoleStream::err) kind = LineKind::people;
        console.capture({stream, kind, percent, text});
        return;
    }
    if (stream == ConsoleStream::err) std::fflush(console.out);
    std::FILE* file = stream == ConsoleStream::out ? console.out : console.err;
    // A console window shows names as the user sees them; a pipe or file takes the bytes.
    if (!write_to_console(file, text)) std::fwrite(text.data(), 1, text.size(), file);
    if (stream == ConsoleStream::err) std::fflush(file);
}

// Names and paths are byte strings and may hold any byte but NUL; control bytes are escaped.
void print_for_people(Console& console, const char* label, std::string_view where,
                      std::string_view text) {
    std::string line = std::string("  ") + label + ": ";
    if (!where.empty()) line += printable_name(where) + ": ";
    line += printable_name(text);
    line += '\n';
    emit(console, ConsoleStream::err, line);
}

}  // namespace

std::string replace_reason(const SystemError& error) {
    std::string reason = system_error_text(error);
    if (is_file_in_use(error))
        reason += ": another program, such as the game, may have it open; close it and try again";
    return reason;
}

std::string create_reason(const SystemError& error, std::string_view elsewhere) {
    std::string reason = system_error_text(error);
    if (!is_write_refused(error)) return reason;
    reason += ": the folder can't be written; ";
    reason += elsewhere;
    reason += host_path_rules() == PathRules::windows ? ", or run as administrator"
                                                      : ", or run as a user who may write there";
    return reason;
}

std::string shell_quoted(std::string_view path, PathRules rules) {
    const bool windows = rules == PathRules::windows;
    // What each shell reads as itself outside quotes; cmd also splits on its own delimiters.
    const std::string_view plain = windows ? "\\/:.-_" : "/.-_+:,@%=";
    const bool needed =
        path.empty() || std::any_of(path.begin(), path.end(), [&](char c) {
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

std::string printable_name(std::string_view name) {
    std::string printable;
    printable.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            printable.push_back(c);
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        printable += "\\x";
        printable.push_back(kHex[byte >> 4]);
        printable.push_back(kHex[byte & 0xF]);
    }
    return printable;
}

void print_usage(Console& console, std::string_view text) {
    emit(console, ConsoleStream::out, text);
}

void print_unknown_option(Console& console) {
    emit(console, ConsoleStream::out, "unknown option!\n");
}

std::uint32_t progress_percent(std::uint32_t index, std::uint32_t count) {
    // Computed in 64 bits so that counts above 42,949,672 don't wrap.
    return static_cast<std::uint32_t>((std::uint64_t{index} + 1) * 100 / count);
}

void print_progress(Console& console, Verb verb, std::uint32_t index, std::uint32_t count,
                    std::string_view path) {
    char head[32];
    const std::uint32_t percent = progress_percent(index, count);
    std::snprintf(head, sizeof head, "%03u%%: ", percent);
    std::string line = head;
    line += verb_text(verb);
    line += ' ';
    line += printable_name(path);
    line += '\n';
    emit(console, ConsoleStream::out, line, LineKind::progress, percent);
}

void print_line(Console& console, std::string_view text) {
    std::string line = printable_name(text);
    line += '\n';
    emit(console, ConsoleStream::out, line);
}

void print_error(Console& console, ErrorKind kind, std::string_view subject) {
    std::string line = std::string("Error: ") + error_text(kind) + " ";
    line += printable_name(subject);
    line += '\n';
    emit(console, ConsoleStream::out, line, LineKind::error);
    ++console.errors;
}

void print_error(Console& console, ErrorKind kind, std::string_view subject, std::string_view where,
                 std::string_view reason) {
    print_error(console, kind, subject);
    if (!reason.empty()) print_reason(console, where, reason);
}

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

std::string missing_files_note(const MissingFiles& files) {
    if (files.missing == 0) return {};
    if (files.missing == files.selected) {
        const std::string none =
            files.selected == 1
                ? "the entry's file is not in "
                : "none of the " + std::to_string(files.selected) + " entries' files is in ";
        return none + files.folder +
               ", the folder u looked in, where x with these switches would have written "
               "them: run u in the folder that x extracted into, or name that folder: " +
               files.dirCommand;
    }
    if (files.present || files.missing * 2 <= files.selected) return {};
    return "the files of " + std::to_string(files.missing) + " of the " +
           std::to_string(files.selected) +
           " entries are missing; to pack just the files there, name their entries, or run: " +
           files.presentCommand;
}

void print_summary(Console& console, std::string_view text) {
    std::string line = "summary: ";
    line.append(text);
    line += '\n';
    emit(console, ConsoleStream::err, line);
}

void print_changed(Console& console, std::string_view name) {
    print_for_people(console, "changed", {}, name);
}

void wait_for_enter(Console& console) {
    std::fputs("Press Enter to close this window.", console.err);
    std::fflush(console.err);
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

}  // namespace mirevolt
