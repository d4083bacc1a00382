#pragma once

// The ten minutes of sentences with their text that
// scripts/prepare-benchmark-speech.sh makes (speech-10min.wav/.txt), cut at
// the pauses between sentences: span i is the audio of line i of the text.

#include "speech/SpeechTestData.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::bench {

struct SpokenSentences {
    std::vector<float> samples;                    // 16 kHz mono
    std::vector<std::pair<size_t, size_t>> spans;  // [start, end) of each sentence
    std::vector<std::string> texts;
};

// Null when the files are missing or their pauses do not match the text.
inline const SpokenSentences* spokenSentences(const std::filesystem::path& folder) {
    static const SpokenSentences sentences = [&folder] {
        SpokenSentences out;
        out.samples = testing::readWav16kMono(folder / "speech-10min.wav");
        std::ifstream text(folder / "speech-10min.txt");
        for (std::string line; std::getline(text, line);) {
            if (!line.empty()) out.texts.push_back(line);
        }
        // Sentences are 0.4 s apart; a pause is 0.25 s of 10 ms frames below speech level.
        constexpr size_t kFrame = 160;
        constexpr size_t kPauseFrames = 25;
        size_t quiet = kPauseFrames;
        size_t start = 0;
        bool inSentence = false;
        for (size_t at = 0; at + kFrame <= out.samples.size(); at += kFrame) {
            double energy = 0.0;
            for (size_t i = at; i < at + kFrame; ++i) energy += static_cast<double>(out.samples[i]) * out.samples[i];
            const bool loud = std::sqrt(energy / kFrame) > 0.003;
            if (loud) {
                if (!inSentence && quiet >= kPauseFrames) start = at;
                inSentence = true;
                quiet = 0;
            } else if (inSentence && ++quiet == kPauseFrames) {
                out.spans.push_back({start, at + kFrame - kPauseFrames * kFrame});
                inSentence = false;
            }
        }
        if (inSentence) out.spans.push_back({start, out.samples.size()});
        if (out.spans.size() != out.texts.size()) out.samples.clear();
        return out;
    }();
    return sentences.samples.empty() ? nullptr : &sentences;
}

}  // namespace quillmere::bench
