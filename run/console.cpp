#include "run/console.hpp"

namespace mirevolt {
namespace {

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
        case ErrorKind::unexpected:
            return "unexpected failure";
    }
    return "failed";
}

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

// Names and paths are byte strings and may hold any byte but NUL; control bytes are escaped.
void print_name(std::FILE* stream, std::string_view name) {
    const std::string printable = printable_name(name);
    std::fwrite(printable.data(), 1, printable.size(), stream);
}

void print_for_people(Console& console, const char* label, std::string_view where,
                      std::string_view text) {
    std::fflush(console.out);
    std::fprintf(console.err, "  %s: ", label);
    if (!where.empty()) {
        print_name(console.err, where);
        std::fputs(": ", console.err);
    }
    print_name(console.err, text);
    std::fputc('\n', console.err);
    std::fflush(console.err);
}

}  // namespace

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
    std::fwrite(text.data(), 1, text.size(), console.out);
}

void print_unknown_option(Console& console) {
    std::fputs("unknown option!\n", console.out);
}

std::uint32_t progress_percent(std::uint32_t index, std::uint32_t count) {
    // Computed in 64 bits so that counts above 42,949,672 don't wrap.
    return static_cast<std::uint32_t>((std::uint64_t{index} + 1) * 100 / count);
}

void print_progress(Console& console, Verb verb, std::uint32_t index, std::uint32_t count,
                    std::string_view path) {
    std::fprintf(console.out, "%03u%%: %s ", progress_percent(index, count), verb_text(verb));
    print_name(console.out, path);
    std::fputc('\n', console.out);
}

void print_line(Console& console, std::string_view line) {
    print_name(console.out, line);
    std::fputc('\n', console.out);
}

void print_error(Console& console, ErrorKind kind, std::string_view subject) {
    std::fprintf(console.out, "Error: %s ", error_text(kind));
    print_name(console.out, subject);
    std::fputc('\n', console.out);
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

void print_summary(Console& console, std::string_view text) {
    std::fflush(console.out);
    std::fputs("summary: ", console.err);
    std::fwrite(text.data(), 1, text.size(), console.err);
    std::fputc('\n', console.err);
    std::fflush(console.err);
}

void print_changed(Console& console, std::string_view name) {
    print_for_people(console, "changed", {}, name);
}

}  // namespace mirevolt
