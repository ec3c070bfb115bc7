// The head decode (what l, the keep rule and the texture notes read) against the whole decode
// (what x and t read): wherever decode_envelope gives a payload, decode_payload_head gives its
// first bytes, so a head is missing only where the payload is too; and read_payload_head, fed
// any first part of the stored bytes, says complete or damaged only where the whole stored
// bytes say the same. Inputs are shaped as for envelope_decoders, so that members which only
// libdeflate decodes get through to their end.
#include <algorithm>

#include "codec/envelope.hpp"
#include "fuzz/envelope_inputs.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;

void check_prefix(const Bytes& stored, std::size_t length, std::size_t count,
                  const std::optional<Bytes>& head) {
    const PayloadHead part =
        read_payload_head(ByteView(stored).first(length), stored.size(), true, count);
    if (part.status == HeadStatus::complete)
        require(head && part.head == *head, "a head from part of the bytes differs");
    if (part.status == HeadStatus::damaged)
        require(!head, "part of the bytes says damaged where the whole says not");
    if (length == stored.size())
        require(part.status == (head ? HeadStatus::complete : HeadStatus::damaged),
                "the whole stored bytes give no verdict");
}

void compare(const Bytes& stored) {
    const auto payload = decode_envelope(stored, true);
    // The head of a texture, a little more and a little less, and the whole payload.
    const std::size_t lengths[] = {32, 1, stored.size() / 2, SIZE_MAX};
    for (const std::size_t count : lengths) {
        const auto head = decode_payload_head(stored, true, count);
        if (payload) {
            const std::size_t size = std::min(count, payload->size());
            require(head && head->size() == size &&
                        std::equal(head->begin(), head->end(), payload->begin()),
                    "the head is not the start of the payload");
        }
        if (!head) require(!payload, "the head is damaged where the payload is not");
        for (const std::size_t length :
             {std::size_t{0}, std::size_t{9}, stored.size() / 3,
              stored.size() - std::min<std::size_t>(stored.size(), 1), stored.size()})
            check_prefix(stored, std::min(length, stored.size()), count, head);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::for_each_envelope(ByteView(data, size), compare);
    return 0;
}
