// decode_envelope over any stored bytes, with both flags: an uncompressed entry is its own
// payload; a compressed one gives exactly rawSize bytes or is damaged.
#include "codec/envelope.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirevolt;
    using fuzz::require;
    const Bytes stored(data, data + size);

    const auto plain = decode_envelope(stored, false);
    require(plain && *plain == stored, "an uncompressed entry is not its own payload");

    const auto payload = decode_envelope(stored, true);
    if (!payload) return 0;
    require(size >= 10, "a payload from an envelope too short for a member");
    require(load_u32le(data + 4) <= size - 8, "a payload from a member that passes the end");
    require(data[8] == 0x1F && data[9] == 0x8B, "a payload from a member without the magic");
    require(payload->size() == load_u32le(data), "payload size is not rawSize");
    return 0;
}
