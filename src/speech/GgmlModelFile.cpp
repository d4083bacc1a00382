#include "speech/GgmlModelFile.h"

#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include <ggml.h>

namespace quillmere {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr std::int32_t kQuantizationVersionFactor = 1000;  // GGML_QNT_VERSION_FACTOR

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class Reader {
public:
    Reader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const { return size_ - position_; }

    bool read(void* out, std::size_t length) {
        if (length > remaining()) return false;
        if (std::fread(out, 1, length, file_) != length) return false;
        position_ += length;
        return true;
    }
    template <class T>
    bool read(T& value) {
        return read(&value, sizeof value);
    }
    bool skip(std::uint64_t length) {
        if (length > remaining()) return false;
        if (fseeko(file_, static_cast<off_t>(position_ + length), SEEK_SET) != 0) return false;
        position_ += length;
        return true;
    }

private:
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

bool inRange(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

// The file types whisper.cpp maps to a weight type; any other value makes it abort.
bool knownFileType(std::int32_t fileType) {
    if (fileType < 0) return false;
    const std::int32_t base = fileType % kQuantizationVersionFactor;
    return base == GGML_FTYPE_ALL_F32 || base == GGML_FTYPE_MOSTLY_F16 || base == GGML_FTYPE_MOSTLY_Q4_0 ||
           base == GGML_FTYPE_MOSTLY_Q4_1 || (base >= GGML_FTYPE_MOSTLY_Q8_0 && base <= GGML_FTYPE_MOSTLY_Q1_0);
}

struct ExpectedTensor {
    std::array<std::int64_t, 3> extents;  // ggml order, missing dimensions are 1
    ggml_type type;
};

// The weights whisper.cpp creates for these dimensions, with the shapes and
// types it checks the file against. A mismatch found only by whisper.cpp
// leaks the weight buffers it already allocated, so they are checked here.
std::map<std::string, ExpectedTensor> expectedTensors(const GgmlModelInfo& info, ggml_type weightType) {
    const ggml_type convType = weightType == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const std::int64_t n = info.audioState;
    std::map<std::string, ExpectedTensor> tensors;
    auto vector = [&](const std::string& name, std::int64_t size) { tensors[name] = {{size, 1, 1}, GGML_TYPE_F32}; };
    auto matrix = [&](const std::string& name, std::int64_t columns, std::int64_t rows) {
        tensors[name] = {{columns, rows, 1}, weightType};
    };
    auto block = [&](const std::string& prefix, bool cross) {
        vector(prefix + ".mlp_ln.weight", n);
        vector(prefix + ".mlp_ln.bias", n);
        matrix(prefix + ".mlp.0.weight", n, 4 * n);
        vector(prefix + ".mlp.0.bias", 4 * n);
        matrix(prefix + ".mlp.2.weight", 4 * n, n);
        vector(prefix + ".mlp.2.bias", n);
        for (const char* attention : {"attn", "cross_attn"}) {
            if (std::string_view(attention) == "cross_attn" && !cross) continue;
            vector(prefix + "." + attention + "_ln.weight", n);
            vector(prefix + "." + attention + "_ln.bias", n);
            matrix(prefix + "." + attention + ".query.weight", n, n);
            vector(prefix + "." + attention + ".query.bias", n);
            matrix(prefix + "." + attention + ".key.weight", n, n);
            matrix(prefix + "." + attention + ".value.weight", n, n);
            vector(prefix + "." + attention + ".value.bias", n);
            matrix(prefix + "." + attention + ".out.weight", n, n);
            vector(prefix + "." + attention + ".out.bias", n);
        }
    };
    tensors["encoder.positional_embedding"] = {{n, info.audioContext, 1}, GGML_TYPE_F32};
    tensors["encoder.conv1.weight"] = {{3, info.melBands, n}, convType};
    tensors["encoder.conv1.bias"] = {{1, n, 1}, GGML_TYPE_F32};
    tensors["encoder.conv2.weight"] = {{3, n, n}, convType};
    tensors["encoder.conv2.bias"] = {{1, n, 1}, GGML_TYPE_F32};
    vector("encoder.ln_post.weight", n);
    vector("encoder.ln_post.bias", n);
    for (std::int32_t i = 0; i < info.audioLayers; ++i) block("encoder.blocks." + std::to_string(i), false);
    tensors["decoder.positional_embedding"] = {{n, info.textContext, 1}, GGML_TYPE_F32};
    matrix("decoder.token_embedding.weight", n, info.vocabularySize);
    vector("decoder.ln.weight", n);
    vector("decoder.ln.bias", n);
    for (std::int32_t i = 0; i < info.textLayers; ++i) block("decoder.blocks." + std::to_string(i), true);
    return tensors;
}

std::string truncatedAt(const char* what) { return std::string("the file is truncated (in the ") + what + ")"; }

}  // namespace

Result<GgmlModelInfo, std::string> inspectGgmlModelFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return fail(std::string("the file does not exist"));
    if (!std::filesystem::is_regular_file(status)) return fail(std::string("it is not a regular file"));
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail("it cannot be read (" + error.message() + ")");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail("it cannot be read (" + std::error_code(errno, std::generic_category()).message() + ")");
    Reader in(file.get(), size);

    std::uint32_t magic = 0;
    if (!in.read(magic)) return fail(truncatedAt("header"));
    if (magic != kGgmlMagic) return fail(std::string("it is not a ggml Whisper model (bad magic number)"));

    GgmlModelInfo info;
    std::array<std::int32_t*, 11> header{&info.vocabularySize, &info.audioContext, &info.audioState, &info.audioHeads,
                                         &info.audioLayers,    &info.textContext,  &info.textState,  &info.textHeads,
                                         &info.textLayers,     &info.melBands,     &info.fileType};
    for (auto* field : header) {
        if (!in.read(*field)) return fail(truncatedAt("header"));
    }
    // Real models: vocabulary 51864 (English) to 51866 (large-v3), 1500 audio
    // positions, 448 text positions, 80 or 128 mel bands.
    const bool sane = inRange(info.vocabularySize, 51864, 51866) && inRange(info.audioContext, 1, 1500) &&
                      inRange(info.audioState, 1, 8192) && inRange(info.audioHeads, 1, 128) &&
                      info.audioState % info.audioHeads == 0 && inRange(info.audioLayers, 1, 64) &&
                      inRange(info.textContext, 16, 4096) && info.textState == info.audioState &&
                      inRange(info.textHeads, 1, 128) && info.textState % info.textHeads == 0 &&
                      inRange(info.textLayers, 1, 64) && (info.melBands == 80 || info.melBands == 128);
    if (!sane) return fail(std::string("its header is damaged (impossible model dimensions)"));
    if (!knownFileType(info.fileType)) return fail("it has an unknown weight type " + std::to_string(info.fileType));

    std::int32_t filterBands = 0;
    std::int32_t filterBins = 0;
    if (!in.read(filterBands) || !in.read(filterBins)) return fail(truncatedAt("mel filters"));
    if (filterBands != info.melBands || filterBins != 201) return fail(std::string("its mel filter bank is damaged"));
    if (!in.skip(static_cast<std::uint64_t>(filterBands) * static_cast<std::uint64_t>(filterBins) * sizeof(float))) {
        return fail(truncatedAt("mel filters"));
    }

    std::int32_t tokens = 0;
    if (!in.read(tokens)) return fail(truncatedAt("vocabulary"));
    if (!inRange(tokens, 1, info.vocabularySize)) return fail(std::string("its vocabulary is damaged"));
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::uint32_t length = 0;
        if (!in.read(length)) return fail(truncatedAt("vocabulary"));
        if (length > 1024) return fail(std::string("its vocabulary is damaged"));
        if (!in.skip(length)) return fail(truncatedAt("vocabulary"));
    }

