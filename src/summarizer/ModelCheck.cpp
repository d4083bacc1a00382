#include "summarizer/ModelCheck.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillmere {

namespace {

constexpr std::array<char, 4> kMagic = {'G', 'G', 'U', 'F'};
// magic, version, tensor count, metadata count
constexpr uint64_t kHeaderBytes = 4 + 4 + 8 + 8;
// The smallest a tensor's description and a metadata entry can be: a name
// length and a type tag at least.
constexpr uint64_t kSmallestEntryBytes = 12;

template <class T>
T littleEndian(const unsigned char* bytes) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
    return value;
}

ModelCheckError notGguf(const std::filesystem::path& file, const std::string& why) {
    return {ModelCheckError::Kind::notGguf, file.string() + " is not a usable GGUF model file: " + why};
}

}  // namespace

Result<GgufHeader, ModelCheckError> readGgufHeader(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
        return fail(ModelCheckError{ModelCheckError::Kind::missing, "no model file at " + file.string()});
    }
    if (!std::filesystem::is_regular_file(status)) {
        return fail(ModelCheckError{ModelCheckError::Kind::missing, file.string() + " is not a file"});
    }
    const uint64_t size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in) {
        return fail(ModelCheckError{ModelCheckError::Kind::missing, "cannot read the model file " + file.string()});
    }
    std::array<unsigned char, kHeaderBytes> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (static_cast<uint64_t>(in.gcount()) < 4 ||
        !std::equal(kMagic.begin(), kMagic.end(), reinterpret_cast<const char*>(header.data()))) {
        return fail(notGguf(file, "it does not start with \"GGUF\""));
    }
    if (static_cast<uint64_t>(in.gcount()) < kHeaderBytes)
        return fail(notGguf(file, "the file ends inside its header"));
    GgufHeader parsed;
    parsed.version = littleEndian<uint32_t>(header.data() + 4);
    parsed.tensorCount = littleEndian<uint64_t>(header.data() + 8);
    parsed.metadataCount = littleEndian<uint64_t>(header.data() + 16);
    parsed.fileBytes = size;
    if (parsed.version != 2 && parsed.version != 3) {
        return fail(notGguf(file, "GGUF version " + std::to_string(parsed.version) + " is not supported"));
    }
    const uint64_t room = (size - kHeaderBytes) / kSmallestEntryBytes;
    if (parsed.tensorCount == 0 || parsed.tensorCount > room || parsed.metadataCount > room) {
        return fail(notGguf(file, "its header does not fit the file (cut short?)"));
    }
    return parsed;
}

uint64_t estimatedModelMemory(uint64_t fileBytes, uint32_t contextTokens) {
    // The weights are mapped whole; the key/value cache of a model that fits a
    // laptop takes up to 256 KiB per token of context in 16-bit floats; the
    // compute buffers and the engine's own state stay under 256 MiB.
    constexpr uint64_t kCachePerToken = 256 * 1024;
    constexpr uint64_t kWorking = 256ULL * 1024 * 1024;
    const uint64_t cache = std::min<uint64_t>(static_cast<uint64_t>(contextTokens) * kCachePerToken, fileBytes);
    return fileBytes + cache + kWorking;
}

namespace {

// A "Name:   1234 kB" line of /proc/meminfo, in bytes.
std::optional<uint64_t> memInfoBytes(const std::filesystem::path& meminfo, std::string_view field) {
    std::ifstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') continue;
        std::istringstream fields(line.substr(field.size() + 1));
        uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> availableMemory(const std::filesystem::path& meminfo) {
    return memInfoBytes(meminfo, "MemAvailable");
}

std::optional<uint64_t> totalMemory(const std::filesystem::path& meminfo) { return memInfoBytes(meminfo, "MemTotal"); }

Result<GgufHeader, ModelCheckError> checkModelFile(const std::filesystem::path& file, uint32_t contextTokens,
                                                   std::optional<uint64_t> available) {
    auto header = readGgufHeader(file);
    if (!header) return header;
    const uint64_t needed = estimatedModelMemory(header->fileBytes, contextTokens);
    if (available && needed > *available) {
        return fail(ModelCheckError{ModelCheckError::Kind::tooLarge,
                                    "the model " + file.filename().string() + " needs about " + formattedBytes(needed) +
                                        " of memory and " + formattedBytes(*available) +
                                        " is free; close other programs or choose a smaller model"});
    }
    return header;
}

std::string formattedBytes(uint64_t bytes) {
    constexpr double kMega = 1000.0 * 1000.0;
    constexpr double kGiga = kMega * 1000.0;
    std::array<char, 32> text{};
    if (bytes >= 1000ULL * 1000 * 1000) {
        std::snprintf(text.data(), text.size(), "%.1f GB", static_cast<double>(bytes) / kGiga);
    } else {
        std::snprintf(text.data(), text.size(), "%.0f MB", static_cast<double>(bytes) / kMega);
    }
    return text.data();
}

}  // namespace quillmere
