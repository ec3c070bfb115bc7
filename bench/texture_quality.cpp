// Quality and speed of DXT1 and DXT5 encoders on real textures: mirevolt's own path (a PNG
// picture packed into a texture entry), libsquish's range and cluster fits (as built for
// mirevolt: with its SSE2 code), stb_dxt (normal and high quality), nvcompress and
// ImageMagick's DDS writer. Prints per encoder the mean RGB PSNR (alpha-weighted for DXT5:
// error under alpha 0 doesn't count), the alpha PSNR for DXT5 and MPix/s on one core (the two
// tools: with starting the process and reading the PNG).
//
//   mirevolt_texture_quality DXT1 a.png b.png ... -- DXT5 c.png d.png ...
#include <squish.h>

#include <cstring>  // stb_dxt's implementation uses memcpy
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codec/png.hpp"
#include "codec/texture_pixels.hpp"
#include "codec/texture_png.hpp"
#include "run/console.hpp"

namespace {

using namespace mirevolt;
namespace fs = std::filesystem;

// A file that can't be opened gives empty Bytes and no error; tool() counts on that when a program
// has written nothing.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Blocks of the top level, encoded by one encoder; `seconds` its time.
using Encoder = std::function<Bytes(const Image&, bool dxt5, const fs::path& png, double&)>;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Puts a 32-byte header before the blocks: little-endian fields for magic, format, width, height
// and data size, with the last 12 bytes left zero. Encoders deliver bare blocks, and this gives
// them the form that png_to_texture and decode_texture_top take.
Bytes payload_of(const Image& image, bool dxt5, ByteView blocks) {
    Bytes payload(32, 0);
    store_u32le(&payload[0], kMagicS3tc);
    store_u32le(&payload[4], dxt5 ? fourcc("DXT5") : fourcc("DXT1"));
    store_u32le(&payload[8], image.width);
    store_u32le(&payload[12], image.height);
    store_u32le(&payload[16], static_cast<std::uint32_t>(blocks.size()));
    append_bytes(payload, blocks);
    return payload;
}

// Sides round up to whole blocks of 4 by 4 pixels, at 8 bytes each in DXT1 and 16 in DXT5: 5 by 3
// pixels in DXT5 make 2 * 1 * 16 = 32 bytes.
std::size_t top_bytes(const Image& image, bool dxt5) {
    return (image.width + 3) / 4 * ((image.height + 3) / 4) * (dxt5 ? 16 : 8);
}

// `image` gives only the size here; the pixels come from the PNG file, which main writes from the
// same image. The file is read before the clock starts, but decoding it is part of the measured
// time, unlike for the library encoders, which get raw pixels.
Bytes mirevolt_path(const Image& image, bool dxt5, const fs::path& png, double& seconds) {
    // A one-level texture of other pixels: every block is encoded from the picture.
    Bytes other(top_bytes(image, dxt5), 0);
    const Bytes source = payload_of(image, dxt5, other);
    const Bytes file = read_all(png);
    const double start = now();
    const PngTexture packed = png_to_texture(source, file, run_serially);
    seconds = now() - start;
    return Bytes(packed.payload.begin() + 32, packed.payload.end());
}

// `weighted`: colour weighted by alpha in DXT5, as mirevolt encodes.
Encoder squish_fit(int fit, bool weighted = false) {
    return [fit, weighted](const Image& image, bool dxt5, const fs::path&, double& seconds) {
        Bytes blocks(top_bytes(image, dxt5));
        // DXT1 ignores `weighted`, so both cluster fit rows do the same work there.
        const int flags =
            dxt5 ? squish::kDxt5 | (weighted ? squish::kWeightColourByAlpha : 0) : squish::kDxt1;
        const double start = now();
        squish::CompressImage(image.rgba.data(), int(image.width), int(image.height), blocks.data(),
                              fit | flags);
        seconds = now() - start;
        return blocks;
    };
}

Encoder stb(int mode) {
    return [mode](const Image& image, bool dxt5, const fs::path&, double& seconds) {
        Bytes blocks(top_bytes(image, dxt5));
        const std::size_t bytes = dxt5 ? 16 : 8;
        const double start = now();
        std::uint8_t* out = blocks.data();
        for (std::uint32_t by = 0; by < (image.height + 3) / 4; ++by) {
            for (std::uint32_t bx = 0; bx < (image.width + 3) / 4; ++bx, out += bytes) {
                std::uint8_t block[64];
                for (std::uint32_t y = 0; y < 4; ++y)
                    for (std::uint32_t x = 0; x < 4; ++x) {
                        // stb_dxt takes full blocks of 16 RGBA pixels, so a block that hangs over
                        // the edge repeats the last column or row: at width 6, x = 3 in the second
                        // block asks for column 7 and gets column 5. This gathering is within the
                        // measured time.
                        const std::uint32_t px = std::min(bx * 4 + x, image.width - 1);
                        const std::uint32_t py = std::min(by * 4 + y, image.height - 1);
                        std::copy_n(&image.rgba[(std::size_t{py} * image.width + px) * 4], 4,
                                    &block[(y * 4 + x) * 4]);
                    }
                stb_compress_dxt_block(out, block, dxt5 ? 1 : 0, mode);
            }
        }
        seconds = now() - start;
        return blocks;
    };
}

// A tool that writes a DDS file: its pixel data behind the 128-byte header, top level only.
Encoder tool(std::function<std::string(const fs::path& in, const fs::path& out, bool dxt5)> line) {
    return [line](const Image& image, bool dxt5, const fs::path& png, double& seconds) {
        const fs::path out = fs::temp_directory_path() / "mirevolt-quality.dds";
        // The tools share this one path for all pictures. Without the removal, a run that writes
        // nothing could be scored on the output of an earlier one.
        fs::remove(out);
        const std::string command = line(png, out, dxt5) + " >/dev/null 2>&1";
        const double start = now();
        const int status = std::system(command.c_str());
        seconds = now() - start;
        const Bytes dds = read_all(out);
        const std::size_t size = top_bytes(image, dxt5);
        // Empty blocks don't have the expected size, so score() marks the encoder as failed and
        // the run goes on with the next one.
        if (status != 0 || dds.size() < 128 + size) return Bytes{};
        return Bytes(dds.begin() + 128, dds.begin() + 128 + std::ptrdiff_t(size));
    };
}

// Sums over the pictures of one encoder in one format; main divides them when it prints. `failed`
// is never reset, so one bad picture spoils the encoder's cells for that format.
struct Score {
    double rgbPsnr = 0, alphaPsnr = 0, pixels = 0, seconds = 0;
    int count = 0;
    bool failed = false;
};

// An exact match has no finite value and counts as 99 dB. A mean squared error of 1 gives 10 *
// log10(65025), about 48.13 dB.
double psnr(double mse) {
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void score(const Image& image, bool dxt5, ByteView blocks, double seconds, Score& s) {
    if (blocks.size() != top_bytes(image, dxt5)) {
        s.failed = true;
        return;
    }
    const auto decoded = decode_texture_top(payload_of(image, dxt5, blocks));
    double rgb = 0, weight = 0, alpha = 0;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* a = &image.rgba[i * 4];
        const std::uint8_t* b = &decoded->rgba[i * 4];
        // The weight is the original's alpha, not the decoded one; in DXT1 each pixel weighs 1.
        const double w = dxt5 ? a[3] / 255.0 : 1.0;
        // The squares are averaged over the three channels: an opaque pixel that is off by 6 in
        // red alone adds 36 / 3 = 12.
        for (int c = 0; c < 3; ++c)
            rgb += w * (a[c] - b[c]) * (a[c] - b[c]) / 3;
        weight += w;
        alpha += double(a[3] - b[3]) * (a[3] - b[3]);
    }
    // A fully transparent picture has weight 0, which can't be divided by; its colour counts as an
    // exact match.
    s.rgbPsnr += psnr(weight > 0 ? rgb / weight : 0);
    s.alphaPsnr += psnr(alpha / pixels);
    s.pixels += pixels;
    s.seconds += seconds;
    ++s.count;
}

}  // namespace

