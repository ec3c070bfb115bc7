#include "rebuild/update_decision.hpp"

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "names/ascii_case.hpp"

namespace mirevolt {
namespace {

UpdateDecision keep_with_error(ErrorKind kind, std::string subject, std::string reason) {
    return {true, {}, kind, std::move(subject), std::move(reason), {}, {}};
}

UpdateDecision store(Bytes stored, std::string note) {
    return {false, std::move(stored), std::nullopt, {}, {}, std::move(note), {}};
}

// The texture header of the entry's old payload, for the note on a texture that changes.
std::string change_note(const PakEntry& entry, const std::optional<Bytes>& sourceStored,
                        ByteView payload) {
    if (!sourceStored) return {};
    const auto oldHead = decode_payload_head(*sourceStored, entry.compressed, kTextureHeaderSize);
    return oldHead ? texture_change_note(payload, *oldHead) : std::string{};
}

// Stores the new payload of an entry: compressed again when the entry was compressed.
UpdateDecision store_payload(const PakEntry& entry, const std::optional<Bytes>& sourceStored,
                             Bytes payload, const std::string& path) {
    // The archive tells compressed entries by their bytes: these would read back as one.
    const bool compressed = entry.compressed;
    if (!compressed && reads_as_compressed(payload))
        return keep_with_error(ErrorKind::unsupportedFile, path,
                               "its bytes 9 and 10 are 1F 8B, so the archive would read this "
                               "uncompressed entry back as a compressed one");
    std::string note = change_note(entry, sourceStored, payload);
    if (!compressed) return store(std::move(payload), std::move(note));
    Bytes envelope = encode_envelope(payload);
    if (envelope.empty())
        return keep_with_error(ErrorKind::outOfMemory, entry.name,
                               "the compressor could not get its memory");
    return store(std::move(envelope), std::move(note));
}

// One more note on the same entry, after those it has.
void add_note(std::string& note, std::string_view more) {
    if (more.empty()) return;
    if (!note.empty()) note += "; ";
    note += more;
}

// A PNG picture of a texture entry: the entry keeps its bytes where the pixels are those of
// its texture, else it gets the texture made of the picture.
UpdateDecision png_decision(const UpdateInput& input, const EntryFileRead& file) {
    const std::string& path = file.pngPath;
    // The old payload is read and decoded beside the picture.
    std::optional<Bytes> readBeside;
    const std::optional<Bytes>* stored = &input.sourceStored;
    bool damaged = false;
    const auto decode_source = [&]() -> std::optional<Bytes> {
        if (!*stored && input.readSourceStored) {
            readBeside = input.readSourceStored();
            stored = &readBeside;
        }
        if (!*stored) return std::nullopt;
        // A compressed entry is decoded from its stored bytes where they are, not from a copy.
        auto source = input.entry.compressed ? decode_compressed_envelope(**stored)
                                             : std::optional<Bytes>(**stored);
        damaged = !source;
        return source;
    };
    PngTexture texture = png_to_texture(decode_source, file.bytes, input.parallel);
    if (!*stored)
        return keep_with_error(ErrorKind::damagedEntry, input.entry.name,
                               "its stored bytes pass the end of the archive");
    if (damaged)
        return keep_with_error(ErrorKind::damagedEntry, input.entry.name,
                               "its compressed data is cut short or corrupt");
    UpdateDecision decision;
    switch (texture.outcome) {
        case PngTexture::Outcome::keepSource:
            break;
        case PngTexture::Outcome::unsupported:
            decision =
                keep_with_error(ErrorKind::unsupportedFile, path, png_fault_text(texture.fault));
            break;
        case PngTexture::Outcome::payload:
            decision = store_payload(input.entry, *stored, std::move(texture.payload), path);
            break;
    }
    if (!decision.error) add_note(decision.note, picture_alpha_note(texture.alpha));
    return decision;
}

// Every line about an entry packed from a picture names the picture, whatever became of it.
UpdateDecision decide_png(const UpdateInput& input, const EntryFileRead& file) {
    UpdateDecision decision = png_decision(input, file);
    decision.filePath = file.pngPath;
    return decision;
}

}  // namespace

bool update_reads_file(const UpdateInput& input) {
    return !input.disk.refused;
}

UpdateDecision decide_update(const UpdateInput& input, EntryFileRead file) {
    const std::string& path = input.disk.path;
    if (input.disk.refused) return keep_with_error(ErrorKind::cantOpen, path, kRefusedNameReason);
    if (file.both)
        return keep_with_error(
            ErrorKind::unsupportedFile, path,
            "both " + path + " and " + file.pngPath + " are there: remove one of them");
    const std::string& filePath = file.png ? file.pngPath : path;
    UpdateDecision failed;
    switch (file.result) {
        case ReadResult::ok:
            break;
        case ReadResult::cantOpen:
            failed = keep_with_error(ErrorKind::cantOpen, filePath, file.reason);
            break;
        case ReadResult::tooLarge:
            failed = keep_with_error(ErrorKind::unsupportedFile, filePath, file.reason);
            break;
    }
    if (failed.error) {
        if (file.png) failed.filePath = file.pngPath;
        return failed;
    }
    if (file.png) return decide_png(input, file);
    // A file that is exactly what extraction wrote for the entry keeps the entry's bytes, so
    // an untouched tree gives the source's entries back whatever their envelopes look like.
    const bool compressed = input.entry.compressed;
    if (input.sourceStored && is_extracted_file(file.bytes, *input.sourceStored, compressed))
        return {};
    return pack_file(std::move(file.bytes), path, input.entry, input.sourceStored);
}

UpdateDecision pack_file(Bytes file, const std::string& path, const PakEntry& entry,
                         const std::optional<Bytes>& sourceStored) {
    auto converted = file_to_payload_or_reason(std::move(file), ascii_lower(path));
    if (!converted.payload)
        return keep_with_error(ErrorKind::unsupportedFile, path,
                               texture_file_fault_text(converted.fault));
    return store_payload(entry, sourceStored, std::move(*converted.payload), path);
}

UpdateDecision pack_new_png(ByteView png, const std::string& path, const PakEntry& entry, bool tga,
                            bool fullChain, const ParallelFor& parallel) {
    PngTexture texture = png_to_new_texture(png, tga, fullChain, parallel);
    if (texture.outcome != PngTexture::Outcome::payload)
        return keep_with_error(ErrorKind::unsupportedFile, path, png_fault_text(texture.fault));
    return store_payload(entry, std::nullopt, std::move(texture.payload), path);
}

}  // namespace mirevolt
