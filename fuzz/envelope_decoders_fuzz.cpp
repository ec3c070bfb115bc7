// decode_envelope (libdeflate, with zlib where libdeflate can't give zlib's answer) against
// zlib alone: for every input both give the same payload, or both call the envelope damaged.
//
// The input is taken as stored bytes, and also as the raw deflate data of a member built
// around it: a gzip header whose optional fields the first byte picks, the deflate data as
// far as a decoder reads it, and a trailer that fits what that decoder made of it, so that
// members get through to their end (a trailer from the input would almost never fit). The
// first byte also picks rawSize and what follows the member.
//
// One difference is allowed and checked to be no other: libdeflate decodes a few streams
// that zlib refuses although their meaning is plain (codes the format leaves unused, a code
// length repeat that runs past the last length, an unused Huffman codeword of a one-symbol
// code). No deflate writer makes them; only with a trailer forged to fit do they decode.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "codec/envelope.hpp"
#include "fuzz/envelope_inputs.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace mirevolt;
using fuzz::require;
using fuzz::zlib_inflate;

// Why zlib refuses the first member of the envelope that it refuses, if it names a reason.
std::string_view zlib_refusal(const Bytes& stored) {
    if (stored.size() < 8) return {};
    ByteView region = ByteView(stored).subspan(
        8, std::min<std::size_t>(load_u32le(stored.data() + 4), stored.size() - 8));
    std::string_view error;
    while (region.size() >= 2 && region[0] == 0x1F && region[1] == 0x8B) {
        const auto member = zlib_inflate(region, 15 + 16, &error);
        if (!member) return error;
        region = region.subspan(member->used);
    }
    return {};
}

bool refused_only_by_zlib(const Bytes& stored) {
    const std::string_view reason = zlib_refusal(stored);
    for (const char* lenient : {"too many length or distance symbols", "invalid bit length repeat",
                                "invalid literal/length code", "invalid distance code"})
        if (reason == lenient) return true;
    return false;
}

void compare(const Bytes& stored) {
    const auto fast = decode_envelope(stored, true);
    const auto reference = decode_envelope_zlib(stored);
    if (fast == reference) return;
    require(fast && !reference && refused_only_by_zlib(stored),
            "decode_envelope and zlib alone give different results");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::for_each_envelope(ByteView(data, size), compare);
    return 0;
}
