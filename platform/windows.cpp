// The platform interface on Windows. Names are byte strings read as UTF-8 where they are UTF-8
// and in the ANSI code page elsewhere, and handed to the wide-character calls: a path the user
// gives in its absolute extended-length form ("\\?\"), so that no path fails for its length; a name
// below the working directory one component at a time, opened with NtCreateFile relative to a
// handle of its folder without following a reparse point, so that a folder swapped for a link or
// junction redirects nothing. Such a component is read as the system reads names: trailing dots and
// spaces dropped, letter case ignored.
#include <winsock2.h>
// After winsock2.h, which must come before it.
#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <shellapi.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/common.hpp"
#include "platform/folders.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"

namespace mirevolt {
namespace {

using platform_common::kLinkRefused;
using platform_common::kNotRegular;
using platform_common::set_error;

// The longest name of one component that Windows file systems take, in UTF-16 units.
constexpr std::size_t kNameMax = 255;

constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr ULONG kFileRenameInformation = 10;

// FILE_RENAME_INFORMATION of the native API.
struct RenameRequest {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

// The native calls, from ntdll.dll, which every Windows process has loaded.
struct NativeApi {
    NtCreateFileCall createFile = nullptr;
    NtSetInformationFileCall setInformationFile = nullptr;
    RtlNtStatusToDosErrorCall statusToError = nullptr;
};

template <typename Call>
Call ntdll_call(const char* name) {
    return reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

const NativeApi& native_api() {
    static const NativeApi api{ntdll_call<NtCreateFileCall>("NtCreateFile"),
                               ntdll_call<NtSetInformationFileCall>("NtSetInformationFile"),
                               ntdll_call<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError")};
    return api;
}

HANDLE handle_of(const NativeHandle& handle) {
    return reinterpret_cast<HANDLE>(handle.get());
}

NativeHandle own(HANDLE handle) {
    return NativeHandle(reinterpret_cast<std::intptr_t>(handle));
}

// The errors that C programs know by an errno value keep the C runtime's message, as they had
// when files were opened through it; others keep Windows' own.
SystemError windows_error(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {ENOENT};
        case ERROR_ACCESS_DENIED:
            return {EACCES};
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return {EEXIST};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return {ENOSPC};
        case ERROR_FILENAME_EXCED_RANGE:
            return {ENAMETOOLONG};
        case ERROR_DIRECTORY:
            return {ENOTDIR};
        default:
            return {static_cast<int>(code), true};
    }
}

// The errno made from a Windows error keeps the system's code for the decisions that need it.
SystemError system_error(DWORD code) {
    SystemError error = windows_error(code);
    error.systemCode = code;
    return error;
}

SystemError last_error() {
    return system_error(GetLastError());
}

SystemError status_error(NTSTATUS status) {
    if (status == kStatusFileIsADirectory) return {EISDIR};
    if (status == kStatusNotADirectory) return {ENOTDIR};
    if (status == kStatusObjectNameCollision) return {EEXIST};
    const auto& api = native_api();
    return system_error(api.statusToError ? api.statusToError(status) : ERROR_GEN_FAILURE);
}

// `bytes` in the code page `codePage` as UTF-16; with `strict`, nothing when any byte is not
// of that code page.
std::optional<std::wstring> decoded(std::string_view bytes, UINT codePage, bool strict) {
    if (bytes.empty()) return std::wstring();
    const int size = static_cast<int>(bytes.size());
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int length = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, text.data(), length);
    return text;
}

// How many bytes the UTF-8 sequence at the start of `bytes` takes; 0 when none begins there.
std::size_t utf8_sequence_length(std::string_view bytes) {
    for (std::size_t length = 1; length <= std::min<std::size_t>(4, bytes.size()); ++length)
        if (decoded(bytes.substr(0, length), CP_UTF8, true)) return length;
    return 0;
}

// A name or line as UTF-16: its UTF-8 sequences as UTF-8, and each run of other bytes in the
// ANSI code page, as the system's "A" calls read it. So a name the system gave in either form,
// or a path that joins both (a folder typed outside the ANSI code page, a name from an archive
// in it), reads as it was made.
std::wstring wide(std::string_view bytes) {
    if (auto whole = decoded(bytes, CP_UTF8, true)) return *whole;
    std::wstring text;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        const bool utf8 = utf8_sequence_length(bytes.substr(start)) != 0;
        while (end < bytes.size()) {
            const std::size_t length = utf8_sequence_length(bytes.substr(end));
            if ((length != 0) != utf8) break;
            end += std::max<std::size_t>(length, 1);
        }
        text += decoded(bytes.substr(start, end - start), utf8 ? CP_UTF8 : CP_ACP, false)
                    .value_or(std::wstring());
        start = end;
    }
    return text;
}

std::string encoded(std::wstring_view text, UINT codePage, BOOL* lossy) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const DWORD flags = lossy ? WC_NO_BEST_FIT_CHARS : 0;
    const int length =
        WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, lossy);
    if (length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), size, bytes.data(), length, nullptr, lossy);
    return bytes;
}

