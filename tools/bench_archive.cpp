/*
 * Makes synthetic archive contents for benchmarks: a plan of entries with a realistic mix of kinds
 * and sizes, and the bytes of each. plan_archive draws entry specs until their payload sizes add
 * up to the wanted total, and make_payload later turns one spec into bytes. Each spec carries its
 * own seed, so payloads can be made in any order, or one alone. payload_size works out the length
 * without making the bytes and has to agree with make_payload, or plans miss their target. Random
 * draws come from one running sequence per generator, so adding, removing or moving a draw changes
 * everything drawn after it.
 */
#include "tools/bench_archive.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/pak_writer.hpp"

namespace mirevolt::benchdata {
namespace {

// splitmix64: small, fast, and the same sequence on every platform and library.
struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed)
        : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    // The step added to the state is odd, so the state takes all 2^64 values before it repeats;
    // the shifts and multiplications then scramble it.
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0. The modulo favours low values by at most about one part in 2^32.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // The top 53 bits divided by 2^53, which a double holds exactly. The result can be 0 but stays
    // below 1, and word() relies on that for its index.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Takes one draw whatever p is; 0 is never true and 1 is always true.
    bool chance(double p) { return unit() < p; }
};

// Keeps no state, so a grid point has the same value whichever block or level asks for it. The
// casts to unsigned let negative coordinates and overflow wrap in a defined way.
std::uint32_t hash2(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u ^
                      static_cast<std::uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Value noise in [0, 1]: smooth over `cell` units, like the broad shapes of a painted image.
double smooth(double x, double y, double cell, std::uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    // floor, not a cast, so that coordinates below 0 also land in the cell to their left and tx
    // stays within 0 to 1.
    const auto ix = static_cast<std::int32_t>(std::floor(fx));
    const auto iy = static_cast<std::int32_t>(std::floor(fy));
    const double tx = fx - ix, ty = fy - iy;
    // Eases the weights so that their slope is 0 at cell borders, which hides the grid: a tx of
    // 0.25 becomes 0.15625.
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto v = [&](std::int32_t dx, std::int32_t dy) {
        // The top 24 bits over 2^24, so each corner lies in [0, 1) and so does any blend of
        // corners.
        return (hash2(ix + dx, iy + dy, seed) >> 8) * (1.0 / 16777216.0);
    };
    const double top = v(0, 0) + (v(1, 0) - v(0, 0)) * sx;
    const double bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * sx;
    return top + (bottom - top) * sy;
}

// Two octaves: broad areas with some detail in them.
double field(double x, double y, double cell, std::uint32_t seed) {
    // The weights add up to 1, which keeps the sum in range. The second octave takes seed + 1, so
    // callers wanting independent fields must keep their seeds at least 2 apart, as the colour
    // channels do with 0, 2 and 4.
    return 0.7 * smooth(x, y, cell, seed) + 0.3 * smooth(x, y, cell / 4, seed + 1);
}

// Drops the fraction before clamping: 260.7 gives 255 and -3 gives 0.
int clamp_byte(double v) {
    return std::clamp(static_cast<int>(v), 0, 255);
}

// Each channel must already be within 0 to 255, or its bits spill into the next field. For example
// (255, 128, 8) becomes 31, 32 and 1, packed as 0xFC01.
std::uint16_t rgb565(int r, int g, int b) {
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

void append_u16(Bytes& out, std::uint16_t v) {
    // Low byte first, whatever the byte order of the machine: 0x1234 is written as 34 12.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// 16 indices of `bits` bits: a ramp across the block along a direction, as block encoders
// give for a gradient, disturbed where the block has detail. `order` maps ramp steps to
// the format's index values.
std::uint64_t block_indices(Rng& rng, int bits, double noise, std::span<const int> order) {
    const int steps = static_cast<int>(order.size());
    // One direction for the whole block: across, down, or along either diagonal. In each case
    // `along` runs from 0 to 3.
    const int dir = static_cast<int>(rng.below(4));
    std::uint64_t out = 0;
    for (int p = 0; p < 16; ++p) {
        const int px = p % 4, py = p / 4;
        const int along = dir == 0   ? px
                          : dir == 1 ? py
                          : dir == 2 ? (px + py) / 2
                                     : (3 - px + py) / 2;
        // Stretches 0 to 3 over the whole ramp: with 8 steps the values are 0, 2, 4 and 7, so both
        // ends are reached.
        int step = along * (steps - 1) / 3;
        if (rng.chance(noise))
            step = static_cast<int>(rng.below(static_cast<std::uint32_t>(steps)));
        // Pixel p owns the bits from p * bits up. The value is widened before the shift because
        // 3-bit indices reach bit 47.
        out |= static_cast<std::uint64_t>(order[static_cast<std::size_t>(step)]) << (p * bits);
    }
    return out;
}

// Appends 8 bytes on either path: two 16-bit colours, then 32 bits of indices.
void append_color_block(Bytes& out, Rng& rng, double x, double y, double cell, std::uint32_t seed) {
    // Flat areas give blocks of one colour, equal to their neighbours'; detailed areas give
    // two endpoints around the local colour and a disturbed ramp of indices.
    const double detail = field(x, y, cell * 2, seed + 7);
    // Clearing the low three bits gives slowly changing areas the same colour over many blocks, so
    // that flat neighbours come out byte for byte alike and compress well.
    const int r = clamp_byte(255 * field(x, y, cell, seed)) & ~7;
    const int g = clamp_byte(255 * field(x, y, cell, seed + 2)) & ~7;
    const int b = clamp_byte(255 * field(x, y, cell, seed + 4)) & ~7;
    // Half the distance between the endpoints. A detail of 0.6 gives about 16, plus 0 or 4 at
    // random; below 0.4 no draw is taken.
    const int spread =
        detail < 0.4 ? 0
                     : static_cast<int>((detail - 0.4) * 80) + 4 * static_cast<int>(rng.below(2));
    const std::uint16_t c0 =
        rgb565(clamp_byte(r + spread), clamp_byte(g + spread), clamp_byte(b + spread));
    const std::uint16_t c1 =
        rgb565(clamp_byte(r - spread), clamp_byte(g - spread), clamp_byte(b - spread));
    append_u16(out, std::max(c0, c1));  // colour0 > colour1: the four-colour mode
    append_u16(out, std::min(c0, c1));
    // The endpoints are equal, so index 0, the first colour, serves every pixel.
    if (c0 == c1) {
        for (int i = 0; i < 4; ++i)
            out.push_back(0);
        return;
    }
    // In four-colour mode index 0 is the first colour, 1 the second, and 2 and 3 lie between them,
    // nearest the first colour first. A ramp from one end to the other is therefore 0, 2, 3, 1.
    static constexpr std::array<int, 4> kOrder = {0, 2, 3, 1};
    // The share of disturbed pixels grows with detail, from 0.1 at 0.4 to at most 0.46.
    const std::uint64_t idx = block_indices(rng, 2, 0.1 + 0.6 * (detail - 0.4), kOrder);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(idx >> (8 * i)));
}

// Appends 8 bytes on either path: two alpha endpoints, then 48 bits of indices.
void append_alpha_block(Bytes& out, Rng& rng, bool opaque, double x, double y, double cell,
                        std::uint32_t seed) {
    if (opaque) {
        // Both endpoints 255 and every index 0, which decodes to full alpha throughout.
        out.insert(out.end(), {255, 255, 0, 0, 0, 0, 0, 0});
        return;
    }
    const int a = clamp_byte(255 * field(x, y, cell, seed + 9));
    const int spread = static_cast<int>(rng.below(24));
    // The larger endpoint goes first, which selects the mode with eight alpha values. Clamping
    // can't make the two equal unless spread is 0, since `a` itself is already within 0 to 255.
    out.push_back(static_cast<std::uint8_t>(clamp_byte(a + spread)));
    out.push_back(static_cast<std::uint8_t>(clamp_byte(a - spread)));
    // As with the colours, index 1 is the far endpoint and 2 to 7 are the steps between.
    static constexpr std::array<int, 8> kOrder = {0, 2, 3, 4, 5, 6, 7, 1};
    const std::uint64_t idx = spread == 0 ? 0 : block_indices(rng, 3, 0.3, kOrder);
    // 16 indices of 3 bits fill exactly 6 bytes, lowest first.
    for (int i = 0; i < 6; ++i)
        out.push_back(static_cast<std::uint8_t>(idx >> (8 * i)));
}

struct Vocabulary {
    std::vector<std::string> words;
    Vocabulary() {
        static constexpr std::string_view kSyllables[] = {
            "ka",  "ro",  "mi",  "tal", "ven", "dor", "sha", "lin", "gor", "e",   "ul",  "bra",
            "thi", "mo",  "zek", "an",  "fir", "wyn", "cal", "dra", "ost", "pel", "qua", "ri",
            "sul", "tor", "ux",  "vel", "ya",  "zor", "hal", "ith", "mar", "nok", "or",  "ste"};
        // A fixed seed, so every payload and every file name shares one word list whatever seed
        // the caller uses.
        Rng rng(42);
        for (int i = 0; i < 400; ++i) {
            std::string word;
            // Two or three syllables. The same word can turn up more than once.
            const int parts = 2 + static_cast<int>(rng.below(2));
            for (int p = 0; p < parts; ++p)
                word += kSyllables[rng.below(std::size(kSyllables))];
            words.push_back(std::move(word));
        }
    }
};

// The reference stays valid until the program ends, since the list is built once and not changed
// afterwards.
const std::string& word(Rng& rng) {
    static const Vocabulary vocabulary;
    // Squared draw: some words are common, most are rare, as in real text.
    const double u = rng.unit();
    // Half the draws fall in the first quarter of the list: a u of 0.5 gives index 100 of 400. As
    // u stays below 1 the index stays inside.
    return vocabulary.words[static_cast<std::size_t>(u * u * vocabulary.words.size())];
}

void append_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::string number(Rng& rng) {
    // Seven in ten numbers are below 100, the rest below 100000.
    return std::to_string(rng.below(rng.chance(0.7) ? 100 : 100000));
}

void append_script_function(Bytes& out, Rng& rng) {
    append_text(out, "function " + word(rng) + "_" + word(rng) + "(" + word(rng) + ", " +
                         word(rng) + ")\n");
    // 2 to 11 statements, each of one of five forms with equal chance.
    const int statements = 2 + static_cast<int>(rng.below(10));
    for (int s = 0; s < statements; ++s) {
        switch (rng.below(5)) {
            case 0:
                append_text(out, "    local " + word(rng) + " = " + number(rng) + "\n");
                break;
            case 1:
                append_text(out, "    if " + word(rng) + "." + word(rng) + " > " + number(rng) +
                                     " then\n        " + word(rng) + ":" + word(rng) + "(\"" +
                                     word(rng) + " " + word(rng) + "\", " + number(rng) +
                                     ")\n    end\n");
                break;
            case 2:
                append_text(out, "    -- " + word(rng) + " " + word(rng) + " " + word(rng) + " " +
                                     word(rng) + "\n");
                break;
            case 3:
                append_text(out, "    " + word(rng) + "." + word(rng) + " = " + word(rng) + "." +
                                     word(rng) + " + " + number(rng) + "\n");
                break;
            default:
                append_text(out, "    return " + word(rng) + "(" + number(rng) + ")\n");
                break;
        }
    }
    append_text(out, "end\n\n");
}

}  // namespace

// Writes the blocks of each mip level, largest level first. A `levels` of 0 means the whole chain
// down to 1x1, and a count beyond the chain stops there too.
Bytes s3tc_pixels(bool dxt5, std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                  std::uint32_t levels) {
    Rng rng(seed);
    const bool opaque = rng.chance(0.5);
    const double cell = 16 + rng.below(48);  // in blocks of the top level
    Bytes out;
    for (std::uint32_t level = 0; levels == 0 || level < levels; ++level) {
        // The shorter side stays at 1 once it has shrunk away: 64x32 ends with 2x1 and 1x1. Partly
        // filled blocks at the edges count as whole ones.
        const std::uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
        const std::uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
        // Maps a block to its place in the top level, so smaller levels show the same picture:
        // block (3, 2) of level 2 is sampled at (12, 8).
        const double scale = static_cast<double>(1u << level);
        for (std::uint32_t by = 0; by < bh; ++by) {
            for (std::uint32_t bx = 0; bx < bw; ++bx) {
                const double x = bx * scale, y = by * scale;
                // DXT5 stores the alpha half of each block before the colour half.
                if (dxt5) append_alpha_block(out, rng, opaque, x, y, cell, seed);
                append_color_block(out, rng, x, y, cell, seed);
            }
        }
        if (w == 1 && h == 1) break;
    }
    return out;
}

Bytes bgr_pixels(std::uint32_t depth, std::uint32_t width, std::uint32_t height,
                 std::uint32_t seed) {
    Rng rng(seed);
    // 3 or 4 bytes per pixel. The three colour bytes are written either way, and the fourth,
    // alpha, only for a depth of 32.
    const std::uint32_t channels = depth / 8;
    const double cell = 24 + rng.below(64);
    const bool opaque = rng.chance(0.5);
    // Interface art: flat posterised areas. Painted texture: smooth areas with a little grain.
    const bool flat = rng.chance(0.5);
    const int levels = flat ? 24 : 256;
    const std::uint32_t grainMask = flat ? 0 : 7;
    Bytes out;
    out.reserve(static_cast<std::size_t>(width) * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // One draw serves the whole pixel: each channel takes its grain from a different byte
            // of it. It is drawn for flat images too.
            const std::uint64_t grain = rng.next();
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Rounds down to one of `levels` steps and stretches them over 0 to 255: with 24
                // levels a field of 0.5 is step 12, which gives 133.
                const int v =
                    static_cast<int>(levels * field(x, y, cell, seed + 2 * c)) * 255 / (levels - 1);
                // Grain adds up to 7, so bright pixels need the clamp to keep from wrapping round
                // to dark.
                out.push_back(
                    static_cast<std::uint8_t>(clamp_byte(v + ((grain >> (8 * c)) & grainMask))));
            }
            if (channels == 4) {
                const double a = opaque ? 255 : 255 * smooth(x, y, cell, seed + 9);
                out.push_back(static_cast<std::uint8_t>(clamp_byte(a)));
            }
        }
    }
    return out;
}

