// What update does with one entry, from plain values: the entry, its disk path, its stored
// bytes and what was read of its file. No file is touched.
#include "rebuild/update_decision.hpp"

#include <gtest/gtest.h>

#include "codec/entry_file.hpp"
#include "codec/envelope.hpp"
#include "codec/png.hpp"
#include "codec/texture_pixels.hpp"
#include "tools/pak_writer.hpp"

namespace mirevolt {
namespace {

using pakwriter::envelope_of;
using pakwriter::sample_bytes;
using pakwriter::to_bytes;

// Joins the two parts an extraction returns separately, giving the bytes a later read of that file
// on disk would return.
Bytes whole_file(const ExtractedFile& file) {
    Bytes bytes = file.header;
    bytes.insert(bytes.end(), file.body.begin(), file.body.end());
    return bytes;
}

// DXT5 packs each 4x4 block into 16 bytes, which is one byte per pixel: an 8x8 texture gets 64
// bytes, four blocks, and nothing beyond the top level.
Bytes dxt5(std::uint32_t width, std::uint32_t height) {
    return pakwriter::texture_payload(kMagicS3tc, fourcc("DXT5"), width, height,
                                      sample_bytes(std::size_t{width} * height, width, false));
}

// The DDS file that x writes for a texture payload.
Bytes dds_of(const Bytes& payload) {
    // The result is dereferenced unchecked, so the payload must be a texture that extraction
    // accepts.
    return whole_file(extract_entry_file(payload, false)->file);
}

// Editors often clear the colour of fully transparent pixels: no edit.
void clear_transparent(Image& image) {
    // Pixels are four bytes with alpha last, so {10, 20, 30, 0} becomes {0, 0, 0, 0} while {10,
    // 20, 30, 1} stays as it is.
    for (std::size_t at = 0; at < image.rgba.size(); at += 4)
        if (image.rgba[at + 3] == 0) std::fill_n(&image.rgba[at], 3, 0);
}

// A visible change of the first pixel, whatever its alpha was.
void paint_corner(Image& image) {
    // Flipping the top bit moves the byte by 128 whatever it held (0x10 becomes 0x90, 0x90 becomes
    // 0x10); a fixed value could equal the old one and change nothing.
    image.rgba[0] ^= 0x80;
    // Left at alpha 0, the new colour would count as invisible and the picture as unedited.
    image.rgba[3] = 255;
}

// The PNG picture that x --png writes for a texture payload, changed by `edit`.
Bytes png_of(const Bytes& payload, void (*edit)(Image&) = nullptr) {
    // A null `edit` gives the untouched picture. Both optionals are dereferenced unchecked, so the
    // payload must be decodable.
    Image image = *decode_texture_top(payload);
    if (edit) edit(image);
    return *encode_png(image, true);
}

EntryFileRead read_ok(Bytes bytes) {
    return {ReadResult::ok, std::move(bytes), {}, {}, false, false};
}

// The path here must stay equal to `png` in cases(), since the decision's filePath is compared
// with that.
EntryFileRead picture(Bytes bytes) {
    return {ReadResult::ok, std::move(bytes), {}, ".\\t.texture.png", true, false};
}

// The defaults describe an entry left as it is. kept() and refused() both expect keepSource, and
// only stored() expects new bytes.
struct Expected {
    bool keepSource = true;
    std::optional<ErrorKind> error;
    std::string subject;
    // Set but empty means that new bytes are expected but their exact value isn't compared.
    std::optional<Bytes> payload;  // the new stored bytes, decoded
    // Empty, it matches any reason, but without an error it demands an empty note.
    std::string said;              // a part of the reason, or of the note when there is no error
    std::string filePath;