// A name the system gave, as the program holds names: in the ANSI code page when that holds it
// exactly and reads back as the same name (the bytes of earlier releases), else in UTF-8.
// Never a look-alike ("Lodz" for "\u0141\u00f3d\u017a"), which would name another file.
std::string narrow(std::wstring_view text) {
    BOOL lossy = FALSE;
    std::string ansi = encoded(text, CP_ACP, &lossy);
    if (!lossy && wide(ansi) == text) return ansi;
    return encoded(text, CP_UTF8, nullptr);
}

// A name of one component as Windows reads it: trailing dots and spaces are dropped.
std::wstring component_name(std::string_view name) {
    std::wstring text = wide(name);
    while (!text.empty() && (text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return text;
}

// The absolute extended-length form of a path the user gave: "\\?\C:\..." or "\\?\UNC\...".
std::wstring extended_path(const std::string& path) {
    const std::wstring given = wide(path);
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0) return given;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    full.resize(length);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

struct NativeOpen {
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS status = 0;
};

// NtCreateFile on `name` in the folder `root`.
NativeOpen open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                         ULONG disposition, ULONG options) {
    const auto& api = native_api();
    if (!api.createFile) return {INVALID_HANDLE_VALUE, static_cast<NTSTATUS>(0xC0000002)};
    if (name.empty() || name.size() > kNameMax)
        return {INVALID_HANDLE_VALUE, static_cast<NTSTATUS>(0xC0000033)};  // invalid name
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = api.createFile(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status < 0) return {INVALID_HANDLE_VALUE, status};
    return {handle, status};
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// A reparse point that stands for another name (a symbolic link, a junction) leads elsewhere;
// others, such as those of cloud storage, are ordinary files and folders.
bool is_link(HANDLE handle, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

NameInfo info_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return {PathKind::other, {}};
    const FileId id{info.dwVolumeSerialNumber,
                    std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    if (is_link(handle, info.dwFileAttributes)) return {PathKind::link, id};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {PathKind::directory, id};
    return {PathKind::other, id};
}

// Keeps an opened handle only when it is a regular file on disk.
std::optional<InputFile> regular_input(HANDLE handle, bool refuseLinks, SystemError* error) {
    NativeHandle owned = own(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        set_error(error, {0, false, kNotRegular});
        return std::nullopt;
    }
    const NameInfo info = info_of(handle);
    if (info.kind == PathKind::link && refuseLinks) {
        set_error(error, {0, false, kLinkRefused});
        return std::nullopt;
    }
    if (info.kind == PathKind::directory) {
        set_error(error, {EISDIR});
        return std::nullopt;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        set_error(error, last_error());
        return std::nullopt;
    }
    return InputFile{std::move(owned), static_cast<std::uint64_t>(size.QuadPart), info.id};
}

std::optional<Folder> open_folder_path(const std::wstring& path, SystemError* error) {
    HANDLE handle = CreateFileW(path.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_error(error, last_error());
        return std::nullopt;
    }
    return Folder{own(handle)};
}

// Deletion on close makes the file go away when the process ends, however it ends.
bool set_delete_on_close(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

// Renames the open file to `name` in `folder`, replacing a file there.
NTSTATUS rename_in(HANDLE file, HANDLE folder, const std::wstring& name) {
    const auto& api = native_api();
    if (!api.setInformationFile) return static_cast<NTSTATUS>(0xC0000002);
    const std::size_t bytes = name.size() * sizeof(WCHAR);
    std::string buffer(offsetof(RenameRequest, fileName) + bytes + sizeof(WCHAR), '\0');
    auto* request = reinterpret_cast<RenameRequest*>(buffer.data());
    request->replaceIfExists = TRUE;
    request->rootDirectory = folder;
    request->fileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(request->fileName, name.data(), bytes);
    IO_STATUS_BLOCK io{};
    return api.setInformationFile(file, &io, request, static_cast<ULONG>(buffer.size()),
                                  kFileRenameInformation);
}

void end_as_signal_would(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

NativeHandle::~NativeHandle() {
    if (valid()) CloseHandle(reinterpret_cast<HANDLE>(value_));
}

PathRules host_path_rules() {
    return PathRules::windows;
}

std::string system_error_text(const SystemError& error) {
    if (error.plain) return error.plain;
    if (!error.windowsCode) return error.code == 0 ? "unknown error" : std::strerror(error.code);
    wchar_t text[512];
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error.code), 0, text, std::size(text), nullptr);
    std::string message = narrow(std::wstring_view(text, n));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error.code) : message;
}

std::string new_temporary_name() {
    return platform_common::next_temporary_name(static_cast<long>(GetCurrentProcessId()));
}

std::optional<Folder> open_folder_at(const std::string& path, SystemError* error) {
    return open_folder_path(extended_path(path), error);
}

bool replace_file(const std::string& from, const std::string& to, SystemError* error) {
    if (MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    set_error(error, last_error());
    return false;
}

std::optional<Folder> open_working_folder(SystemError* error) {
    return open_folder_path(L".", error);
}

std::optional<ParentFolder> open_parent_folder(const std::string& path, SystemError* error) {
    const auto separator = path.find_last_of("/\\:");
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    if (name.empty() || name == "." || name == "..") {
        set_error(error, {EISDIR});
        return std::nullopt;
    }
    const std::wstring full = extended_path(path);
    const auto slash = full.find_last_of(L'\\');
    auto folder = open_folder_path(full.substr(0, slash + 1), error);
    if (!folder) return std::nullopt;
    return ParentFolder{std::move(*folder), name};
}

FolderStep open_folder(const Folder& parent, std::string_view name, bool create) {
    FolderStep step;
    const NativeOpen opened =
        open_relative(handle_of(parent.handle), component_name(name), kFolderAccess, kShareAll,
                      create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
    if (opened.handle == INVALID_HANDLE_VALUE) {
        step.error = status_error(opened.status);
        step.found =
            opened.status == kStatusNotADirectory ? PathKind::other : name_info(parent, name).kind;
        return step;
    }
    NativeHandle handle = own(opened.handle);
    step.found = info_of(opened.handle).kind;
    if (step.found == PathKind::directory) step.folder = Folder{std::move(handle)};
    return step;
}

NameInfo name_info(const Folder& folder, std::string_view name) {
    const NativeOpen opened = open_relative(handle_of(folder.handle), component_name(name),
                                            FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    if (opened.handle == INVALID_HANDLE_VALUE) return {};
    const NativeHandle handle = own(opened.handle);
    return info_of(opened.handle);
}

namespace {

// 100-nanosecond ticks since 1601 as nanoseconds since 1970.
std::int64_t unix_nanoseconds(LARGE_INTEGER time) {
    constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;
    return (time.QuadPart - kTicksTo1970) * 100;
}

std::optional<FileStamp> stamp_of(HANDLE handle) {
    const NameInfo info = info_of(handle);
    FILE_BASIC_INFO times{};
    LARGE_INTEGER size{};
    if (info.kind != PathKind::other || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) ||
        !GetFileSizeEx(handle, &size))
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(size.QuadPart),
                     unix_nanoseconds(times.LastWriteTime), unix_nanoseconds(times.ChangeTime),
                     info.id};
}

}  // namespace

std::optional<FileStamp> name_stamp(const Folder& folder, std::string_view name) {
    const NativeOpen opened = open_relative(handle_of(folder.handle), component_name(name),
                                            FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    if (opened.handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const NativeHandle handle = own(opened.handle);
    return stamp_of(opened.handle);
}

std::optional<FileStamp> file_stamp(const InputFile& file) {
    return stamp_of(handle_of(file.handle));
}

std::optional<InputFile> open_input(const std::string& path, SystemError* error) {
    // Backup semantics open a folder too, so that it is told apart from a missing file.
    HANDLE handle =
        CreateFileW(extended_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_error(error, last_error());
        return std::nullopt;
    }
    return regular_input(handle, false, error);
}

std::optional<InputFile> open_input_in(const Folder& folder, std::string_view name,
                                       SystemError* error) {
    const NativeOpen opened =
        open_relative(handle_of(folder.handle), component_name(name), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (opened.handle == INVALID_HANDLE_VALUE) {
        set_error(error, status_error(opened.status));
        return std::nullopt;
    }
    return regular_input(opened.handle, true, error);
}

void platform_common::clear_last_error() {
    SetLastError(0);
}

// ReadFile reports the end of the file as ERROR_HANDLE_EOF: no failure.
std::optional<SystemError> platform_common::last_read_error() {
    const DWORD code = GetLastError();
    if (code == 0 || code == ERROR_HANDLE_EOF) return std::nullopt;
    return system_error(code);
}

std::size_t read_at(const InputFile& file, std::uint64_t pos, std::span<std::uint8_t> out) {
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t piece = std::min(out.size() - done, kMaxPiece);
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(pos + done);
        where.OffsetHigh = static_cast<DWORD>((pos + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_of(file.handle), out.data() + done, static_cast<DWORD>(piece), &got,
                      &where) ||
            got == 0)
            break;
        done += got;
    }
    return done;
}

OutputFile::OutputFile(NativeHandle file, NativeHandle folder, std::string temporaryName,
                       std::string finalName)
    : file_(std::move(file)),
      folder_(std::move(folder)),
      temporaryName_(std::move(temporaryName)),
      finalName_(std::move(finalName)) {}

std::uint64_t OutputFile::copy_by_system(const InputFile&, std::uint64_t, std::uint64_t) {
    return 0;
}

bool OutputFile::put(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_of(file_), bytes.data() + done, piece, &written, nullptr) ||
            written == 0) {
            fail(last_error());
            break;
        }
        done += written;
    }
    return !failed_;
}

bool OutputFile::sync() {
    if (!flush() || !file_.valid()) return false;
    if (!FlushFileBuffers(handle_of(file_))) fail(last_error());
    return !failed_;
}

bool OutputFile::commit_to(std::intptr_t finalFolder) {
    if (!file_.valid()) return false;
    flush();
    const HANDLE file = handle_of(file_);
    if (!failed_ && !set_delete_on_close(file, false)) fail(last_error());
    if (!failed_) {
        const NTSTATUS status =
            rename_in(file, reinterpret_cast<HANDLE>(finalFolder), component_name(finalName_));
        if (status < 0) fail(status_error(status));
    }
    if (failed_) set_delete_on_close(file, true);
    file_ = NativeHandle();
    return !failed_;
}

void OutputFile::discard() {
    if (!file_.valid()) return;
    buffer_.clear();
    set_delete_on_close(handle_of(file_), true);
    file_ = NativeHandle();
}

std::optional<OutputFile> create_output_replacing(const Folder& folder, std::string_view finalName,
                                                  SystemError* error) {
    // What the final name can't be is known before anything is written.
    const std::wstring finalWide = component_name(finalName);
    if (finalWide.empty()) {
        set_error(error, {EISDIR});
        return std::nullopt;
    }
    if (finalWide.size() > kNameMax) {
        set_error(error, {ENAMETOOLONG});
        return std::nullopt;
    }
    static const long pid = static_cast<long>(GetCurrentProcessId());
    SystemError why;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = platform_common::next_temporary_name(pid);
        const NativeOpen opened =
            open_relative(handle_of(folder.handle), wide(name), GENERIC_WRITE | DELETE,
                          FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (opened.handle == INVALID_HANDLE_VALUE) {
            why = status_error(opened.status);
            if (opened.status == kStatusObjectNameCollision) continue;
            break;
        }
        NativeHandle file = own(opened.handle);
        set_delete_on_close(opened.handle, true);
        HANDLE folderCopy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle_of(folder.handle), GetCurrentProcess(),
                             &folderCopy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            why = last_error();
            break;
        }
        return OutputFile(std::move(file), own(folderCopy), name, std::string(finalName));
    }
    set_error(error, why);
    return std::nullopt;
}

// The output file is marked for deletion on close until it is complete, so the system removes
// it when the process ends. Ctrl-C (SIGINT, whose handler runs on a thread of its own) and
// termination only need to end the process as their default action would; a signal that was
// ignored when the process started stays ignored.
void remove_unfinished_output_on_interrupt() {
    for (const int signal : {SIGINT, SIGTERM})
        if (std::signal(signal, end_as_signal_would) == SIG_IGN) std::signal(signal, SIG_IGN);
}

void keep_freed_memory_for_reuse() {}

unsigned usable_cpu_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return std::max(count, 1u);
}