Bytes script_text(std::uint32_t size, std::uint32_t seed) {
    Rng rng(seed);
    Bytes out;
    // The extra room is for the last function, which usually runs past `size` before it is cut.
    out.reserve(size + 1024);
    while (out.size() < size)
        append_script_function(out, rng);
    // Exactly `size` bytes, as payload_size reports, even if that cuts a function in the middle.
    out.resize(size);
    return out;
}

Bytes config_text(std::uint32_t size, std::uint32_t seed) {
    Rng rng(seed);
    Bytes out;
    out.reserve(size + 1024);
    while (out.size() < size) {
        append_text(out, "[" + word(rng) + "_" + word(rng) + "]\n");
        const int keys = 1 + static_cast<int>(rng.below(8));
        for (int k = 0; k < keys; ++k) {
            // Half the lines hold a whole number, a quarter a quoted word and a quarter a number
            // with a decimal point.
            if (rng.chance(0.5))
                append_text(out, word(rng) + " = " + number(rng) + "\n");
            else if (rng.chance(0.5))
                append_text(out, word(rng) + "_" + word(rng) + " = \"" + word(rng) + "\"\n");
            else
                append_text(out, word(rng) + " = " + number(rng) + "." + number(rng) + "\n");
        }
        append_text(out, "\n");
    }
    out.resize(size);
    return out;
}

