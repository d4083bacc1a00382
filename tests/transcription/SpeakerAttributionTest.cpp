#include "transcription/SpeakerAttribution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// Who is loud when, as two channels of 16 kHz audio.
struct Speech {
    AudioChannel side;
    double start;
    double end;
    float amplitude;
};

struct TwoChannels {
    std::vector<float> mic;
    std::vector<float> system;
};

TwoChannels audioOf(const std::vector<Speech>& speech, double seconds) {
    TwoChannels audio{std::vector<float>(static_cast<size_t>(seconds * 16'000), 0.0f),
                      std::vector<float>(static_cast<size_t>(seconds * 16'000), 0.0f)};
    for (const auto& part : speech) {
        auto& channel = part.side == AudioChannel::mic ? audio.mic : audio.system;
        for (auto i = static_cast<size_t>(part.start * 16'000); i < static_cast<size_t>(part.end * 16'000); ++i) {
            // A tone rather than a constant, as speech has no DC.
            channel[i] += part.amplitude * ((i / 8) % 2 == 0 ? 1.0f : -1.0f);
        }
    }
    return audio;
}

// A segment from "word@start-end" pieces; its span runs from the first word to the last.
RecognizedSegment segment(std::vector<std::string> pieces, std::optional<TimeSpan> span = std::nullopt) {
    RecognizedSegment out;
    for (const auto& piece : pieces) {
        const auto at = piece.find('@');
        const auto dash = piece.find('-', at);
        out.words.push_back(
            {piece.substr(0, at), {std::stod(piece.substr(at + 1, dash - at - 1)), std::stod(piece.substr(dash + 1))}});
        if (!out.text.empty()) out.text += ' ';
        out.text += out.words.back().text;
    }
    out.span = span ? *span : TimeSpan{out.words.front().span.start, out.words.back().span.end};
    return out;
}

std::string sides(const std::vector<ChunkWord>& words) {
    std::string out;
    for (const auto& word : words) out += word.channel == AudioChannel::mic ? 'Y' : 'O';
    return out;
}

constexpr auto You = AudioChannel::mic;
constexpr auto Others = AudioChannel::system;

TEST(SpeakerAttributionTest, EachSegmentGoesToWhoeverSpokeOverItsOwnSpan) {
    struct Case {
        const char* name;
        std::vector<Speech> speech;
        std::vector<RecognizedSegment> segments;
        std::string expected;  // Y or O per word
    };
    const std::vector<Case> cases = {
        {"two turns, one segment each",
         {{You, 0.5, 3.0, 0.05f}, {Others, 3.4, 6.0, 0.05f}},
         {segment({"we@0.5-1.0", "ship@1.0-2.0", "today@2.0-3.0"}), segment({"sounds@3.4-4.5", "good@4.5-6.0"})},
         "YYYOO"},
        {"a turn change inside one segment is split",
         {{You, 0.0, 2.0, 0.05f}, {Others, 2.3, 4.5, 0.05f}},
         {segment({"we@0.1-0.5", "ship@0.5-1.0", "it@1.0-1.4", "today.@1.4-1.9", "sounds@2.4-3.0", "good@3.0-3.6",
                   "to@3.6-3.8", "me@3.8-4.4"})},
         "YYYYOOOO"},
        {"one word of the other side inside a segment is not a turn",
         {{Others, 0.0, 4.0, 0.05f}, {You, 1.9, 2.3, 0.05f}},
         {segment({"the@0.2-0.6", "budget@0.6-1.4", "is@1.4-1.8", "yes@1.9-2.3", "fine@2.4-3.2", "now@3.2-3.9"})},
         "OOOOOO"},
        {"the microphone hears the speakers: the other side still wins its turn",
         {{Others, 0.0, 3.0, 0.05f}, {You, 0.0, 3.0, 0.01f}, {You, 3.5, 6.0, 0.05f}},
         {segment({"that@0.1-1.0", "sounds@1.0-2.0", "fine@2.0-2.9"}), segment({"thank@3.6-4.5", "you@4.5-5.9"})},
         "OOOYY"},
        {"both at once: the louder microphone wins by the margin",
         {{You, 0.0, 3.0, 0.10f}, {Others, 0.0, 3.0, 0.03f}},
         {segment({"wait@0.1-1.0", "a@1.0-1.2", "moment@1.2-2.9"})},
         "YYY"},
        {"both at once, the microphone not twice as loud: the other side",
         {{You, 0.0, 3.0, 0.05f}, {Others, 0.0, 3.0, 0.04f}},
         {segment({"wait@0.1-1.0", "a@1.0-1.2", "moment@1.2-2.9"})},
         "OOO"},
        {"a turn that starts while the other side finishes: its word after the overlap is split off",
         {{Others, 0.0, 3.0, 0.05f}, {You, 2.2, 4.0, 0.05f}},
         {segment(
             {"nothing@0.2-1.0", "broke@1.0-1.8", "at@1.8-2.0", "all.@2.0-2.6", "Wonderful@2.6-3.1", "news.@3.2-3.9"})},
         "OOOOOY"},
        {"an edge word half in the gap stays with its segment",
         {{Others, 0.0, 1.2, 0.05f}, {You, 1.55, 4.0, 0.05f}},
         {segment({"Good.@1.1-1.7", "I@1.7-1.8", "will@1.8-2.1", "update@2.1-2.6", "it@2.6-3.9"})},
         "YYYYY"},
        {"a quiet microphone still wins when the other side is silent",
         {{You, 0.0, 3.0, 0.007f}},
         {segment({"quietly@0.2-1.5", "said@1.5-2.8"})},
         "YY"},
        {"times off into silence: the words' own evidence decides, then the segment before",
         {{You, 0.0, 2.0, 0.05f}, {Others, 2.5, 4.0, 0.05f}},
         {segment({"hello@0.2-1.8"}), segment({"then@6.0-6.5", "more@6.5-7.0"}, TimeSpan{6.0, 7.0}),
          segment({"okay@2.6-3.9"})},
         "YYYO"},
        {"a segment's span off into silence, its words on time: the words decide",
         {{You, 0.0, 2.0, 0.05f}, {Others, 2.5, 4.0, 0.05f}},
         {segment({"hello@0.2-1.8"}), segment({"okay@2.6-3.2", "sure@3.2-3.9"}, TimeSpan{6.0, 7.0})},
         "YOO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = audioOf(c.speech, 8.0);
        const Transcript transcript{c.segments};
        auto words = chunkWords(transcript);
        ASSERT_TRUE(words.has_value());
        attributeSpeakers(*words, transcript, ChannelEnergy(audio.mic), ChannelEnergy(audio.system), Others);
        EXPECT_EQ(sides(*words), c.expected);
    }
}

TEST(SpeakerAttributionTest, SilenceOnBothSidesThroughoutFallsBack) {
    const Transcript transcript{{segment({"hello@0.2-0.8"})}};
    auto words = *chunkWords(transcript);
    const std::vector<float> silence(16'000 * 2, 0.0f);
    attributeSpeakers(words, transcript, ChannelEnergy(silence), ChannelEnergy(silence), You);
    EXPECT_EQ(sides(words), "Y");
}

TEST(SpeakerAttributionTest, WordsOfTimedSegmentsAndNoneWithoutTimes) {
    // A segment without word times spreads its words over its span.
    const Transcript spread{{RecognizedSegment("one two three four", TimeSpan{2.0, 4.0})}};
    const auto words = chunkWords(spread);
    ASSERT_TRUE(words.has_value());
    ASSERT_EQ(words->size(), 4u);
    EXPECT_EQ((*words)[1].text, "two");
    EXPECT_DOUBLE_EQ((*words)[1].span.start, 2.5);
    EXPECT_DOUBLE_EQ((*words)[3].span.end, 4.0);
    // One segment without times and the pass has none.
    const Transcript untimed{{RecognizedSegment("timed", TimeSpan{0.0, 1.0}), RecognizedSegment("untimed")}};
    EXPECT_FALSE(chunkWords(untimed).has_value());
}

}  // namespace
}  // namespace quillmere