void prepare_console() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wideArgs == nullptr) return {};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(narrow(wideArgs[i]));
    LocalFree(wideArgs);
    return args;
}

namespace {

// The console window that `file` writes to, or nothing when it goes to a pipe or a file.
HANDLE console_of(std::FILE* file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool write_to_console(std::FILE* file, std::string_view text) {
    // Standard output and error are asked once: a line is written for every entry.
    static const HANDLE out = console_of(stdout);
    static const HANDLE err = console_of(stderr);
    const HANDLE handle = file == stdout ? out : file == stderr ? err : console_of(file);
    if (handle == nullptr) return false;
    std::fflush(file);
    const std::wstring line = wide(text);
    std::size_t done = 0;
    while (done < line.size()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(line.size() - done, 8192));
        if (!WriteConsoleW(handle, line.data() + done, piece, &written, nullptr) || written == 0)
            break;
        done += written;
    }
    return true;
}

std::optional<std::vector<FolderItem>> list_folder(const std::string& nativePath,
                                                   SystemError* error) {
    // The long form is read as it is, so the pattern takes no second separator.
    std::wstring pattern = extended_path(nativePath);
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        set_error(error, last_error());
        return std::nullopt;
    }
    std::vector<FolderItem> items;
    do {
        FolderItem item{narrow(data.cFileName), PathKind::other};
        if (platform_common::is_dot_or_dot_dot(item.name)) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            IsReparseTagNameSurrogate(data.dwReserved0))
            item.kind = PathKind::link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            item.kind = PathKind::directory;
        items.push_back(std::move(item));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return items;
}