// A 12-byte header, then vertices, then 16-bit indices up to `size`. For 48000 bytes that is 1000
// vertices in 32000 bytes, which leaves 15988 bytes for 7994 indices.
Bytes model_data(std::uint32_t size, std::uint32_t seed) {
    Rng rng(seed);
    Bytes out;
    out.reserve(size + 64);
    const std::uint32_t vertices = size / 48;  // 32 bytes of vertex, about 16 of indices
    append_u32le(out, fourcc("MDL1"));
    append_u32le(out, vertices);
    append_u32le(out, seed);
    auto append_float = [&](double v) {
        const float f = static_cast<float>(v);
        std::uint32_t bits;
        // Copies the bits of the float, so that they can be written low byte first like the other
        // fields.
        std::memcpy(&bits, &f, 4);
        append_u32le(out, bits);
    };
    for (std::uint32_t i = 0; i < vertices && out.size() + 32 <= size; ++i) {
        // Positions on a noisy surface, a unit normal, texture coordinates: float data whose
        // low mantissa bits are as good as random.
        const double u = rng.unit(), v = rng.unit();
        append_float(u * 10 - 5);
        append_float(v * 10 - 5);
        // A height from 0 to 2 that varies smoothly over the surface, plus a little jitter to fill
        // the low bits.
        append_float(2 * smooth(u * 64, v * 64, 8, seed) + rng.unit() * 0.01);
        // With nz at 1 the length can't be 0, so the divisions below are sound.
        const double nx = rng.unit() - 0.5, ny = rng.unit() - 0.5, nz = 1.0;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        append_float(nx / len);
        append_float(ny / len);
        append_float(nz / len);
        append_float(u);
        append_float(v);
    }
    // Triangle indices, mostly near one another as in a strip-ordered mesh.
    std::uint32_t base = 0;
    while (out.size() + 2 <= size) {
        // Moves on by 0 to 2 per index and starts over at the last vertex. The max keeps the
        // modulo from dividing by 0 when `size` is under 48 and there are no vertices.
        base = (base + rng.below(3)) % std::max(1u, std::min(vertices, 65535u));
        append_u16(out, static_cast<std::uint16_t>(base + rng.below(4)));
    }
    // Adds a zero byte when an odd one is left over, and cuts the header when `size` is smaller
    // than that.
    out.resize(size);
    return out;
}

