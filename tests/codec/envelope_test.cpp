/*
 * Checks how a compressed entry is written and read: a little-endian payload size, a little-endian
 * member size, then gzip data. Small builders put such envelopes together by hand, with sizes and
 * bytes that need not be true, and the tests hand them to the encoder, the full decoders and the
 * head readers. decode_envelope and decode_envelope_zlib are run on the same input and have to
 * give the same verdict, but for one member that zlib refuses. The head tests take the whole
 * decode as the truth and compare its first bytes with the head.
 */
#include "codec/envelope.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::envelope_of;
using pakwriter::sample_bytes;
using pakwriter::to_bytes;

// rawSize is written as given and never compared with the member, so a case can claim too much or
// too little. The member size is the real one; a case that needs a wrong one patches the four
// bytes at offset 4 afterwards.
Bytes envelope(std::uint32_t rawSize, const Bytes& member) {
    Bytes out;
    append_u32le(out, rawSize);
    append_u32le(out, static_cast<std::uint32_t>(member.size()));
    append_bytes(out, member);
    return out;
}

// Drops the two size fields. The envelope must have at least 8 bytes, or the start of the range
// would lie behind its end.
Bytes member_of(const Bytes& envelope) {
    return Bytes(envelope.begin() + 8, envelope.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        append_bytes(out, part);
    return out;
}

// A member written by zlib with the given header fields filled in.
Bytes member_with_header(const Bytes& payload, gz_header header) {
    // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper instead of its own.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib keeps the pointer and reads the fields while it deflates, so the header must live until
    // deflate has returned; the by-value parameter does. The call has to come after deflateInit2
    // and before the first deflate.
    deflateSetHeader(&stream, &header);
    // One call to deflate has to finish the stream, so the buffer takes the bound plus 1024 bytes
    // of slack and is cut to total_out afterwards.
    Bytes out(deflateBound(&stream, payload.size()) + 1024);
    // next_in is a pointer to non-const unless ZLIB_CONST is defined, but deflate only reads from
    // it.
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Moves on by three characters at a time: two digits and one separator. "1f 8b " is read at 0 and
// 3 and ends at 6. A literal split over lines therefore needs the space at the end of each piece,
// or the digits behind the join would be read out of step.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(EncodeEnvelope, EmptyPayloadGivesTheFixedTwentyByteMember) {
    // Payload size 0, member size 0x14 = 20, then the member: 10 bytes of header, 2 of deflate
    // data (03 00) and 8 of trailer, which are zero because the CRC-32 and the length of nothing
    // are both 0.
    const Bytes expected = from_hex(
        "00 00 00 00 14 00 00 00 1f 8b 08 00 00 00 00 00 00 0b 03 00 "
        "00 00 00 00 00 00 00 00 ");
    EXPECT_EQ(encode_envelope({}), expected);
}

// The member is the fixed header, deflate data any gzip reader takes, and the CRC-32 and size
// trailer; zlib's own reader (decode_envelope_zlib) agrees with the payload.
TEST(EncodeEnvelope, RoundTripsWithTheFixedHeaderAndTrailer) {
    // A stored deflate block holds at most 65535 bytes, so 65535 and 65536 lie on either side of
    // that limit. The noise is the payload that gains little from compression.
    for (std::size_t size : {1u, 31u, 32u, 100u, 65535u, 65536u, 1000003u, 5u << 20}) {
        for (bool compressible : {true, false}) {
            const Bytes payload =
                sample_bytes(size, static_cast<std::uint32_t>(size), compressible);
            const Bytes stored = encode_envelope(payload);
            SCOPED_TRACE(testing::Message() << size << (compressible ? " text" : " noise"));
            // 28 is the size of the empty payload's envelope, 8 + 20. This has to be an ASSERT,
            // since the lines below read up to offset 18 and back from the end, which would leave
            // a shorter buffer.
            ASSERT_GE(stored.size(), 28u);
            EXPECT_EQ(load_u32le(stored.data()), size);
            EXPECT_EQ(load_u32le(stored.data() + 4), stored.size() - 8);
            EXPECT_EQ(Bytes(stored.begin() + 8, stored.begin() + 18),
                      from_hex("1f 8b 08 00 00 00 00 00 00 0b "));
            const auto crc = crc32(0, payload.data(), static_cast<uInt>(payload.size()));
            EXPECT_EQ(load_u32le(stored.data() + stored.size() - 8), crc);
            EXPECT_EQ(load_u32le(stored.data() + stored.size() - 4), size);
            const auto decoded = decode_envelope(stored, true);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(*decoded == payload);
            const auto byZlib = decode_envelope_zlib(stored);
            ASSERT_TRUE(byZlib);
            EXPECT_TRUE(*byZlib == payload);
        }
    }
}

TEST(DecodeEnvelope, UncompressedEntryIsItsStoredBytes) {
    const Bytes gzipLooking = envelope_of(to_bytes("inner"));
    // With the flag false the bytes come back as they are, even when they form a whole gzip member
    // or begin with its magic: the flag decides, not the content.
    for (const Bytes& stored :
         {Bytes{}, to_bytes("plain text"), member_of(gzipLooking), Bytes{0x1F, 0x8B}}) {
        const auto payload = decode_envelope(stored, false);
        ASSERT_TRUE(payload);
        EXPECT_EQ(*payload, stored);
    }
}

TEST(DecodeEnvelope, ReadsMembersOfOtherWriters) {
    const Bytes hello = to_bytes("hello, hello, hello");
    // Python's gzip module (name "hello.txt", a time stamp, OS 255) and gzip -n (OS 3).
    const Bytes python = from_hex(
        "1f 8b 08 08 00 f1 53 65 02 ff 68 65 6c 6c 6f 2e 74 78 74 00 cb 48 cd c9 c9 d7 51 c8 "
        "40 a2 00 9f a1 ca 09 13 00 00 00 ");
    const Bytes gnu = from_hex(
        "1f 8b 08 00 00 00 00 00 00 03 cb 48 cd c9 c9 d7 51 c8 40 a2 00 9f a1 ca 09 13 00 00 "
        "00 ");
    std::string extra = "AB\x04\x00xyzw";
    std::string name = "file.bin";
    std::string comment = "a comment";
    // Asks for the four optional header parts together: extra field, name, comment and header CRC.
    // A reader has to step over them to find the deflate data. The struct only points into the
    // three strings, so they must outlive the call to member_with_header.
    gz_header full{};
    full.time = 1234567;
    full.os = 3;
    full.extra = reinterpret_cast<Bytef*>(extra.data());
    full.extra_len = static_cast<uInt>(extra.size());
    full.name = reinterpret_cast<Bytef*>(name.data());
    full.comment = reinterpret_cast<Bytef*>(comment.data());
    full.hcrc = 1;
    // The payload has 19 bytes, which is the rawSize below and the 0x13 in the trailers written
    // out above.
    for (const Bytes& member : {python, gnu, member_with_header(hello, full)}) {
        const auto payload = decode_envelope(envelope(19, member), true);
        ASSERT_TRUE(payload);
        EXPECT_EQ(*payload, hello);
    }
}

TEST(DecodeEnvelope, GrowsTheOutputForMembersThatShrinkFarBelowAnEighth) {
    // A member that claims much more than 8 times its size gets its output as it proves it.
    for (std::size_t size : {std::size_t{200000}, std::size_t{9} << 20}) {
        // One long run with a single other byte in the middle, so a decoder that loses its place
        // while the output grows would show it.
        Bytes payload(size, 'z');
        payload[size / 2] = 'y';
        const Bytes stored = envelope_of(payload);
        // Makes sure the case tests what it means to: the payload must be over 100 times the
        // member, so 200000 bytes have to fit in a member of less than 2000.
        ASSERT_LT((stored.size() - 8) * 100, size);
        const auto decoded = decode_envelope(stored, true);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == payload);
    }
}

