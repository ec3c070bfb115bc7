// Codec microbenchmarks: envelope decode and encode, and each texture conversion, each next
// to plain zlib, plain libdeflate (or a plain copy) over the same bytes, so that what the
// codec adds shows.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <squish.h>

#include <cstring>
#include <random>

#include "codec/envelope.hpp"
#include "codec/png.hpp"
#include "codec/texture.hpp"
#include "codec/texture_png.hpp"
#include "tools/bench_archive.hpp"
#include "tools/pak_writer.hpp"

namespace {

using namespace mirevolt;
using namespace mirevolt::benchdata;
using pakwriter::texture_payload;

// Payloads of the benchmark archive's kinds, made once.
enum Sample { dxt1_512, dxt5_1024, abgr_256, script_64k, model_1m, sampleCount };

const Bytes& sample(int which) {
    static const std::vector<Bytes> samples = [] {
        std::vector<Bytes> out(sampleCount);
        out[dxt1_512] =
            texture_payload(kMagicS3tc, fourcc("DXT1"), 512, 512, s3tc_pixels(false, 512, 512, 1));
        out[dxt5_1024] = texture_payload(kMagicS3tc, fourcc("DXT5"), 1024, 1024,
                                         s3tc_pixels(true, 1024, 1024, 2));
        out[abgr_256] = texture_payload(kMagicAbgr, 0, 256, 256, bgr_pixels(32, 256, 256, 3));
        out[script_64k] = script_text(64 * 1024, 4);
        out[model_1m] = model_data(1024 * 1024, 5);
        return out;
    }();
    return samples.at(static_cast<std::size_t>(which));
}

void name_sample(benchmark::State& state) {
    static const char* const kNames[] = {"dxt1_512", "dxt5_1024", "abgr_256", "script_64k",
                                         "model_1m"};
    state.SetLabel(kNames[state.range(0)]);
}

void count_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void all_samples(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < sampleCount; ++i)
        b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

// --- Envelope ---

void BM_EncodeEnvelope(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_envelope(payload));
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_EncodeEnvelope)->Apply(all_samples);