Bytes sound_data(std::uint32_t size, std::uint32_t seed) {
    Rng rng(seed);
    Bytes out;
    out.reserve(size + 64);
    append_u32le(out, fourcc("RIFF"));
    // A RIFF length leaves out the 8 bytes of the tag and the length itself. `size` must be at
    // least 8 or this wraps; planned sounds start at 24 KiB.
    append_u32le(out, size - 8);
    append_u32le(out, fourcc("WAVE"));
    append_u32le(out, fourcc("fmt "));
    const bool pcm = rng.chance(0.5);  // else an already packed stream, as good as noise
    // Radians per sample, from 0.01 to 0.06: one wave lasts between about 628 and 105 samples.
    const double pitch = 0.01 + rng.unit() * 0.05;
    double phase = 0;
    while (out.size() + 2 <= size) {
        if (!pcm) {
            out.push_back(static_cast<std::uint8_t>(rng.next()));
            continue;
        }
        phase += pitch;
        const double noise = (static_cast<double>(rng.below(4096)) - 2048);
        // A negative double can't be converted straight to an unsigned type, so it goes through
        // int16_t, which keeps the two's complement bits.
        append_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                            std::clamp(9000 * std::sin(phase) + noise, -32768.0, 32767.0))));
    }
    // The loop stops when fewer than 2 bytes are left, so a packed stream, written byte by byte,
    // gets its last byte from here as a zero.
    out.resize(size);
    return out;
}

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::dxt1:
            return "dxt1";
        case Kind::dxt5:
            return "dxt5";
        case Kind::bgr24:
            return "bgr24";
        case Kind::abgr32:
            return "abgr32";
        case Kind::script:
            return "script";
        case Kind::config:
            return "config";
        case Kind::model:
            return "model";
        case Kind::sound:
            return "sound";
    }
    return "?";
}