    const auto expected = expectedTensors(
        info, ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(info.fileType % kQuantizationVersionFactor)));
    std::set<std::string> names;
    while (in.remaining() > 0) {
        std::int32_t dimensions = 0;
        std::int32_t nameLength = 0;
        std::int32_t type = 0;
        if (!in.read(dimensions) || !in.read(nameLength) || !in.read(type)) return fail(truncatedAt("weights"));
        if (!inRange(dimensions, 1, 4) || !inRange(nameLength, 1, 256) || type < 0 || type >= GGML_TYPE_COUNT) {
            return fail(std::string("a weight header is damaged"));
        }
        const auto tensorType = static_cast<ggml_type>(type);
        const std::int64_t blockSize = ggml_blck_size(tensorType);
        const std::size_t typeSize = ggml_type_size(tensorType);
        if (blockSize <= 0 || typeSize == 0) return fail("a weight has an unknown type " + std::to_string(type));

        std::int64_t elements = 1;
        std::array<std::int64_t, 4> extents{1, 1, 1, 1};
        for (std::int32_t d = 0; d < dimensions; ++d) {
            std::int32_t extent = 0;
            if (!in.read(extent)) return fail(truncatedAt("weights"));
            if (extent <= 0) return fail(std::string("a weight header is damaged"));
            extents[static_cast<size_t>(d)] = extent;
            elements *= extent;
            // whisper.cpp counts elements in 32 bits.
            if (elements > std::numeric_limits<std::int32_t>::max()) {
                return fail(std::string("a weight header is damaged"));
            }
        }
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        if (!in.read(name.data(), name.size())) return fail(truncatedAt("weights"));
        if (!names.insert(name).second) return fail("the weight '" + name + "' appears twice");
        const auto known = expected.find(name);
        if (known == expected.end()) return fail("it holds an unknown weight '" + name + "'");
        const ExpectedTensor& want = known->second;
        if (extents[0] != want.extents[0] || extents[1] != want.extents[1] || extents[2] != want.extents[2] ||
            extents[3] != 1) {
            return fail("the weight '" + name + "' has the wrong shape");
        }
        const std::int64_t wantBlock = ggml_blck_size(want.type);
        if (elements % blockSize != 0 || elements % wantBlock != 0 ||
            static_cast<std::uint64_t>(elements / blockSize) * typeSize !=
                static_cast<std::uint64_t>(elements / wantBlock) * ggml_type_size(want.type) ||
            static_cast<std::uint64_t>(elements) * typeSize / static_cast<std::uint64_t>(ggml_blck_size(want.type)) !=
                static_cast<std::uint64_t>(elements / ggml_blck_size(want.type)) * ggml_type_size(want.type)) {
            return fail("the weight '" + name + "' has the wrong type");
        }
        const auto bytes = static_cast<std::uint64_t>(elements / blockSize) * typeSize;
        if (!in.skip(bytes)) return fail(truncatedAt("weights"));
    }
    info.tensorCount = static_cast<std::int32_t>(names.size());
    if (names.size() != expected.size()) {
        return fail("it holds " + std::to_string(info.tensorCount) + " weights, expected " +
                    std::to_string(expected.size()) + " (the file is truncated or incomplete)");
    }
    return info;
}

}  // namespace quillmere