TEST(DecodeEnvelope, LibdeflateReadsLengthCodesThatZlibRefuses) {
    const Bytes payload(259, 'a');
    const Bytes stored = envelope(259, pakwriter::member_only_libdeflate_reads());
    // An empty optional equals no payload, so this one comparison checks both that decoding worked
    // and what it gave.
    EXPECT_EQ(decode_envelope(stored, true), payload);
    EXPECT_FALSE(decode_envelope_zlib(stored));
    // The head gives the whole decode's verdict, from the whole stored bytes or from a part.
    EXPECT_EQ(decode_payload_head(stored, true, 32), Bytes(32, 'a'));
    // Tries each prefix from no bytes up to the whole. A short one may leave the head undecided,
    // but it must not count as damage, and a head reported as complete must already hold the right
    // 32 bytes. Only the full length is required to be complete.
    for (std::size_t length = 0; length <= stored.size(); ++length) {
        const PayloadHead head =
            read_payload_head(ByteView(stored).first(length), stored.size(), true, 32);
        if (head.status == HeadStatus::complete) {
            EXPECT_EQ(head.head, Bytes(32, 'a')) << length;
        }
        EXPECT_NE(head.status, HeadStatus::damaged) << length;
        if (length == stored.size()) {
            EXPECT_EQ(head.status, HeadStatus::complete);
        }
    }
}