// Walks the same mip chain as s3tc_pixels. A 64x32 dxt1 texture has 128 + 32 + 8 + 2 + 1 + 1 + 1 =
// 173 blocks of 8 bytes, and with the 32 on top that makes 1416.
std::uint64_t payload_size(const EntrySpec& item) {
    switch (item.kind) {
        case Kind::dxt1:
        case Kind::dxt5: {
            std::uint64_t bytes = 0;
            for (std::uint32_t level = 0;; ++level) {
                const std::uint32_t w = std::max(1u, item.width >> level);
                const std::uint32_t h = std::max(1u, item.height >> level);
                // Starting from a 64-bit factor keeps the whole product in 64 bits.
                bytes +=
                    std::uint64_t{(w + 3) / 4} * ((h + 3) / 4) * (item.kind == Kind::dxt1 ? 8 : 16);
                if (w == 1 && h == 1) break;
            }
            return 32 + bytes;
        }
        case Kind::bgr24:
            return 32 + std::uint64_t{item.width} * item.height * 3;
        case Kind::abgr32:
            return 32 + std::uint64_t{item.width} * item.height * 4;
        // The other generators cut or pad their output to exactly this size.
        default:
            return item.size;
    }
}

// The result depends on the spec alone. A value outside the enum gives no bytes.
Bytes make_payload(const EntrySpec& item) {
    using pakwriter::texture_payload;
    switch (item.kind) {
        case Kind::dxt1:
        case Kind::dxt5: {
            const bool dxt5 = item.kind == Kind::dxt5;
            return texture_payload(fourcc("S3TC"), dxt5 ? fourcc("DXT5") : fourcc("DXT1"),
                                   item.width, item.height,
                                   s3tc_pixels(dxt5, item.width, item.height, item.seed));
        }
        // Uncompressed textures have a single level, without a mip chain, and payload_size counts
        // them the same way.
        case Kind::bgr24:
            return texture_payload(fourcc(" BGR"), 0, item.width, item.height,
                                   bgr_pixels(24, item.width, item.height, item.seed));
        case Kind::abgr32:
            return texture_payload(fourcc("ABGR"), 0, item.width, item.height,
                                   bgr_pixels(32, item.width, item.height, item.seed));
        case Kind::script:
            return script_text(item.size, item.seed);
        case Kind::config:
            return config_text(item.size, item.seed);
        case Kind::model:
            return model_data(item.size, item.seed);
        case Kind::sound:
            return sound_data(item.size, item.seed);
    }
    return {};
}