bool remove_name(const Folder& folder, std::string_view name, SystemError* error) {
    const NativeOpen opened = open_relative(handle_of(folder.handle), component_name(name), DELETE,
                                            kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (opened.handle == INVALID_HANDLE_VALUE) {
        set_error(error, status_error(opened.status));
        return false;
    }
    const bool removed = set_delete_on_close(opened.handle, true);
    if (!removed) set_error(error, last_error());
    CloseHandle(opened.handle);
    return removed;
}

bool remove_file(const std::string& nativePath, SystemError* error) {
    if (DeleteFileW(extended_path(nativePath).c_str())) return true;
    set_error(error, last_error());
    return false;
}

bool remove_empty_folder(const std::string& nativePath, SystemError* error) {
    if (RemoveDirectoryW(extended_path(nativePath).c_str())) return true;
    set_error(error, last_error());
    return false;
}

std::optional<NativeHandle> try_lock_file(const std::string& nativePath, bool& busy,
                                          SystemError* error) {
    busy = false;
    HANDLE file = CreateFileW(extended_path(nativePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_error(error, last_error());
        return std::nullopt;
    }
    NativeHandle handle(reinterpret_cast<std::intptr_t>(file));
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole))
        return handle;
    busy = GetLastError() == ERROR_LOCK_VIOLATION;
    set_error(error, last_error());
    return std::nullopt;
}