TEST(DecodeEnvelope, FollowsTheReaderRulesBehindAMember) {
    const Bytes a = member_of(envelope_of(to_bytes("first;")));
    const Bytes b = member_of(envelope_of(to_bytes("second")));
    // Has the gzip magic and method but ends inside the header, so reading it as a member would
    // fail.
    const Bytes broken = {0x1F, 0x8B, 0x08, 0x00, 0xFF};
    struct Case {
        const char* what;
        std::uint32_t rawSize;
        Bytes member;
        std::string payload;
    };
    // Both texts have 6 bytes. Behind a member, bytes with the gzip magic are read as another
    // member and other bytes are copied as they stand; rawSize then cuts the result. With rawSize
    // 10, "first;" and "x" make 7 bytes, and since plain bytes have begun, the next member gives
    // its raw 1F 8B 08 instead of its text. With rawSize 6 the payload is already full, so the
    // broken member behind it does no harm.
    const Case cases[] = {
        {"two members", 12, concat({a, b}), "first;second"},
        {"bytes behind a member", 10, concat({a, to_bytes("tail")}), "first;tail"},
        {"a lone 1F behind a member", 7, concat({a, {0x1F}}), "first;\x1F"},
        {"rawSize cuts the data", 3, concat({a, b}), "fir"},
        {"rawSize 0", 0, a, ""},
        {"extra bytes cut", 8, concat({a, b}), "first;se"},
        {"nothing read behind a full payload", 6, concat({a, broken}), "first;"},
        {"no members behind plain bytes", 10, concat({a, to_bytes("x"), b}), "first;x\x1F\x8B\x08"},
        {"member inflating far beyond rawSize", 10, member_of(envelope_of(Bytes(64 << 20, 'z'))),
         std::string(10, 'z')},
    };
    for (const auto& c : cases) {
        const Bytes stored = envelope(c.rawSize, c.member);
        const auto payload = decode_envelope(stored, true);
        ASSERT_TRUE(payload) << c.what;
        EXPECT_EQ(*payload, to_bytes(c.payload)) << c.what;
        EXPECT_EQ(decode_envelope_zlib(stored), payload) << c.what;
    }
    // Stored bytes beyond the member are not part of it.
    const auto payload = decode_envelope(concat({envelope(6, a), b}), true);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, to_bytes("first;"));
}

TEST(DecodeEnvelope, ReportsDamagedEnvelopes) {
    const Bytes text = sample_bytes(4000, 7, true);
    const Bytes good = envelope_of(text);
    const auto raw = static_cast<std::uint32_t>(text.size());
    const Bytes member = member_of(good);
    // Positions count from the start of the member, not of the envelope. XOR with a nonzero value
    // is sure to change the byte, and the change is made to a copy, so the cases don't affect each
    // other.
    auto flippedMember = [&](std::size_t pos) {
        Bytes out = member;
        out[pos] ^= 0x55;
        return out;
    };
    auto flipped = [&](std::size_t pos) { return envelope(raw, flippedMember(pos)); };
    Bytes zlibStream(compressBound(static_cast<uLong>(text.size())));
    // Goes into compress as the room in the buffer and comes out as the length written.
    uLongf zlibSize = static_cast<uLongf>(zlibStream.size());
    compress(zlibStream.data(), &zlibSize, text.data(), static_cast<uLong>(text.size()));
    zlibStream.resize(zlibSize);
    // A header CRC that libdeflate would skip.
    Bytes badHeaderCrc = {0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3, 0x12, 0x34};
    badHeaderCrc.insert(badHeaderCrc.end(), member.begin() + 10, member.end());
    Bytes memberTooLong = good;
    store_u32le(memberTooLong.data() + 4, static_cast<std::uint32_t>(member.size() + 1));

    struct Case {
        const char* what;
        Bytes stored;
    };
    // In the member, byte 2 is the method, byte 10 the first deflate byte, and the last eight are
    // CRC and length, four bytes each; so size - 6 hits the CRC and size - 2 the length. Cutting 5
    // bytes leaves the deflate data whole but takes the length and one CRC byte. With raw + 3 the
    // payload needs three bytes of the second member, so its damage counts.
    const Case cases[] = {
        {"empty", {}},
        {"seven bytes", Bytes(good.begin(), good.begin() + 7)},
        {"memberSize beyond the stored bytes", memberTooLong},
        {"memberSize 0", envelope(0, {})},
        {"no gzip magic", envelope(raw, to_bytes("plain bytes here"))},
        {"zlib stream instead of gzip", envelope(raw, zlibStream)},
        {"unknown method", flipped(2)},
        {"deflate data error", flipped(10)},
        {"CRC mismatch", flipped(member.size() - 6)},
        {"length mismatch", flipped(member.size() - 2)},
        {"member cut short", envelope(raw, Bytes(member.begin(), member.end() - 5))},
        {"fewer bytes than rawSize", envelope(raw + 1, member)},
        {"damaged second member needed", envelope(raw + 3, concat({member, flippedMember(10)}))},
        {"rawSize 4 GiB over an empty member", envelope(0xFFFFFFFF, member_of(envelope_of({})))},
        {"header CRC mismatch", envelope(raw, badHeaderCrc)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_envelope(c.stored, true)) << c.what;
        EXPECT_FALSE(decode_envelope_zlib(c.stored)) << c.what;
    }
}

