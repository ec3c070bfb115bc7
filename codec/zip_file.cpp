#include "codec/zip_file.hpp"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace mirevolt {

namespace {

constexpr std::uint32_t kUnixFileType = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;
constexpr std::uint32_t kUnixPlainFile = 0100644;
// 2000-01-01 00:00 in MS-DOS form: every member gets it, whatever the clock says.
constexpr std::uint16_t kFixedDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kFixedDosTime = 0;

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string archive_error(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

ZipHandle open_zip(ByteView zip, std::string& failure) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        failure = error.zip_err == ZIP_ER_MULTIDISK ? "a zip split over several disks"
                                                    : zip_error_strerror(&error);
        if (source) zip_source_free(source);
    }
    zip_error_fini(&error);
    return ZipHandle(archive);
}

// Why the member can't be read as a plain file, or empty.
std::string member_refusal(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat) {
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return "it is encrypted";
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE)
        return "its compression method is neither stored nor deflated";
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixLink)
        return "it is a link: nothing is read through links";
    return {};
}

std::string inflate_member(zip_t* archive, zip_uint64_t index, std::uint64_t size, Bytes& out) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) return archive_error(archive);
    out.resize(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    while (done < size) {
        const zip_int64_t got = zip_fread(file.get(), out.data() + done, size - done);
        if (got < 0) return zip_error_strerror(zip_file_get_error(file.get()));
        if (got == 0) return "it is shorter than its declared size";
        done += static_cast<std::uint64_t>(got);
    }
    std::uint8_t extra = 0;
    const zip_int64_t more = zip_fread(file.get(), &extra, 1);
    if (more < 0) return zip_error_strerror(zip_file_get_error(file.get()));
    if (more > 0) return "it is longer than its declared size";
    return {};
}

// The bytes a buffer source holds after the archive written into it was closed.
std::optional<Bytes> source_bytes(zip_source_t* source, std::string& failure) {
    if (zip_source_open(source) != 0 || zip_source_seek(source, 0, SEEK_END) != 0) {
        failure = zip_error_strerror(zip_source_error(source));
        return std::nullopt;
    }
    const zip_int64_t size = zip_source_tell(source);
    Bytes bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    const bool read = size >= 0 && zip_source_seek(source, 0, SEEK_SET) == 0 &&
                      zip_source_read(source, bytes.data(), bytes.size()) == size;
    if (!read) failure = zip_error_strerror(zip_source_error(source));
    zip_source_close(source);
    if (!read) return std::nullopt;
    return bytes;
}

bool add_member(zip_t* archive, const ZipFileBytes& file) {
    zip_source_t* data = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
    if (!data) return false;
    // The name's bytes are stored as they are; the UTF-8 flag is set only where they are UTF-8.
    const zip_int64_t index = zip_file_add(archive, file.name.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(data);
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    return zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 6) == 0 &&
           zip_file_set_dostime(archive, at, kFixedDosTime, kFixedDosDate, 0) == 0 &&
           zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kUnixPlainFile << 16) ==
               0;
}

}  // namespace

ZipRead read_zip(ByteView zip, const std::function<std::string(const ZipMember&)>& check) {
    ZipRead read;
    const ZipHandle archive = open_zip(zip, read.failure);
    if (!archive) return read;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::pair<zip_uint64_t, ZipMember>> members;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        // The name's bytes as stored, whatever the UTF-8 flag says: libzip would otherwise
        // take a name without it for code page 437 and convert it.
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
            read.failure = archive_error(archive.get());
            return read;
        }
        ZipMember member{stat.name, stat.size};
        read.failedName = member.name;
        read.failure = member_refusal(archive.get(), index, stat);
        if (!read.failure.empty()) return read;
        if (member.name.ends_with('/')) continue;  // a folder
        read.failure = check(member);
        if (!read.failure.empty()) return read;
        members.emplace_back(index, std::move(member));
    }
    for (auto& [index, member] : members) {
        Bytes bytes;
        read.failedName = member.name;
        read.failure = inflate_member(archive.get(), index, member.size, bytes);
        if (!read.failure.empty()) return read;
        read.files.push_back({std::move(member.name), std::move(bytes)});
    }
    read.failedName.clear();
    return read;
}

std::optional<Bytes> write_zip(const std::vector<ZipFileBytes>& files, std::string& failure) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) {
        failure = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    std::optional<Bytes> bytes;
    if (!archive) {
        failure = zip_error_strerror(&error);
    } else {
        bool added = true;
        for (const ZipFileBytes& file : files)
            added = added && add_member(archive, file);
        if (!added) {
            failure = archive_error(archive);
            zip_discard(archive);
        } else if (zip_close(archive) != 0) {
            failure = archive_error(archive);
            zip_discard(archive);
        } else {
            bytes = source_bytes(source, failure);
        }
    }
    zip_source_free(source);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace mirevolt
