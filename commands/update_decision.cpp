/*
 * Decides for one entry whether its stored bytes stay or give way to bytes made from its file.
 * update_reads_file tells beforehand whether the file is needed; decide_update settles the other
 * cases before it looks at `file`, so its content doesn't matter there. Each failure keeps the old
 * bytes and carries an error.
 */
#include "commands/update_decision.hpp"

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/texture.hpp"
#include "commands/ascii_case.hpp"

namespace mirevolt {
namespace {

UpdateDecision keep_with_error(ErrorKind kind, std::string subject) {
    return {true, {}, kind, std::move(subject)};
}

UpdateDecision store(Bytes stored) {
    return {false, std::move(stored), std::nullopt, {}};
}

}  // namespace

bool update_reads_file(const UpdateInput& input) {
    return input.ownsFile && !input.disk.refused;
}

UpdateDecision decide_update(const UpdateInput& input, EntryFileRead file) {
    const std::string& path = input.disk.path;
    // Tested before ownsFile, so that a refused name is reported even when the entry has no file.
    if (input.disk.refused) return keep_with_error(ErrorKind::cantOpen, path);
    if (!input.ownsFile) return {};
    switch (file.result) {
        case ReadResult::ok:
            break;
        case ReadResult::cantOpen:
            return keep_with_error(ErrorKind::cantOpen, path);
        case ReadResult::tooLarge:
            return keep_with_error(ErrorKind::unsupportedFile, path);
    }
    // A file that is exactly what extraction wrote for the entry keeps the entry's bytes, so
    // an untouched tree gives the source's entries back whatever their envelopes look like.
    const bool compressed = input.entry.compressed;
    // Has to precede the conversion, which moves the file's bytes away.
    if (input.sourceStored && is_extracted_file(file.bytes, *input.sourceStored, compressed))
        return {};
    auto payload = file_to_payload(std::move(file.bytes), ascii_lower(path));
    if (!payload) return keep_with_error(ErrorKind::unsupportedFile, path);
    if (!compressed) return store(std::move(*payload));
    Bytes envelope = encode_envelope(*payload);
    // Even an empty payload gives a header and a gzip member, so an empty result can only mean
    // failure.
    if (envelope.empty()) return keep_with_error(ErrorKind::outOfMemory, input.entry.name);
    return store(std::move(envelope));
}

}  // namespace mirevolt