// Envelopes that decode, of every shape the reader rules allow.
std::vector<Bytes> decodable_envelopes() {
    const Bytes a = member_of(envelope_of(to_bytes("first;")));
    const Bytes b = member_of(envelope_of(to_bytes("second")));
    const Bytes text = sample_bytes(300000, 9, true);
    // Includes a payload cut inside the second member, plain bytes behind a member, and rawSize 0.
    // In the last one the payload passes from the first member to the second at byte 40000 and is
    // cut at 100000.
    return {
        envelope_of(text),
        envelope_of(sample_bytes(70000, 10, false)),
        envelope(12, concat({a, b})),
        envelope(10, concat({a, to_bytes("tail")})),
        envelope(3, concat({a, b})),
        envelope(0, a),
        envelope(10, member_of(envelope_of(Bytes(1 << 20, 'z')))),
        envelope(100000,
                 concat({member_of(envelope_of(Bytes(40000, 'y'))), member_of(envelope_of(text))})),
    };
}

TEST(DecodePayloadHead, IsTheHeadOfTheDecodedPayload) {
    for (const Bytes& stored : decodable_envelopes()) {
        const auto payload = decode_envelope(stored, true);
        ASSERT_TRUE(payload);
        // 5, 6 and 7 lie around the end of "first;", where the next member or the plain tail
        // begins; 40000 is the same border in the last envelope. The last two ask for exactly the
        // whole payload and for more than there is, which gives the whole payload.
        for (std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{6}, std::size_t{7},
              std::size_t{32}, std::size_t{40000}, std::size_t{65537}, payload->size(), SIZE_MAX}) {
            const auto head = decode_payload_head(stored, true, count);
            ASSERT_TRUE(head) << count;
            const std::size_t size = std::min(count, payload->size());
            EXPECT_TRUE(*head == Bytes(payload->begin(), payload->begin() + size)) << count;
        }
    }
    for (const Bytes& stored : {Bytes{}, to_bytes("plain text")}) {
        EXPECT_EQ(decode_payload_head(stored, false, 5),
                  Bytes(stored.begin(), stored.begin() + std::min<std::size_t>(5, stored.size())));
    }
}

TEST(DecodePayloadHead, ReadsTheMemberOnlyAsFarAsTheHead) {
    const Bytes text = sample_bytes(4000, 7, true);
    const auto raw = static_cast<std::uint32_t>(text.size());
    Bytes member = member_of(envelope_of(text));
    member[member.size() - 6] ^= 0x55;  // the CRC
    const Bytes badCrc = envelope(raw, member);
    EXPECT_FALSE(decode_envelope(badCrc, true));
    // 32 bytes are had long before the trailer, so the wrong CRC is not noticed. Asking for raw
    // bytes, the whole payload, brings the check back and fails below.
    const auto head = decode_payload_head(badCrc, true, 32);
    ASSERT_TRUE(head);
    EXPECT_TRUE(*head == Bytes(text.begin(), text.begin() + 32));
    EXPECT_FALSE(decode_payload_head(badCrc, true, raw));

    // Damage before the head's end, or in the sizes and magic, is damage for the head too.
    Bytes early = member_of(envelope_of(text));
    early[10] ^= 0x55;
    // With SIZE_MAX the whole payload is wanted, so the last case also fails: its member ends one
    // byte short of rawSize.
    for (const Bytes& stored :
         {Bytes{}, Bytes(7, 0), envelope(raw, to_bytes("no magic")), envelope(raw, early),
          envelope(raw + 1, member_of(envelope_of(text)))})
        EXPECT_FALSE(decode_payload_head(stored, true, SIZE_MAX));
}

}  // namespace
}  // namespace mirevolt
