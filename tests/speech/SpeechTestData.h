#pragma once

// The real model and the generated speech that quality tests and benchmarks
// use. scripts/prepare-test-models.sh makes them under .cache/test-models;
// QUILLMERE_TEST_MODELS points elsewhere.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// The converted multilingual base model, when it has been prepared.
inline std::optional<std::filesystem::path> realBaseModel() {
    auto path = testModelsDirectory() / "ggml-base.bin";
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

// The prepared sentences of the language tests ("de-01.wav" with
// "de-01.txt"), in name order; the name starts with the language's code.
inline std::vector<SpeechSample> languageSamples() {
    std::vector<SpeechSample> samples;
    const auto folder = testModelsDirectory() / "languages";
    if (!std::filesystem::is_directory(folder)) return samples;
    std::vector<std::filesystem::path> wavs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".wav") wavs.push_back(entry.path());
    }
    std::sort(wavs.begin(), wavs.end());
    for (const auto& wav : wavs) {
        auto text = wav;
        text.replace_extension(".txt");
        std::ifstream in(text);
        std::stringstream content;
        content << in.rdbuf();
        std::string line = content.str();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        samples.push_back({wav.stem().string(), line, readWav16kMono(wav)});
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

// Where real speech pauses for at least `pauseSeconds`: the phrases between,
// each as [first, last) sample with 0.1 s of its surroundings.
inline std::vector<std::pair<size_t, size_t>> phrasesBetweenPauses(const std::vector<float>& samples,
                                                                   double pauseSeconds) {
    constexpr size_t kWindow = 800;  // 50 ms
    std::vector<float> levels;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        double sum = 0.0;
        for (size_t i = at; i < at + kWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(static_cast<float>(std::sqrt(sum / kWindow)));
    }
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // Speech is loud against a tenth of its loud windows' level.
    const float threshold = 0.1f * sorted[sorted.size() * 95 / 100];
    std::vector<std::pair<size_t, size_t>> phrases;
    const auto pauseWindows = static_cast<size_t>(pauseSeconds * 16000 / kWindow);
    // A flag and an index rather than an optional: GCC 12 warns, wrongly,
    // that an optional here may be read uninitialised in optimised builds.
    bool inPhrase = false;
    size_t start = 0;
    size_t lastLoud = 0;
    for (size_t w = 0; w < levels.size(); ++w) {
        if (levels[w] < threshold) {
            if (inPhrase && w - lastLoud > pauseWindows) {
                phrases.push_back({start, lastLoud + 1});
                inPhrase = false;
            }
            continue;
        }
        if (!inPhrase) {
            inPhrase = true;
            start = w;
        }
        lastLoud = w;
    }
    if (inPhrase) phrases.push_back({start, lastLoud + 1});
    // A phrase holds at least 0.3 s; a shorter burst is a noise.
    std::erase_if(phrases, [](const auto& phrase) { return phrase.second - phrase.first < 6; });
    for (auto& [first, last] : phrases) {
        first = first * kWindow > 1600 ? first * kWindow - 1600 : 0;
        last = std::min(samples.size(), last * kWindow + 1600);
    }
    return phrases;
}

// Capitals inside a sentence that no name or "I" explains: what a window
// start or a block start gave a word.
inline std::vector<std::string> capitalsInsideSentences(const std::string& text, const std::set<std::string>& names) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    bool sentenceStart = true;
    while (in >> word) {
        std::string bare;
        for (char c : word) {
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') bare += c;
        }
        if (!sentenceStart && !bare.empty() && std::isupper(static_cast<unsigned char>(bare[0])) && bare != "I" &&
            bare.rfind("I'", 0) != 0 && names.count(bare) == 0) {
            out.push_back(word);
        }
        const char last = word.back() == '"' && word.size() > 1 ? word[word.size() - 2] : word.back();
        sentenceStart = last == '.' || last == '?' || last == '!';
    }
    return out;
}

