#pragma once

// A transcript folder as a long-time user has it: `count` meetings of about
// an hour each (some 60 KB of Markdown), speakers taking turns every few
// sentences, notes on some. Words come from a vocabulary of made-up words
// with the long tail of real speech (a Zipf distribution), so that some
// words are in every meeting and most in a few. The folder is kept between
// runs and made again only when it does not hold what was asked.

#include "model/Meeting.h"
#include "platform/FileSystem.h"
#include "transcripts/TranscriptMarkdown.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quillmere::bench {

class MeetingFolderGenerator {
public:
    static constexpr size_t kVocabulary = 20'000;

    MeetingFolderGenerator() {
        std::mt19937 random(7);
        const std::string letters = "abcdefghijklmnopqrstuvwxyz";
        words_.reserve(kVocabulary);
        for (size_t i = 0; i < kVocabulary; ++i) {
            // Short words are frequent ones.
            const size_t length = 2 + std::min<size_t>(10, static_cast<size_t>(std::log2(i + 2)));
            std::string word;
            for (size_t j = 0; j < length; ++j) word += letters[random() % letters.size()];
            words_.push_back(std::move(word));
        }
        std::vector<double> weights(kVocabulary);
        for (size_t i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
        zipf_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    }

    // The word of frequency rank `rank` (0 the most frequent).
    const std::string& word(size_t rank) const { return words_.at(rank); }

    // One meeting's file text.
    std::string meeting(size_t number, std::mt19937& random) {
        Meeting meeting;
        meeting.title = "Meeting " + std::to_string(number) + " " + word(100 + random() % 2000);
        meeting.startTime = DateTime(std::chrono::seconds(1'600'000'000 + static_cast<std::int64_t>(number) * 86'400));
        meeting.endTime = meeting.startTime + std::chrono::hours(1);
        meeting.attendees = {"Ana " + word(random() % 500), "Li " + word(random() % 500)};
        double time = 0;
        size_t bytes = 0;
        while (bytes < 58'000) {
            TranscriptSegment segment;
            segment.timestamp = time;
            segment.speaker = random() % 2 == 0 ? SpeakerLabel::you() : SpeakerLabel::others();
            const size_t sentences = 1 + random() % 4;
            for (size_t s = 0; s < sentences; ++s) {
                const size_t length = 6 + random() % 14;
                for (size_t w = 0; w < length; ++w) {
                    if (!segment.text.empty()) segment.text += ' ';
                    segment.text += word(zipf_(random));
                }
                segment.text += '.';
            }
            bytes += segment.text.size() + 24;
            time += 3.0 + static_cast<double>(segment.text.size()) / 16.0;
            meeting.segments.push_back(std::move(segment));
        }
        if (number % 3 == 0) meeting.notes = "Follow up on " + word(200 + random() % 5000) + ".";
        return buildMarkdown(meeting);
    }

    // The folder with `count` meetings, made when it holds another number.
    std::filesystem::path folder(const std::filesystem::path& root, size_t count) {
        const auto folder = root / ("meetings-" + std::to_string(count));
        const auto done = root / ("meetings-" + std::to_string(count) + ".done");
        if (std::filesystem::exists(done)) return folder;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::mt19937 random(42);
        for (size_t i = 0; i < count; ++i) {
            std::ofstream(folder / ("Meeting " + std::to_string(i) + ".md"), std::ios::binary) << meeting(i, random);
        }
        std::ofstream(done) << count;
        return folder;
    }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<size_t> zipf_;
};

}  // namespace quillmere::bench
