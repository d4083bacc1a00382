#pragma once

// The real model and the generated speech that quality tests and benchmarks
// use. scripts/prepare-test-models.sh makes them under .cache/test-models;
// QUILLMERE_TEST_MODELS points elsewhere.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere::testing {

inline std::filesystem::path testModelsDirectory() {
    if (const char* folder = std::getenv("QUILLMERE_TEST_MODELS"); folder != nullptr && *folder != '\0') return folder;
#ifdef QUILLMERE_TEST_MODELS_DIR
    return QUILLMERE_TEST_MODELS_DIR;
#else
    return {};
#endif
}

// The converted tiny.en model, when it has been prepared.
inline std::optional<std::filesystem::path> realTinyModel() {
    auto path = testModelsDirectory() / "ggml-tiny.en.bin";
    if (std::filesystem::exists(path)) return path;
    return std::nullopt;
}

struct SpeechSample {
    std::string name;
    std::string text;
    std::vector<float> samples;
};

// Reads a 16-bit PCM mono 16 kHz WAV file; empty when it is not one.
inline std::vector<float> readWav16kMono(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    auto u16 = [&](size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    auto u32 = [&](size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    size_t at = 12;
    bool formatOk = false;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            formatOk = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 && u16(body + 14) == 16;
        } else if (id == "data" && formatOk) {
            const size_t count = std::min<size_t>(size, bytes.size() - body) / 2;
            std::vector<float> samples(count);
            for (size_t i = 0; i < count; ++i) {
                samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(body + 2 * i))) / 32768.0f;
            }
            return samples;
        }
        at = body + size + (size & 1);
    }
    return {};
}

// The prepared sentences ("NN.wav" with "NN.txt"), in name order.
inline std::vector<SpeechSample> speechSamples() {
    std::vector<SpeechSample> samples;
    const auto folder = testModelsDirectory() / "speech";
    if (!std::filesystem::is_directory(folder)) return samples;
    std::vector<std::filesystem::path> wavs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".wav" && entry.path().stem().string().rfind("sentence-", 0) == 0) {
            wavs.push_back(entry.path());
        }
    }
    std::sort(wavs.begin(), wavs.end());
    for (const auto& wav : wavs) {
        auto text = wav;
        text.replace_extension(".txt");
        std::ifstream in(text);
        std::stringstream content;
        content << in.rdbuf();
        samples.push_back({wav.stem().string(), content.str(), readWav16kMono(wav)});
    }
    return samples;
}

// Lower-case words with punctuation removed ("don't" stays one word).
inline std::vector<std::string> normalisedWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            word += static_cast<char>(std::tolower(u));
        } else if (c == '-' || std::isspace(u)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

struct WordErrors {
    size_t errors = 0;  // substitutions + deletions + insertions
    size_t referenceWords = 0;
    double rate() const {
        return referenceWords == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(referenceWords);
    }
};

// Levenshtein distance over words.
inline WordErrors wordErrors(const std::string& reference, const std::string& hypothesis) {
    const auto r = normalisedWords(reference);
    const auto h = normalisedWords(hypothesis);
    std::vector<size_t> previous(h.size() + 1);
    std::vector<size_t> current(h.size() + 1);
    for (size_t j = 0; j <= h.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= r.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= h.size(); ++j) {
            const size_t substitution = previous[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    return {previous[h.size()], r.size()};
}

}  // namespace quillmere::testing
