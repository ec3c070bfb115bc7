#include "rebuild/zip_mod.hpp"

#include <algorithm>
#include <unordered_map>

#include "archive/pak_directory.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_files.hpp"
#include "names/entry_paths.hpp"
#include "run/run_limits.hpp"

namespace mirevolt {
namespace {

constexpr std::uint64_t kBudgetMiB = kModMemoryBudget >> 20;

// A member's name as a path below the mod's root, as files_below gives one: "\a\b.txt".
std::string held_name(const std::string& member) {
    std::string name = "\\" + member;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// The zip's bytes, unless the file is larger than a mod may hold; nothing after an error line.
std::optional<Bytes> read_zip_file(const std::string& path, Console& console) {
    SystemError error;
    auto input = open_input(native_path(path), &error);
    if (!input) {
        print_error(console, ErrorKind::cantOpen, path, system_error_text(error));
        return std::nullopt;
    }
    if (input->size > kModMemoryBudget) {
        print_error(console, ErrorKind::unsupportedFile, path,
                    "the zip file passes " + std::to_string(kBudgetMiB) +
                        " MiB, more than a mod may hold in memory");
        return std::nullopt;
    }
    Bytes bytes;
    if (read_whole_file(*input, bytes, &error) != ReadResult::ok) {
        print_error(console, ErrorKind::cantOpen, path, system_error_text(error));
        return std::nullopt;
    }
    return bytes;
}

// The members as held files; why not when two of them are one file below the root on either
// system (Windows' rules join every pair that POSIX rules join), so that a mod means the same
// everywhere.
std::string hold_members(std::vector<ZipFileBytes>& members, HeldFiles& held) {
    std::vector<std::string> memberNames;
    std::unordered_map<std::string, std::size_t> anySystem;
    for (ZipFileBytes& member : members) {
        std::string name = held_name(member.name);
        const auto [slot, fresh] =
            anySystem.emplace(path_key("." + name, PathRules::windows), memberNames.size());
        if (!fresh)
            return member.name + ": it is the same file as the member " + memberNames[slot->second];
        held.byKey.emplace(path_key("." + name, host_path_rules()), held.names.size());
        memberNames.push_back(std::move(member.name));
        held.names.push_back(std::move(name));
        held.bytes.push_back(std::move(member.bytes));
    }
    return {};
}

}  // namespace

bool is_zip_mod(const std::string& path) {
    return ascii_lower(path).ends_with(".zip") &&
           path_kind(native_path(path)) != PathKind::directory;
}

std::string zip_member_refusal(const ZipMember& member, std::uint64_t& declaredSoFar) {
    const std::string& name = member.name;
    if (name.starts_with('/') || name.starts_with('\\') || (name.size() >= 2 && name[1] == ':'))
        return std::string("an absolute path or a drive: ") + kRefusedNameReason;
    const std::string entryName = held_name(name);
    if (entry_disk_path(entryName, PathRules::windows).refused ||
        entry_disk_path(entryName).refused)
        return kRefusedNameReason;
    if (member.size > kMaxArchiveSize)
        return "its declared size passes 4 GiB, more than an entry can hold";
    declaredSoFar += member.size;
    if (declaredSoFar > kModMemoryBudget)
        return "the zip's declared sizes pass " + std::to_string(kBudgetMiB) +
               " MiB, more than a mod may hold in memory";
    return {};
}

std::optional<FileTree> open_zip_mod(const SourceArchive& source, const std::string& path,
                                     Console& console) {
    const auto zip = read_zip_file(path, console);
    if (!zip) return std::nullopt;
    std::uint64_t declared = 0;
    ZipRead read = read_zip(
        *zip, [&](const ZipMember& member) { return zip_member_refusal(member, declared); });
    HeldFiles held;
    std::string failure = read.failure.empty() ? hold_members(read.files, held) : std::string();
    if (!read.failure.empty())
        failure = read.failedName.empty() ? read.failure : read.failedName + ": " + read.failure;
    if (!failure.empty()) {
        print_error(console, ErrorKind::unsupportedFile, path, failure);
        return std::nullopt;
    }
    return held_file_tree(source, path, std::move(held));
}

}  // namespace mirevolt