bool rename_keeping(const std::string& from, const std::string& to, SystemError* error) {
    if (MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(), 0) != 0) return true;
    set_error(error, last_error());
    return false;
}

std::optional<FileStamp> file_stamp(const std::string& nativePath, SystemError* error) {
    const HANDLE file =
        CreateFileW(extended_path(nativePath).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_error(error, last_error());
        return std::nullopt;
    }
    const NativeHandle owned = own(file);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        set_error(error, last_error());
        return std::nullopt;
    }
    return FileStamp{
        std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
        unix_nanoseconds(basic.LastWriteTime),
        unix_nanoseconds(basic.ChangeTime),
        {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow}};
}

bool sync_file(const std::string& nativePath, SystemError* error) {
    const HANDLE file = CreateFileW(extended_path(nativePath).c_str(), GENERIC_WRITE, kShareAll,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_error(error, last_error());
        return false;
    }
    const NativeHandle owned = own(file);
    if (FlushFileBuffers(file)) return true;
    set_error(error, last_error());
    return false;
}

bool sync_folder_of(const std::string&, SystemError*) {
    return true;
}

bool replace_file_durably(const std::string& from, const std::string& to, SystemError* error) {
    if (!sync_file(from, error)) return false;
    if (MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    set_error(error, last_error());
    return false;
}

// Windows has no one-step swap: ReplaceFileW puts `a` in `b`'s place and keeps what was `b`
// under a third name, which then takes `a`'s name. `b`'s name is never left empty by a swap
// that fails: whatever the system moved aside goes back.
Exchange exchange_files(const std::string& a, const std::string& b, SystemError* error) {
    const std::wstring first = extended_path(a);
    const std::wstring second = extended_path(b);
    const std::wstring aside = first + L".swap";
    DeleteFileW(aside.c_str());  // left by a run killed between the two steps
    if (ReplaceFileW(second.c_str(), first.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr) == 0) {
        const SystemError failure = last_error();
        set_error(error, failure);
        if (failure.systemCode == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExW(aside.c_str(), second.c_str(), MOVEFILE_WRITE_THROUGH);
        return Exchange::failed;
    }
    if (MoveFileExW(aside.c_str(), first.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        return Exchange::done;
    set_error(error, last_error());
    if (MoveFileExW(second.c_str(), first.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        MoveFileExW(aside.c_str(), second.c_str(), MOVEFILE_WRITE_THROUGH);
    return Exchange::failed;
}

std::string absolute_path(const std::string& path) {
    const std::wstring given = wide(path);
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (path.empty() || size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return narrow(full);
}

bool console_is_own_window() {
    // Only where both ends are the console itself: never when a script reads the output or
    // feeds the input.
    const auto is_console = [](DWORD which) {
        return GetFileType(GetStdHandle(which)) == FILE_TYPE_CHAR;
    };
    if (!is_console(STD_INPUT_HANDLE) || !is_console(STD_OUTPUT_HANDLE)) return false;
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

bool is_write_refused(const SystemError& error) {
    if (error.plain) return false;
    if (error.windowsCode) return error.code == ERROR_WRITE_PROTECT;
    return error.code == EACCES || error.code == EROFS;
}

bool is_file_in_use(const SystemError& error) {
    const DWORD code = error.windowsCode ? static_cast<DWORD>(error.code) : error.systemCode;
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_LOCK_VIOLATION || code == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

bool open_in_browser(const std::string& target) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

std::optional<std::string> write_private_file(std::string_view stem, std::string_view extension,
                                              std::string_view content) {
    // The user's temporary folder lies in the profile, which only the user can read.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    unsigned char random[8];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        return std::nullopt;
    std::string name(stem);
    name += '-';
    for (const unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    name += extension;
    const std::wstring path = std::wstring(folder, length) + wide(name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(path.c_str());
        return std::nullopt;
    }
    return narrow(path);
}

void wait_readable(std::span<const std::uintptr_t> sockets, std::span<std::uint8_t> readable,
                   int timeoutMs) {
    std::vector<WSAPOLLFD> polled;
    for (const std::uintptr_t socket : sockets)
        polled.push_back({static_cast<SOCKET>(socket), POLLRDNORM, 0});
    std::fill(readable.begin(), readable.end(), 0);
    if (polled.empty()) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return;
    }
    if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs) <= 0) return;
    for (std::size_t i = 0; i < polled.size(); ++i)
        readable[i] = polled[i].revents != 0;
}

bool wait_socket(std::uintptr_t socket, bool forWriting, int timeoutMs) {
    WSAPOLLFD polled{static_cast<SOCKET>(socket),
                     static_cast<SHORT>(forWriting ? POLLWRNORM : POLLRDNORM), 0};
    return WSAPoll(&polled, 1, timeoutMs) > 0;
}

std::ptrdiff_t receive_some(std::uintptr_t socket, std::span<std::uint8_t> out) {
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), 1u << 30));
    return recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(out.data()), size, 0);
}

std::ptrdiff_t send_some(std::uintptr_t socket, std::span<const std::uint8_t> bytes) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    return send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes.data()), size, 0);
}

void close_connection(std::uintptr_t socket) {
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    closesocket(static_cast<SOCKET>(socket));
}

void set_exclusive_address(std::uintptr_t socket) {
    int on = 1;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

std::span<const int> hang_up_signals() {
    return {};
}

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    ok_ =
        BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
        BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

void Sha256::update(ByteView bytes) {
    // BCryptHashData takes at most 4 GiB - 1 bytes at once.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; ok_ && done < bytes.size(); done += kPiece) {
        const std::size_t piece = std::min(kPiece, bytes.size() - done);
        ok_ = BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data() + done),
                             static_cast<ULONG>(piece), 0) >= 0;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (ok_) ok_ = BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0) >= 0;
    return digest;
}

Sha256::~Sha256() = default;

}  // namespace mirevolt
