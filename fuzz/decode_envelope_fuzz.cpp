// decode_envelope over any stored bytes, with both flags: an uncompressed entry is its own
// payload; a compressed one gives exactly rawSize bytes or is damaged. The input also goes
// through encode_envelope, which decodes back to it, and that envelope with one byte changed
// takes decoding down zlib's error paths with a stream that is valid up to there. Wherever a
// payload comes out, decode_payload_head gives its first bytes.
#include "codec/envelope.hpp"
#include "fuzz/fuzz_check.hpp"

#include <algorithm>

namespace {

using namespace mirevolt;
using fuzz::require;

// The head of a decoded payload, for a count taken from the input.
void check_head(const Bytes& stored, bool compressed, const Bytes& payload) {
    const std::size_t count = stored.empty() ? 0 : stored[stored.size() / 2] * 97u % 70000u;
    const auto head = decode_payload_head(stored, compressed, count);
    const std::size_t size = std::min(count, payload.size());
    require(head && std::equal(head->begin(), head->end(), payload.begin()) && head->size() == size,
            "the head is not the start of the payload");
}

void check_compressed(const Bytes& stored) {
    const auto payload = decode_envelope(stored, true);
    if (!payload) return;
    check_head(stored, true, *payload);
    require(stored.size() >= 10, "a payload from an envelope too short for a member");
    require(load_u32le(stored.data() + 4) <= stored.size() - 8,
            "a payload from a member that passes the end");
    require(stored[8] == 0x1F && stored[9] == 0x8B, "a payload from a member without the magic");
    require(payload->size() == load_u32le(stored.data()), "payload size is not rawSize");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, data + size);
    const auto plain = decode_envelope(input, false);
    require(plain && *plain == input, "an uncompressed entry is not its own payload");
    check_head(input, false, input);
    check_compressed(input);

    Bytes envelope = encode_envelope(input);
    require(envelope.size() >= 8 + 20, "an envelope shorter than the empty member");
    const auto back = decode_envelope(envelope, true);
    require(back && *back == input, "an envelope does not decode to its payload");
    check_head(envelope, true, input);
    if (size >= 2) {
        envelope[(data[0] | data[size - 1] << 8) % envelope.size()] ^= data[1] | 1;
        check_compressed(envelope);
    }
    return 0;
}