int main(int argc, char** argv) {
    struct Named {
        const char* name;
        Encoder encoder;
    };
    const std::vector<Named> encoders = {
        {"mirevolt (`u` from a PNG)", mirevolt_path},
        {"libsquish range fit", squish_fit(squish::kColourRangeFit)},
        {"libsquish cluster fit", squish_fit(squish::kColourClusterFit)},
        {"libsquish cluster fit, colour weighted by alpha in DXT5",
         squish_fit(squish::kColourClusterFit, true)},
        {"libsquish iterative cluster fit", squish_fit(squish::kColourIterativeClusterFit)},
        {"stb_dxt", stb(STB_DXT_NORMAL)},
        {"stb_dxt high quality", stb(STB_DXT_HIGHQUAL)},
        {"nvcompress", tool([](const fs::path& in, const fs::path& out, bool dxt5) {
             return std::string("nvcompress -nomips ") + (dxt5 ? "-bc3 '" : "-bc1 '") +
                    in.string() + "' '" + out.string() + "'";
         })},
        {"ImageMagick", tool([](const fs::path& in, const fs::path& out, bool dxt5) {
             return "convert '" + in.string() +
                    "' -define dds:compression=" + (dxt5 ? "dxt5" : "dxt1") +
                    " -define dds:mipmaps=0 'DDS:" + out.string() + "'";
         })},
    };
    // Two slots per encoder, DXT1 at e * 2 and DXT5 right behind it, so the bool dxt5 serves as
    // the offset: encoder 3 uses slots 6 and 7.
    std::vector<Score> scores(encoders.size() * 2);
    bool dxt5 = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "DXT1" || arg == "DXT5" || arg == "--") {
            // DXT5 and -- both switch to DXT5, DXT1 switches back, and pictures before any marker
            // count as DXT1.
            dxt5 = arg == "DXT5" || (arg == "--" ? true : dxt5);
            continue;
        }
        DecodedPng png = decode_png(read_all(arg), kMaxPngPixels);
        if (!png.image) {
            std::fprintf(stderr, "%s: %s\n", arg.c_str(), png_fault_text(png.fault).c_str());
            return 1;
        }
        Image image = std::move(*png.image);
        // DXT1 textures are opaque: the pictures are compared without alpha.
        if (!dxt5)
            for (std::size_t i = 3; i < image.rgba.size(); i += 4)
                image.rgba[i] = 255;
        // The tools read a PNG file: one that holds exactly the compared pixels.
        const fs::path file = fs::temp_directory_path() / "mirevolt-quality.png";
        // The temporary stream closes at the end of this statement, so the file is closed before
        // an encoder opens it. The encoded PNGs also live until then, which keeps the data pointer
        // valid during the write.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(encode_png(image, dxt5)->data()),
                   std::streamsize(encode_png(image, dxt5)->size()));
        for (std::size_t e = 0; e < encoders.size(); ++e) {
            double seconds = 0;
            const Bytes blocks = encoders[e].encoder(image, dxt5, file, seconds);
            score(image, dxt5, blocks, seconds, scores[e * 2 + dxt5]);
        }
    }
    std::printf(
        "| encoder | DXT1 RGB PSNR dB | DXT1 MPix/s | DXT5 RGB PSNR dB (alpha-weighted) "
        "| DXT5 alpha PSNR dB | DXT5 MPix/s |\n|---|---|---|---|---|---|\n");
    for (std::size_t e = 0; e < encoders.size(); ++e) {
        const Score& one = scores[e * 2];
        const Score& five = scores[e * 2 + 1];
        // A format without pictures also prints as failed. The std::max guards in the calls below
        // are needed because `value` is computed before this check, when the count or the time may
        // still be 0.
        auto cell = [](const Score& s, double value) {
            char text[32];
            if (s.failed || s.count == 0) return std::string("failed");
            std::snprintf(text, sizeof text, "%.2f", value);
            return std::string(text);
        };
        // The PSNR columns are means of the per-picture dB values, while MPix/s divides all pixels
        // by all seconds: 4 MPix in 0.5 s and 1 MPix in 0.5 s give 5.00.
        std::printf("| %s | %s | %s | %s | %s | %s |\n", encoders[e].name,
                    cell(one, one.rgbPsnr / std::max(one.count, 1)).c_str(),
                    cell(one, one.pixels / 1e6 / std::max(one.seconds, 1e-9)).c_str(),
                    cell(five, five.rgbPsnr / std::max(five.count, 1)).c_str(),
                    cell(five, five.alphaPsnr / std::max(five.count, 1)).c_str(),
                    cell(five, five.pixels / 1e6 / std::max(five.seconds, 1e-9)).c_str());
    }
    return 0;
}
