#include "TinyWhisperModel.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace quillmere::testing {
namespace {

constexpr std::int32_t kMagic = 0x67676d6c;
constexpr std::int32_t kVocabulary = 51864;  // English-only: 50256 text tokens, specials, 1501 timestamps
constexpr std::int32_t kTextTokens = 50256;
constexpr std::int32_t kAudioContext = 1500;  // 30 s of audio; the timestamp tokens depend on it
constexpr std::int32_t kMelBands = 80;
constexpr std::int32_t kFrequencyBins = 201;

std::uint16_t toHalf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xffu) - 127 + 15;
    const std::uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 0) return static_cast<std::uint16_t>(sign);
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13));
}

class Writer {
public:
    Writer(const TinyWhisperModelOptions& options) : options_(options), random_(options.seed) {}

    std::string& bytes() { return bytes_; }

    void int32(std::int32_t value) { raw(&value, sizeof value); }
    void float32(float value) { raw(&value, sizeof value); }
    void raw(const void* data, std::size_t size) { bytes_.append(static_cast<const char*>(data), size); }

    enum class Fill { random, ones, zeros };

    // Shape in PyTorch order; ggml stores the dimensions reversed.
    void tensor(const std::string& name, std::vector<std::int32_t> shape, Fill fill = Fill::random,
                bool forceFloat = false) {
        const bool half = options_.halfPrecision && !forceFloat && shape.size() >= 2;
        int32(static_cast<std::int32_t>(shape.size()));
        int32(static_cast<std::int32_t>(name.size()));
        int32(half ? 1 : 0);
        std::int64_t count = 1;
        for (auto it = shape.rbegin(); it != shape.rend(); ++it) {
            int32(*it);
            count *= *it;
        }
        raw(name.data(), name.size());
        std::uniform_real_distribution<float> weight(-options_.weightScale, options_.weightScale);
        for (std::int64_t i = 0; i < count; ++i) {
            const float value = fill == Fill::ones ? 1.0f : fill == Fill::zeros ? 0.0f : weight(random_);
            if (half) {
                const std::uint16_t h = toHalf(value);
                raw(&h, sizeof h);
            } else {
                float32(value);
            }
        }
    }

    void attention(const std::string& prefix, std::int32_t n) {
        tensor(prefix + ".query.weight", {n, n});
        tensor(prefix + ".query.bias", {n});
        tensor(prefix + ".key.weight", {n, n});
        tensor(prefix + ".value.weight", {n, n});
        tensor(prefix + ".value.bias", {n});
        tensor(prefix + ".out.weight", {n, n});
        tensor(prefix + ".out.bias", {n});
    }

    void norm(const std::string& prefix, std::int32_t n) {
        tensor(prefix + ".weight", {n}, Fill::ones);
        tensor(prefix + ".bias", {n}, Fill::zeros);
    }

    void block(const std::string& prefix, std::int32_t n, bool cross) {
        norm(prefix + ".attn_ln", n);
        attention(prefix + ".attn", n);
        if (cross) {
            norm(prefix + ".cross_attn_ln", n);
            attention(prefix + ".cross_attn", n);
        }
        norm(prefix + ".mlp_ln", n);
        tensor(prefix + ".mlp.0.weight", {4 * n, n});
        tensor(prefix + ".mlp.0.bias", {4 * n});
        tensor(prefix + ".mlp.2.weight", {n, 4 * n});
        tensor(prefix + ".mlp.2.bias", {n});
    }

private:
    TinyWhisperModelOptions options_;
    std::mt19937 random_;
    std::string bytes_;
};

}  // namespace

std::string tinyWhisperModelBytes(const TinyWhisperModelOptions& options, TinyWhisperModelLayout* layout) {
    if (options.state <= 0 || options.heads <= 0 || options.state % options.heads != 0 || options.audioLayers <= 0 ||
        options.textLayers <= 0 || options.textContext < 16) {
        throw std::invalid_argument("impossible tiny model dimensions");
    }
    Writer out(options);
    TinyWhisperModelLayout offsets;
    const std::int32_t n = options.state;

    out.int32(kMagic);
    for (std::int32_t value : {kVocabulary, kAudioContext, n, options.heads, options.audioLayers, options.textContext,
                               n, options.heads, options.textLayers, kMelBands}) {
        out.int32(value);
    }
    offsets.fileTypeOffset = out.bytes().size();
    out.int32(options.halfPrecision ? 1 : 0);

    // Mel filters: each band averages a few neighbouring frequency bins.
    offsets.filtersOffset = out.bytes().size();
    out.int32(kMelBands);
    out.int32(kFrequencyBins);
    for (std::int32_t band = 0; band < kMelBands; ++band) {
        for (std::int32_t bin = 0; bin < kFrequencyBins; ++bin) {
            out.float32(bin / 2 == band ? 0.5f : 0.0f);
        }
    }

    // A valid vocabulary: every byte, then distinct made-up words.
    offsets.vocabularyOffset = out.bytes().size();
    out.int32(kTextTokens);
    for (std::int32_t token = 0; token < kTextTokens; ++token) {
        std::string text;
        if (token < 256) {
            text.assign(1, static_cast<char>(token));
        } else {
            text = (token % 2 == 0 ? " w" : "w") + std::to_string(token);
        }
        out.int32(static_cast<std::int32_t>(text.size()));
        out.raw(text.data(), text.size());
    }

    offsets.tensorsOffset = out.bytes().size();
    out.tensor("encoder.positional_embedding", {kAudioContext, n}, Writer::Fill::random, true);
    out.tensor("encoder.conv1.weight", {n, kMelBands, 3});
    out.tensor("encoder.conv1.bias", {n, 1}, Writer::Fill::random, true);
    out.tensor("encoder.conv2.weight", {n, n, 3});
    out.tensor("encoder.conv2.bias", {n, 1}, Writer::Fill::random, true);
    for (int i = 0; i < options.audioLayers; ++i) out.block("encoder.blocks." + std::to_string(i), n, false);
    out.norm("encoder.ln_post", n);
    out.tensor("decoder.positional_embedding", {options.textContext, n}, Writer::Fill::random, true);
    out.tensor("decoder.token_embedding.weight", {kVocabulary, n});
    for (int i = 0; i < options.textLayers; ++i) out.block("decoder.blocks." + std::to_string(i), n, true);
    out.norm("decoder.ln", n);

    if (layout != nullptr) *layout = offsets;
    return std::move(out.bytes());
}

void writeTinyWhisperModel(const std::filesystem::path& path, const TinyWhisperModelOptions& options) {
    const std::string bytes = tinyWhisperModelBytes(options);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quillmere::testing