namespace {

struct KindMix {
    Kind kind;
    std::uint32_t weight;  // entries per 1000
    double compressed;     // share of these entries stored compressed
};

// The weights add up to 1000, which next_kind divides by. Change one and another has to give way,
// or the kinds no longer get the shares written here.
constexpr KindMix kMix[] = {
    {Kind::dxt1, 320, 0.7},  {Kind::dxt5, 150, 0.7},   {Kind::bgr24, 40, 0.9},
    {Kind::abgr32, 40, 0.9}, {Kind::script, 160, 0.9}, {Kind::config, 110, 0.9},
    {Kind::model, 120, 0.5}, {Kind::sound, 60, 0.1},
};
constexpr double kTrailerShare = 0.1;

// Where the mix stands: entries drawn so far per kind. Kinds, sizes and the compressed flag
// are spread evenly rather than drawn at random, so that an archive of 64 MiB holds the same
// shares of every kind, size and compression as one of 2 GiB, and time per payload byte can
// be compared between sizes.
struct MixState {
    // Besides the shares, this count gives each entry its place in the size and compression
    // sequences of its kind.
    std::array<std::uint32_t, std::size(kMix)> drawn{};
    std::array<double, std::size(kMix)> offset{};  // from the seed: where each sequence starts
    std::uint32_t total = 0;

