/*
 * Carries the work on outputs, names and whole files that can be composed from the platform
 * layer's primitives. An OutputFile gathers small writes in buffer_, hands them on in order
 * through flush and put, and ends in commit_to or discard; its failed_ flag stops later writes.
 * The path functions open the parent folder first and then act on the last name inside it, while
 * read_whole_file accepts a file only if its length held still during the read.
 */
#include "platform/common.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace mirevolt {
namespace platform_common {

std::string next_temporary_name(long processId) {
    // One atomic counter serves the whole process, so threads asking at once get different
    // numbers: process 812 gets ".mirevolt.812-0.part", then ".mirevolt.812-1.part".
    static std::atomic<unsigned> counter{0};
    return ".mirevolt." + std::to_string(processId) + "-" + std::to_string(counter++) + ".part";
}

void set_error(SystemError* out, SystemError error) {
    if (out) *out = error;
}

}  // namespace platform_common

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_part_suffix(std::string_view text) {
    constexpr std::string_view kSuffix = ".part";
    if (text.size() != kSuffix.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Adding 32 lowers an ASCII capital whatever the locale ('P', 80, becomes 'p', 112), so
        // ".PART" passes too.
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != kSuffix[i]) return false;
    }
    return true;
}

}  // namespace

NativeHandle& NativeHandle::operator=(NativeHandle&& other) noexcept {
    if (this != &other) {
        // The previous value moves into a local that is destroyed at the end of this block, after
        // value_ already holds the new one.
        NativeHandle old(release());
        value_ = other.release();
    }
    return *this;
}

std::intptr_t NativeHandle::release() {
    const std::intptr_t value = value_;
    value_ = -1;
    return value;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      temporaryName_(std::move(other.temporaryName_)),
      finalName_(std::move(other.finalName_)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      failed_(other.failed_),
      error_(other.error_),
      tracked_(std::exchange(other.tracked_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // This must come first, while the members still describe this object's own file and not
        // the one being taken over.
        discard();
        file_ = std::move(other.file_);
        folder_ = std::move(other.folder_);
        temporaryName_ = std::move(other.temporaryName_);
        finalName_ = std::move(other.finalName_);
        buffer_ = std::move(other.buffer_);
        position_ = other.position_;
        failed_ = other.failed_;
        error_ = other.error_;
        tracked_ = std::exchange(other.tracked_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::commit() {
    return commit_to(folder_.get());
}

bool OutputFile::commit_in(const Folder& folder) {
    return commit_to(folder.handle.get());
}

// Small writes (headers, trailer markers, small entries) are gathered, so that a file of many
// small pieces costs few system calls.
constexpr std::size_t kWriteBuffer = std::size_t{64} << 10;

bool OutputFile::write(ByteView bytes) {
    if (failed_ || !file_.valid()) return false;
    position_ += bytes.size();
    // With 60,000 bytes gathered, 5,000 more fit within the 65,536; a further 1,000 don't, so the
    // 65,000 are flushed first and the 1,000 go straight to put. Flushing first keeps the bytes in
    // order.
    if (buffer_.size() + bytes.size() <= kWriteBuffer) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }
    return flush() && put(bytes);
}

bool OutputFile::flush() {
    if (failed_) return false;
    const bool ok = buffer_.empty() || put(buffer_);
    // The buffer is emptied even when put failed, so the same bytes are never handed on twice.
    buffer_.clear();
    return ok;
}

void OutputFile::fail(SystemError error) {
    if (!failed_) error_ = error;
    failed_ = true;
}

bool is_temporary_output_name(std::string_view path) {
    constexpr std::string_view kSuffix = ".part";
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() < kSuffix.size() || !is_part_suffix(name.substr(name.size() - kSuffix.size())))
        return false;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos) return false;
    // For "a.812-3.part" the stem is "a.812-3" and the number "812-3", whose halves are both
    // digits. "a.part" has no second dot, and "a.812-.part" has an empty half: both are refused.
    const std::string_view number = stem.substr(dot + 1);
    const auto dash = number.find('-');
    return dash != std::string_view::npos && is_digits(number.substr(0, dash)) &&
           is_digits(number.substr(dash + 1));
}

std::string native_path(std::string_view builtPath) {
    std::string path(builtPath);
    if (host_path_rules() == PathRules::posix) std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

PathKind path_kind(const std::string& path) {
    auto parent = open_parent_folder(path);
    // Without a parent to open, the path itself may still open as a folder; if not, it counts as
    // missing.
    if (!parent) return open_folder_at(path) ? PathKind::directory : PathKind::missing;
    return name_info(parent->folder, parent->name).kind;
}

ReadResult read_whole_file(const InputFile& file, Bytes& out, SystemError* error) {
    using platform_common::set_error;
    if (file.size > 0xFFFFFFFFull) {
        set_error(error, {0, false, platform_common::kTooLarge});
        return ReadResult::tooLarge;
    }
    out.resize(static_cast<std::size_t>(file.size));
    // A short read doesn't say why it stopped, so the failure record is emptied first: if it is
    // still empty afterwards, the file simply ended early.
    platform_common::clear_last_error();
    if (read_at(file, 0, out) != out.size()) {
        set_error(error, platform_common::last_read_error().value_or(
                             SystemError{0, false, "the file shrank while it was read"}));
        return ReadResult::cantOpen;
    }
    // A file that grew while it was read would be cut; one more byte tells.
    std::uint8_t extra;
    if (read_at(file, out.size(), {&extra, 1}) != 0) {
        set_error(error, {0, false, "the file grew while it was read"});
        return ReadResult::cantOpen;
    }
    return ReadResult::ok;
}

ReadResult read_whole_file(const std::string& path, Bytes& out, SystemError* error) {
    const auto file = open_input(path, error);
    if (!file) return ReadResult::cantOpen;
    return read_whole_file(*file, out, error);
}

std::optional<OutputFile> create_output_replacing(const std::string& path, SystemError* error) {
    const auto parent = open_parent_folder(path, error);
    if (!parent) return std::nullopt;
    return create_output_replacing(parent->folder, parent->name, error);
}

bool make_directory(const std::string& path, SystemError* error) {
    const auto parent = open_parent_folder(path, error);
    if (!parent) return false;
    FolderStep step = open_folder(parent->folder, parent->name, true);
    if (step.folder) return true;
    platform_common::set_error(error, step.error);
    return false;
}

}  // namespace mirevolt