// zlib's deflate with the envelope's settings, into a buffer of deflateBound bytes.
void BM_ZlibDeflate(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        z_stream stream{};
        deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        Bytes out(deflateBound(&stream, static_cast<uLong>(payload.size())));
        stream.next_in = const_cast<Bytef*>(payload.data());
        stream.avail_in = static_cast<uInt>(payload.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_ZlibDeflate)->Apply(all_samples);

// The stored bytes are copied outside the timing: decode takes its buffer over, as the
// extract command hands it the buffer it read.
void BM_DecodeEnvelope(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    const Bytes stored = pakwriter::envelope_of(payload);
    for (auto _ : state) {
        state.PauseTiming();
        Bytes copy = stored;
        state.ResumeTiming();
        benchmark::DoNotOptimize(decode_envelope(std::move(copy), true));
    }
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_DecodeEnvelope)->Apply(all_samples);

void BM_ZlibInflate(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    const Bytes stored = pakwriter::envelope_of(payload);
    for (auto _ : state) {
        Bytes out(payload.size());
        z_stream stream{};
        inflateInit2(&stream, 15 + 16);
        stream.next_in = const_cast<Bytef*>(stored.data() + 8);
        stream.avail_in = static_cast<uInt>(stored.size() - 8);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_ZlibInflate)->Apply(all_samples);

// libdeflate's gzip decoder on the same member, into a buffer of the payload's size.
void BM_LibdeflateDecode(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    const Bytes stored = pakwriter::envelope_of(payload);
    for (auto _ : state) {
        Bytes out(payload.size());
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        libdeflate_gzip_decompress(decompressor, stored.data() + 8, stored.size() - 8, out.data(),
                                   out.size(), nullptr);
        libdeflate_free_decompressor(decompressor);
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_LibdeflateDecode)->Apply(all_samples);

// --- Texture conversions, next to a plain copy of the same bytes ---

Bytes texture_file(int which) {
    const ExtractedFile file = payload_to_file(sample(which));
    Bytes out = file.header;
    out.insert(out.end(), file.body.begin(), file.body.end());
    return out;
}

// Textures only: the conversions have nothing to do for other payloads.
void texture_samples(benchmark::internal::Benchmark* b) {
    for (int i : {dxt1_512, dxt5_1024, abgr_256})
        b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

// The extracted file is written from the header and a view into the payload; the copy of
// both into one buffer stands for the write.
void BM_PayloadToFile(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    Bytes out(payload.size() + 128);
    for (auto _ : state) {
        const ExtractedFile file = payload_to_file(payload);
        std::memcpy(out.data(), file.header.data(), file.header.size());
        std::memcpy(out.data() + file.header.size(), file.body.data(), file.body.size());
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_PayloadToFile)->Apply(texture_samples);

// The file is copied outside the timing: the conversion takes over the buffer read from disk.
void BM_FileToPayload(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Bytes file = texture_file(which);
    const char* path = which == abgr_256 ? "./a.tga" : "./a.texture.dds";
    for (auto _ : state) {
        state.PauseTiming();
        Bytes copy = file;
        state.ResumeTiming();
        benchmark::DoNotOptimize(file_to_payload(std::move(copy), path));
    }
    count_bytes(state, file.size());
    name_sample(state);
}
BENCHMARK(BM_FileToPayload)->Apply(texture_samples);

// A TGA stored from the top row down: its rows are reversed into the payload.
void BM_FileToPayloadTopDownTga(benchmark::State& state) {
    Bytes file = texture_file(abgr_256);
    file[17] |= 0x20;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes copy = file;
        state.ResumeTiming();
        benchmark::DoNotOptimize(file_to_payload(std::move(copy), "./a.tga"));
    }
    count_bytes(state, file.size());
    state.SetLabel("abgr_256");
}
BENCHMARK(BM_FileToPayloadTopDownTga)->Unit(benchmark::kMicrosecond);

void BM_Copy(benchmark::State& state) {
    const Bytes& payload = sample(static_cast<int>(state.range(0)));
    Bytes out(payload.size());
    for (auto _ : state) {
        std::memcpy(out.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state, payload.size());
    name_sample(state);
}
BENCHMARK(BM_Copy)->Apply(texture_samples);

// --- DXT encoding ---

// The texture edit benchmark's kind of picture (bench/edit_png.py noise): gradients in every
// channel, alpha too, with noise of up to 16 levels on top.
Image noisy_picture(std::uint32_t width, std::uint32_t height) {
    std::mt19937 random(1);
    Image image{width, height, Bytes(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t base[4] = {x * 255 / width, y * 255 / height, (x + y) * 127 / width,
                                           64 + ((x ^ y) & 127)};
            for (int c = 0; c < 4; ++c)
                image.rgba[(std::size_t{y} * width + x) * 4 + c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, base[c] + random() % 16));
        }
    return image;
}

// libsquish's colour fits on DXT5 blocks, colour weighted by alpha as u encodes them: blocks
// per second on one core.
void BM_SquishFit(benchmark::State& state) {
    static const Image picture = noisy_picture(256, 256);
    static const int kFits[] = {squish::kColourRangeFit, squish::kColourClusterFit,
                                squish::kColourIterativeClusterFit};
    static const char* const kNames[] = {"range fit", "cluster fit", "iterative cluster fit"};
    const int flags = kFits[state.range(0)] | squish::kDxt5 | squish::kWeightColourByAlpha;
    Bytes blocks(picture.rgba.size() / 4);
    for (auto _ : state) {
        squish::CompressImage(picture.rgba.data(), 256, 256, blocks.data(), flags);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 64 * 64));
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_SquishFit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// u's whole path for a PNG picture of a new 512x512 DXT5 texture with its full chain, on one
// core: PNG decoding, the levels and every block.
void BM_PngToNewTexture(benchmark::State& state) {
    static const Bytes png = *encode_png(noisy_picture(512, 512), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(png_to_new_texture(png, false, true, run_serially));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 512 * 512));
}
BENCHMARK(BM_PngToNewTexture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