    // Takes one draw per kind, so it has to run before the first entry is drawn for a plan to
    // repeat.
    explicit MixState(Rng& rng) {
        for (double& o : offset)
            o = rng.unit();
    }
};

// The kind furthest behind its share (weighted round robin).
std::size_t next_kind(const MixState& mix) {
    std::size_t best = 0;
    double bestDeficit = -1e300;
    for (std::size_t k = 0; k < std::size(kMix); ++k) {
        // What the kind should have after this entry, less what it has. With all offsets 0 the
        // first entry is dxt1 at 0.32; that drops it to -0.36 for the second, and script leads
        // with 0.32 against 0.30 for dxt5.
        const double deficit =
            kMix[k].weight * (mix.total + 1 + mix.offset[k]) / 1000.0 - mix.drawn[k];
        if (deficit > bestDeficit) {
            best = k;
            bestDeficit = deficit;
        }
    }
    return best;
}

// The n-th point of the base-2 van der Corput sequence, shifted by `offset`: any run of
// consecutive n from 0 covers [0, 1) evenly.
double spread(std::uint32_t n, double offset) {
    // Mirrors the bits of n, so that 1, 2 and 3 become 0.5, 0.25 and 0.75, each landing in the
    // widest gap left.
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit)
        reversed |= ((n >> bit) & 1u) << (31 - bit);
    const double v = reversed / 4294967296.0 + offset;
    // Wraps past 1: 0.5 with an offset of 0.6 gives 0.1.
    return v - std::floor(v);
}

// Log-uniform in [lo, hi] at quantile q: many small entries, few large ones.
std::uint32_t log_between(double q, std::uint32_t lo, std::uint32_t hi) {
    // lo must be above 0 for the logarithm. A q of 0.5 gives the geometric mean: between 1024 and
    // 98304 that is 10033.
    const double v = std::exp(std::log(lo) + q * (std::log(hi) - std::log(lo)));
    return std::clamp(static_cast<std::uint32_t>(v), lo, hi);
}

// A power of two 2^lo .. 2^hi at quantile q, the middle sizes most often (triangular weights).
std::uint32_t side_between(double q, std::uint32_t lo, std::uint32_t hi) {
    // For 6 to 10 there are five sizes with weights 1, 2, 3, 2, 1 out of 9. A q of 0.5 passes 1/9
    // and 3/9 and stops at 6/9, which gives 256.
    const std::uint32_t levels = hi - lo + 1;
    double total = 0;
    for (std::uint32_t j = 0; j < levels; ++j)
        total += std::min(j + 1, levels - j);
    double below = 0;
    for (std::uint32_t j = 0; j < levels; ++j) {
        below += std::min(j + 1, levels - j) / total;
        if (q < below) return 1u << (lo + j);
    }
    // Reached only if rounding leaves the sum of the weights just short of q.
    return 1u << hi;
}

std::string directory_for(Kind kind, Rng& rng) {
    static constexpr std::string_view kAreas[] = {"world", "characters", "items", "effects",
                                                  "interface"};
    std::string dir;
    switch (kind) {
        case Kind::dxt1:
        case Kind::dxt5:
            dir = "\\textures";
            break;
        case Kind::bgr24:
        case Kind::abgr32:
            dir = "\\textures\\interface";
            break;
        case Kind::script:
            dir = "\\scripts";
            break;
        case Kind::config:
            dir = "\\config";
            break;
        case Kind::model:
            dir = "\\models";
            break;
        case Kind::sound:
            dir = "\\sounds";
            break;
    }
    // Interface art and config files go without an area, so their folders are one level shallower.
    if (kind != Kind::bgr24 && kind != Kind::abgr32 && kind != Kind::config)
        dir.append("\\").append(kAreas[rng.below(std::size(kAreas))]);
    // A small, fixed set of directory names per level, so that directories are shared.
    Rng names(rng.below(12));
    dir.append("\\").append(word(names));
    // This name comes from the small generator too, so the first name's seed fixes it. Each of the
    // 12 seeds gives two endings at most, with or without this level.
    if (rng.chance(0.5)) dir.append("\\").append(word(names));
    return dir;
}