    // Works on a copy, so it can be chained onto the temporaries that kept(), stored() and
    // refused() return.
    Expected from(std::string path) const {
        Expected copy = *this;
        copy.filePath = std::move(path);
        return copy;
    }
};

Expected kept() {
    return {};
}

Expected stored(Bytes payload, std::string note = {}) {
    return {false, {}, {}, std::move(payload), std::move(note)};
}

Expected refused(ErrorKind kind, std::string subject, std::string reason) {
    return {true, kind, std::move(subject), {}, std::move(reason)};
}

// The entry, its disk path and its stored bytes.
struct Subject {
    PakEntry entry;
    DiskPath disk;
    // Empty when the old bytes couldn't be read from the archive.
    std::optional<Bytes> stored;
};

struct Case {
    std::string what;
    Subject subject;
    EntryFileRead file;
    Expected expected;
};

std::vector<Case> cases() {
    const std::string txt = ".\\a.txt";
    const std::string dds = ".\\t.texture.dds";
    const std::string png = ".\\t.texture.png";
    const Bytes old = to_bytes("old");
    const Bytes edited = to_bytes("edited");
    const Bytes tex = dxt5(8, 8);
    const Subject plain{{.name = "\\a.txt"}, {txt, false}, old};
    // The stored bytes are an envelope while the file holds plain "old", so finding it untouched
    // takes a comparison of decoded content.
    const Subject packed{{.name = "\\a.txt", .compressed = true}, {txt, false}, envelope_of(old)};
    const Subject texture{{.name = "\\t.texture"}, {dds, false}, tex};
    Subject refusedName = plain;
    refusedName.disk = {".\\..\\a.txt", true};
    // A plain file can replace bytes that can't be read. A picture can't, as the texture it
    // becomes depends on the old one.
    Subject unreadable = plain;
    unreadable.stored.reset();
    Subject unreadableTexture = texture;
    unreadableTexture.stored.reset();
    Subject corruptTexture = texture;
    corruptTexture.entry.compressed = true;
    // Three bytes marked as compressed can't be decoded, unlike the unreadable case, where there
    // are no bytes at all.
    corruptTexture.stored = Bytes{1, 2, 3};
    Bytes gzipLike = to_bytes("0123456789abc");
    // Puts the gzip signature 1F 8B at offset 8 of otherwise plain text. The entry isn't
    // compressed, but stored like this it would be taken for an envelope.
    gzipLike[8] = 0x1F;
    gzipLike[9] = 0x8B;
    const EntryFileRead missing{ReadResult::cantOpen, {}, "No such file", {}, false, false};
    const EntryFileRead tooLarge{ReadResult::tooLarge, {}, "4 GiB or more", {}, false, false};
    EntryFileRead missingPicture = missing;
    missingPicture.png = true;
    missingPicture.pngPath = png;
    // Still carries cantOpen and its message, yet its case expects unsupportedFile: having both
    // files must be judged before the result of the read.
    EntryFileRead both = missingPicture;
    both.png = false;
    both.both = true;
    const ErrorKind cantOpen = ErrorKind::cantOpen;
    const ErrorKind unsupported = ErrorKind::unsupportedFile;
    const ErrorKind damaged = ErrorKind::damagedEntry;

    return {
        {"refused name", refusedName, {}, refused(cantOpen, ".\\..\\a.txt", kRefusedNameReason)},
        {"both the DDS file and the picture", texture, both,
         refused(unsupported, dds, "remove one of them")},
        {"no file", plain, missing, refused(cantOpen, txt, "No such file")},
        {"no picture", texture, missingPicture, refused(cantOpen, png, "No such file").from(png)},
        {"a file of 4 GiB", plain, tooLarge, refused(unsupported, txt, "4 GiB")},
        {"untouched", plain, read_ok(old), kept()},
        {"untouched, compressed", packed, read_ok(old), kept()},
        {"untouched DDS file", texture, read_ok(dds_of(tex)), kept()},
        {"edited", plain, read_ok(edited), stored(edited)},
        {"edited, compressed", packed, read_ok(edited), stored(edited)},
        {"edited, the old bytes unreadable", unreadable, read_ok(edited), stored(edited)},
        {"would read back as compressed", plain, read_ok(gzipLike),
         refused(unsupported, txt, "1F 8B")},
        {"a DDS file of another size", texture, read_ok(dds_of(dxt5(4, 4))),
         stored(dxt5(4, 4), "changes from DXT5 8x8")},
        {"no DDS file at a DDS path", texture, read_ok(edited), refused(unsupported, dds, "")},
        {"untouched picture", texture, picture(png_of(tex)), kept().from(png)},
        {"picture with the colour under alpha 0 cleared", texture,
         picture(png_of(tex, clear_transparent)), kept().from(png)},
        {"edited picture", texture, picture(png_of(tex, paint_corner)), stored({}).from(png)},
        {"no PNG at the picture's path", texture, picture(edited),
         refused(unsupported, png, "no PNG signature").from(png)},
        {"picture, the old bytes unreadable", unreadableTexture, picture(png_of(tex)),
         refused(damaged, "\\t.texture", "end of the archive").from(png)},
        {"picture, the old envelope corrupt", corruptTexture, picture(png_of(tex)),
         refused(damaged, "\\t.texture", "corrupt").from(png)},
    };
}

TEST(UpdateDecision, EachCaseKeepsStoresOrRefuses) {
    // The texture has colour under alpha 0 for the editor to clear.
    ASSERT_NE(png_of(dxt5(8, 8)), png_of(dxt5(8, 8), clear_transparent));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const Subject& subject = c.subject;
        const UpdateInput input{subject.entry, subject.disk, subject.stored};
        // Only a refused name rules out reading the file, which is why that case passes a default
        // EntryFileRead.
        EXPECT_EQ(update_reads_file(input), !subject.disk.refused);
        const UpdateDecision got = decide_update(input, c.file);
        const Expected& want = c.expected;
        EXPECT_EQ(got.keepSource, want.keepSource);
        EXPECT_EQ(got.error, want.error);
        if (want.error) {
            EXPECT_EQ(got.subject, want.subject);
        }
        EXPECT_EQ(got.filePath, want.filePath);
        // Searching for an empty string succeeds at once, so the check after this one is what
        // catches an unexpected note.
        const std::string& said = want.error ? got.reason : got.note;
        EXPECT_NE(said.find(want.said), std::string::npos) << said;
        if (!want.error && want.said.empty()) {
            EXPECT_EQ(got.note, "");
        }
        // Kept and refused entries must bring no new bytes, so there is nothing to decode for
        // them.
        if (got.keepSource) {
            EXPECT_TRUE(got.newStored.empty());
            continue;
        }
        // Decoding by the entry's own flag lets plain and compressed cases compare content,
        // without depending on the exact bytes the compressor produces.
        const auto payload = decode_envelope(got.newStored, subject.entry.compressed);
        ASSERT_TRUE(payload);
        if (!want.payload->empty()) {
            EXPECT_EQ(*payload, *want.payload);
        }
        // A texture made of a picture is one of the entry's own kind.
        const auto layout = texture_layout(*payload);
        // For the edited picture this is the check on content: DXT5 is lossy, so the case gives no
        // exact bytes, only the format that must survive.
        if (c.file.png) {
            EXPECT_TRUE(layout && layout->format == PixelFormat::dxt5);
        }
    }
}

}  // namespace
}  // namespace mirevolt
