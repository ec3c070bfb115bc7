/*
 * Reads and writes zip archives through libzip without touching the disk. For reading, a callback
 * source turns libzip's requests into calls of a ZipBytes reader, and each opened archive has a
 * source with a position of its own. list_zip opens the archive and checks the members; the
 * indexes it records are what the two inflating functions take, on that archive or on one from
 * reopen_zip. Both inflate through read_pieces, which holds a member to its declared size.
 * write_zip goes the other way: it builds an archive in a growing buffer, and the bytes can be
 * taken out only after zip_close has written them.
 */
#include "codec/zip_file.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>

namespace mirevolt {

namespace {

// Octal Unix mode bits: the mask keeps the file type and drops the permissions, so a link with
// mode 0120777 gives 0120000.
constexpr std::uint32_t kUnixFileType = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;
// A regular file that its owner may write and others may only read.
constexpr std::uint32_t kUnixPlainFile = 0100644;
// 2000-01-01 00:00 in MS-DOS form: every member gets it, whatever the clock says.
constexpr std::uint16_t kFixedDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
// Midnight; it goes with the fixed date, so that the output doesn't depend on when it is made.
constexpr std::uint16_t kFixedDosTime = 0;

// Pieces a member is inflated in when it is handed on rather than kept whole.
constexpr std::size_t kInflatePiece = std::size_t{1} << 20;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string archive_error(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// Copies just the two codes, so the fault stays usable after the error or its archive is gone.
ZipFault library_fault(const zip_error_t* error) {
    return {ZipFault::Kind::library, zip_error_code_zip(error), zip_error_code_system(error)};
}

// A source of libzip's reading through a ZipBytes, at a place of its own.
struct ReaderState {
    const ZipBytes* zip = nullptr;
    std::uint64_t pos = 0;
    zip_error_t error{};
};

// Reads at most what is left: with 100 bytes, position 90 and a request for 64, the count is 10. A
// position at the end gives 0, which libzip takes as the end of the data; testing it first also
// keeps the unsigned subtraction from wrapping.
zip_int64_t read_source(ReaderState& state, void* data, zip_uint64_t length) {
    const std::uint64_t size = state.zip->size;
    const std::uint64_t count =
        state.pos >= size ? 0 : std::min<std::uint64_t>(length, size - state.pos);
    const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(data),
                                      static_cast<std::size_t>(count));
    // The count was already cut to what exists, so a shorter read is a failure and not the end;
    // the position stays where it was.
    if (count > 0 && state.zip->read(state.pos, out) != count) {
        zip_error_set(&state.error, ZIP_ER_READ, EIO);
        return -1;
    }
    state.pos += count;
    return static_cast<zip_int64_t>(count);
}

zip_int64_t reader_callback(void* userdata, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
    auto& state = *static_cast<ReaderState*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_READ:
            return read_source(state, data, length);
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = state.zip->size;
            // Only fields flagged in `valid` count for libzip; the size is the one thing known
            // about this source.
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_SEEK: {
            // libzip works out the target from the origin and offset in `data`, and sets the error
            // itself when the target lies outside the source.
            const zip_int64_t to = zip_source_seek_compute_offset(state.pos, state.zip->size, data,
                                                                  length, &state.error);
            if (to < 0) return -1;
            state.pos = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(state.pos);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&state.error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&state.error);
            // The state was handed over in open_zip and ends here, with the source; nothing may
            // use it after this command.
            delete &state;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list ends with -1. It names no write command, so libzip treats the source as
            // read-only.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&state.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Opens an archive whose source keeps a pointer to `zip`, which must therefore outlive the result.
// `fault` is set only when the result is null.
OpenZip open_zip(const ZipBytes& zip, int flags, ZipFault& fault) {
    zip_error_t error;
    zip_error_init(&error);
    auto state = std::make_unique<ReaderState>();
    state->zip = &zip;
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(reader_callback, state.get(), &error);
    if (source) state.release();  // the source frees it
    zip_t* archive = source ? zip_open_from_source(source, flags, &error) : nullptr;
    if (!archive) {
        fault = error.zip_err == ZIP_ER_MULTIDISK ? ZipFault{ZipFault::Kind::severalDisks}
                                                  : library_fault(&error);
        // The archive takes over the source only when opening succeeds; after a failure it is
        // still ours, and freeing it also deletes the state.
        if (source) zip_source_free(source);
    }
    zip_error_fini(&error);
    return OpenZip(archive);
}

// Why the member can't be read as a plain file, or none.
ZipFault member_fault(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat) {
    // A field of `stat` means something only when its bit in `valid` is set, so each test looks at
    // the bit first.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return {ZipFault::Kind::encrypted};
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE)
        return {ZipFault::Kind::compressionMethod};
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // For members made on Unix the upper 16 bits of the attributes hold the file mode; other
    // systems give those bits no such meaning.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixLink)
        return {ZipFault::Kind::link};
    return {};
}

// Inflates the member into `out`: one piece after another at its start, each handed to `take`,
// or with `whole` each after the one before (`out` holds the member's declared size).
ZipFault read_pieces(zip_t* archive, const ZipMember& member, std::span<std::uint8_t> out,
                     bool whole, const std::function<void(ByteView)>& take) {
    // Closes the member on every return. The archive must stay open until then.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, member.index, 0));
    if (!file) return library_fault(zip_get_error(archive));
    std::uint64_t done = 0;
    while (done < member.size) {
        const std::span<std::uint8_t> to =
            whole ? out.subspan(static_cast<std::size_t>(done)) : out;
        // Never asks for more than the declared size leaves, so a member that inflates to more
        // can't run past `out`.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(to.size(), member.size - done));
        const zip_int64_t got = zip_fread(file.get(), to.data(), want);
        if (got < 0) return library_fault(zip_file_get_error(file.get()));
        // The data ended while declared bytes were still due.
        if (got == 0) return {ZipFault::Kind::shorterThanDeclared};
        if (take) take(to.first(static_cast<std::size_t>(got)));
        // A read may give fewer bytes than asked for, so progress counts what came.
        done += static_cast<std::uint64_t>(got);
    }
    std::uint8_t extra = 0;
    // One more byte is asked for after the declared size. Getting it means the member is too long;
    // reaching the end instead makes libzip compare the CRC, and a mismatch comes back as a
    // negative result. A member of size 0 goes straight here.
    const zip_int64_t more = zip_fread(file.get(), &extra, 1);
    if (more < 0) return library_fault(zip_file_get_error(file.get()));
    if (more > 0) return {ZipFault::Kind::longerThanDeclared};
    return {};
}

// The bytes a buffer source holds after the archive written into it was closed.
std::optional<Bytes> source_bytes(zip_source_t* source, std::string& failure) {
    // Seeking to the end lets zip_source_tell give the size, so the result is allocated once
    // before the source is rewound and read.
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
    // The last argument 0 leaves the bytes with the caller: libzip reads them only in zip_close,
    // so `file` must live until then.
    zip_source_t* data = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
    if (!data) return false;
    // The name's bytes are stored as they are; the UTF-8 flag is set only where they are UTF-8.
    const zip_int64_t index = zip_file_add(archive, file.name.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        // A failed zip_file_add leaves the source with us; after a successful one the archive owns
        // it, so the failures below free nothing.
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

void ZipCloser::operator()(zip* archive) const {
    // Lets go of the archive without writing anything back.
    zip_discard(archive);
}

std::string zip_library_error_text(int libraryError, int systemError) {
    zip_error_t error;
    zip_error_init_with_code(&error, libraryError);
    error.sys_err = systemError;
    // The text belongs to `error`, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

ZipBytes zip_bytes_in_memory(ByteView zip) {
    return {zip.size(), [zip](std::uint64_t pos, std::span<std::uint8_t> out) {
                // All or nothing: with 100 bytes, 20 wanted at 90 gives 0. Comparing with what is
                // left, not adding `pos` and the size, avoids overflow.
                if (pos > zip.size() || out.size() > zip.size() - pos) return std::size_t{0};
                std::copy_n(zip.begin() + static_cast<std::ptrdiff_t>(pos), out.size(),
                            out.begin());
                return out.size();
            }};
}

ZipListing list_zip(const ZipBytes& zip, const std::function<bool(const ZipMember&)>& accept) {
    ZipListing listing;
    listing.archive = open_zip(zip, ZIP_RDONLY | ZIP_CHECKCONS, listing.fault);
    zip_t* archive = listing.archive.get();
    if (!archive) return listing;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        // The name's bytes as stored, whatever the UTF-8 flag says: libzip would otherwise
        // take a name without it for code page 437 and convert it.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
            listing.fault = library_fault(zip_get_error(archive));
            return listing;
        }
        ZipMember member{stat.name, stat.size, index};
        listing.fault = member_fault(archive, index, stat);
        const bool folder = member.name.ends_with('/');
        // Folders, whose names end in "/", skip `accept` but not the fault checks. The first fault
        // or refusal stops the listing; members found before it stay in the result.
        if (listing.fault.kind != ZipFault::Kind::none || (!folder && !accept(member))) {
            listing.faultName = std::move(member.name);
            listing.refused = listing.fault.kind == ZipFault::Kind::none;
            return listing;
        }
        if (!folder) listing.members.push_back(std::move(member));
    }
    return listing;
}

OpenZip reopen_zip(const ZipBytes& zip) {
    ZipFault fault;
    // Leaves out the consistency check that list_zip asks for. Members from that listing fit this
    // archive too, since their indexes are places in the same zip.
    return open_zip(zip, ZIP_RDONLY, fault);
}

ZipFault read_zip_member(zip* archive, const ZipMember& member,
                         const std::function<void(ByteView piece)>& take) {
    // At least one byte and at most one piece: a 2.5 MiB member goes through a 1 MiB buffer. Each
    // piece overwrites the one before, so `take` must be done with it when it returns.
    const std::size_t size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(member.size, 1, kInflatePiece));
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    return read_pieces(archive, member, {piece.get(), size}, false, take);
}

ZipFault inflate_zip_member(zip* archive, const ZipMember& member, Bytes& out) {
    // read_pieces writes into `out` directly and relies on this size. After a fault `out` may hold
    // only part of the member.
    out.resize(static_cast<std::size_t>(member.size));
    return read_pieces(archive, member, out, true, {});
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
    // The archive takes one reference and drops it when closed or discarded; this second one keeps
    // the buffer alive for source_bytes.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    std::optional<Bytes> bytes;
    if (!archive) {
        failure = zip_error_strerror(&error);
    } else {
        // After the first failure no further file is added, so the archive's error is still the
        // one that caused it.
        bool added = true;
        for (const ZipFileBytes& file : files)
            added = added && add_member(archive, file);
        if (!added) {
            failure = archive_error(archive);
            zip_discard(archive);
        } else if (zip_close(archive) != 0) {
            // A failed zip_close leaves the archive open, so it must still be discarded, after its
            // error text has been copied.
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