const char* extension_for(Kind kind) {
    switch (kind) {
        case Kind::dxt1:
        case Kind::dxt5:
            return ".texture";
        case Kind::bgr24:
        case Kind::abgr32:
            return ".tga";
        case Kind::script:
            return ".script";
        case Kind::config:
            return ".ini";
        case Kind::model:
            return ".mdl";
        case Kind::sound:
            return ".wav";
    }
    return ".bin";
}

EntrySpec draw_entry(Rng& rng, MixState& mix) {
    const std::size_t k = next_kind(mix);
    // n counts within the kind and drives size, shape and compression; index counts over the whole
    // plan and goes into the name.
    const std::uint32_t n = mix.drawn[k]++;
    const std::uint32_t index = mix.total++;
    const double q = spread(n, mix.offset[k]);
    EntrySpec item;
    item.kind = kMix[k].kind;
    item.seed = static_cast<std::uint32_t>(rng.next());
    const bool wide = n % 10 >= 7;  // 3 in 10 textures are twice as wide as high
    switch (item.kind) {
        case Kind::dxt1:
        case Kind::dxt5:
            // Sides from 64 to 1024; the uncompressed kinds below run from 32 to 512.
            item.width = side_between(q, 6, 10);
            item.height = wide ? item.width / 2 : item.width;
            break;
        case Kind::bgr24:
        case Kind::abgr32:
            item.width = side_between(q, 5, 9);
            item.height = wide ? item.width / 2 : item.width;
            break;
        case Kind::script:
            item.size = log_between(q, 1024, 96 * 1024);
            break;
        case Kind::config:
            item.size = log_between(q, 256, 16 * 1024);
            break;
        case Kind::model:
            item.size = log_between(q, 16 * 1024, 2 * 1024 * 1024);
            break;
        case Kind::sound:
            item.size = log_between(q, 24 * 1024, 3 * 1024 * 1024);
            break;
    }
    // Compressed for the kind's share of its entries, spread evenly among them.
    const double share = kMix[k].compressed, start = mix.offset[k];
    // True whenever the running total of shares passes a whole number. With a share of 0.7 and a
    // start of 0 the totals are 0.7, 1.4, 2.1 and 2.8, so entries 1 and 2 are compressed and 0 and
    // 3 are not.
    item.compressed = std::floor((n + 1) * share + start) > std::floor(n * share + start);
    item.trailer = rng.chance(kTrailerShare);
    char file[32];
    // The number differs for each entry, so names stay unique even when folder and word repeat.
    // Past 99999 it just grows wider, which the buffer has room for.
    std::snprintf(file, sizeof file, "_%05u", index);
    item.name = directory_for(item.kind, rng) + "\\" + word(rng) + file + extension_for(item.kind);
    return item;
}

}  // namespace

// Stops at the first entry that reaches the target, so the plan can overshoot by part of that
// entry; a target of 0 gives an empty plan. With the same seed a larger target begins with the
// same entries as a smaller one.
std::vector<EntrySpec> plan_archive(std::uint64_t payloadBytes, std::uint32_t seed) {
    // Every size draws from the same mix, so that cost per payload byte compares across sizes.
    Rng rng(seed);
    std::vector<EntrySpec> plan;
    MixState mix(rng);
    std::uint64_t total = 0;
    while (total < payloadBytes) {
        plan.push_back(draw_entry(rng, mix));
        // Counts payloads at full size, whether or not the entry is to be stored compressed.
        total += payload_size(plan.back());
    }
    return plan;
}

}  // namespace mirevolt::benchdata