// A conversation of real voices: jfk.wav cut at its pauses, its four phrases
// said in turn by the two sides over four rounds (the sides swap each round)
// with gaps of 0.2-1 s and, in the third round, each phrase over the end of
// the one before; then 4 s of silence. Each side's track, what each side
// said, and where the speech ends (seconds). None when the speech does not
// have the four phrases.
struct RealConversation {
    std::vector<float> mic;
    std::vector<float> others;
    std::string micSaid;
    std::string othersSaid;
    double speechEnd = 0.0;
};

inline std::optional<RealConversation> realVoicesTakingTurns(const std::vector<float>& speech) {
    const auto phrases = phrasesBetweenPauses(speech, 0.5);
    const std::vector<std::string> said{"And so my fellow Americans,", "ask not", "what your country can do for you,",
                                        "ask what you can do for your country."};
    if (phrases.size() != said.size()) return std::nullopt;
    RealConversation out;
    const double gaps[] = {0.2, 0.6, 1.0, 0.4, 0.8, 0.3, 0.5, 0.9};
    size_t gapIndex = 0;
    double end = 0.5;
    for (int round = 0; round < 4; ++round) {
        for (size_t p = 0; p < phrases.size(); ++p) {
            const bool you = (p % 2 == 0) == (round % 2 == 0);
            const double gap = round == 2 && p > 0 ? -0.5 : gaps[gapIndex++ % std::size(gaps)];
            const auto [first, last] = phrases[p];
            const double start = std::max(0.0, end + gap);
            const auto at = static_cast<size_t>(start * 16000);
            auto& channel = you ? out.mic : out.others;
            channel.resize(std::max(channel.size(), at + (last - first)), 0.0f);
            for (size_t i = first; i < last; ++i) channel[at + i - first] += speech[i];
            end = std::max(end, start + static_cast<double>(last - first) / 16000.0);
            (you ? out.micSaid : out.othersSaid) += said[p] + " ";
        }
    }
    out.speechEnd = end;
    out.mic.resize(static_cast<size_t>((end + 4.0) * 16000), 0.0f);
    out.others.resize(out.mic.size(), 0.0f);
    return out;
}

// A long turn and the short ones that follow it at once: all of jfk.wav
// said by one side, its phrases (cut at the pauses) answered in turn with
// gaps of 0.3-0.7 s, then all of it by the other side and phrases again; then
// 4 s of silence. A turn that starts right after a long one shares its
// window with that turn's end. None when the speech does not have the four
// phrases.
inline std::optional<RealConversation> realVoicesAfterALongTurn(const std::vector<float>& speech) {
    const auto phrases = phrasesBetweenPauses(speech, 0.5);
    const std::vector<std::string> said{"And so my fellow Americans,", "ask not", "what your country can do for you,",
                                        "ask what you can do for your country."};
    if (phrases.size() != said.size()) return std::nullopt;
    std::string whole;
    for (const auto& phrase : said) whole += phrase + " ";
    RealConversation out;
    double end = 0.5;
    auto say = [&](bool you, size_t first, size_t last, double gap, const std::string& text) {
        const double start = end + gap;
        const auto at = static_cast<size_t>(start * 16000);
        auto& channel = you ? out.mic : out.others;
        channel.resize(std::max(channel.size(), at + (last - first)), 0.0f);
        for (size_t i = first; i < last; ++i) channel[at + i - first] += speech[i];
        end = start + static_cast<double>(last - first) / 16000.0;
        (you ? out.micSaid : out.othersSaid) += text + " ";
    };
    for (const bool longTurnIsYours : {true, false}) {
        say(longTurnIsYours, phrases.front().first, phrases.back().second, 0.5, whole);
        const double gaps[] = {0.3, 0.6, 0.4};
        for (size_t p = 1; p < phrases.size(); ++p) {
            say(longTurnIsYours == (p % 2 == 0), phrases[p].first, phrases[p].second, gaps[p - 1], said[p]);
        }
    }
    out.speechEnd = end;
    out.mic.resize(static_cast<size_t>((end + 4.0) * 16000), 0.0f);
    out.others.resize(out.mic.size(), 0.0f);
    return out;
}

}  // namespace quillmere::testing
