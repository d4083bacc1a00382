/*
 * Checks that words recognized from a two-channel recording go to the microphone (you, Y) or the
 * system side (others, O), and that words decoded from audio without speech are marked ('-'). Each
 * test builds 16 kHz channels, from tones in audioOf, synthetic music in drumsAndBass or recorded
 * speech, and a Transcript of word-timed segments. chunkWords flattens the transcript into
 * ChunkWords; attributeSpeakers then sets each word's channel and fromSilence in place from the
 * two channels' ChannelEnergy and a fallback side, and sides renders one character per word.
 * holdsSpeech is also checked directly over 3 s stretches.
 */
#include "transcription/SpeakerAttribution.h"

#include "speech/SpeechTestData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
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

// Parts add into zero-filled channels, so overlapping parts of one side sum; each covers samples
// from start times 16,000 up to, not including, end times 16,000.
TwoChannels audioOf(const std::vector<Speech>& speech, double seconds) {
    TwoChannels audio{std::vector<float>(static_cast<size_t>(seconds * 16'000), 0.0f),
                      std::vector<float>(static_cast<size_t>(seconds * 16'000), 0.0f)};
    for (const auto& part : speech) {
        auto& channel = part.side == AudioChannel::mic ? audio.mic : audio.system;
        for (auto i = static_cast<size_t>(part.start * 16'000); i < static_cast<size_t>(part.end * 16'000); ++i) {
            // A tone rather than a constant, as speech has no DC, falling
            // silent between syllables, four times a second, as speech does.
            if (i % 4'000 >= 2'880) continue;
            channel[i] += part.amplitude * ((i / 8) % 2 == 0 ? 1.0f : -1.0f);
        }
    }
    return audio;
}

// A song's backing, `seconds` long at `bpm`, loudest peaks about 0.4: a kick
// drum on beats one and three, a snare on two and four, closed hi-hats on
// the eighths, a bass line in eighth notes and a chord held through each bar.
std::vector<float> drumsAndBass(double seconds, double bpm) {
    constexpr double kRate = 16'000.0;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    // A fixed seed makes the backing the same on every run.
    std::uint32_t seed = 2024;
    auto noise = [&seed] {
        // A 32-bit linear congruential step, wrapping mod 2^32; its top 24 bits are scaled into
        // [-1, 1).
        seed = seed * 1'664'525u + 1'013'904'223u;
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    };
    // At 120 bpm a beat is 0.5 s and an eighth 0.25 s.
    const double beat = 60.0 / bpm;
    const double bassNotes[] = {55.0, 55.0, 65.41, 73.42, 82.41, 73.42, 65.41, 61.74};
    const double chords[][3] = {
        {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}, {164.8, 207.7, 246.9}};
    double kickPhase = 0.0;
    double lastNoise = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inBeat = std::fmod(t, beat);
        const auto beatIndex = static_cast<size_t>(t / beat);
        const double inEighth = std::fmod(t, beat / 2.0);
        const auto eighth = static_cast<size_t>(t / (beat / 2.0));
        double sample = 0.0;
        // Even beat indices, the first and third of each bar, take the kick; odd ones take a
        // decaying mix of noise and a 200 Hz tone.
        if (beatIndex % 2 == 0) {
            // The kick: a tone falling from 120 to 50 Hz.
            kickPhase += kTwoPi * (50.0 + 70.0 * std::exp(-inBeat / 0.03)) / kRate;
            sample += 0.5 * std::sin(kickPhase) * std::exp(-inBeat / 0.15);
        } else {
            sample += (0.3 * noise() + 0.15 * std::sin(kTwoPi * 200.0 * t)) * std::exp(-inBeat / 0.08);
        }
        const double white = noise();
        sample += 0.06 * (white - lastNoise) * std::exp(-inEighth / 0.03);  // the hi-hat: noise, highs only
        lastNoise = white;
        const double bass = bassNotes[eighth % std::size(bassNotes)];
        // A 10 ms linear attack, then a decay from 1.0 toward 0.6 with a 0.2 s constant, restarted
        // every eighth.
        const double pluck = std::min(1.0, inEighth / 0.01) * (0.6 + 0.4 * std::exp(-inEighth / 0.2));
        sample += 0.2 * pluck *
                  (std::sin(kTwoPi * bass * t) + 0.5 * std::sin(2 * kTwoPi * bass * t) +
                   0.25 * std::sin(3 * kTwoPi * bass * t));
        // The chord changes every bar of four beats and cycles through all four.
        for (const double note : chords[static_cast<size_t>(t / (4.0 * beat)) % std::size(chords)]) {
            sample += 0.04 * std::sin(kTwoPi * note * t);
        }
        out[i] = static_cast<float>(sample);
    }
    return out;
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
    // A given span replaces the one taken from the words, for segments whose span disagrees with
    // their words' times.
    out.span = span ? *span : TimeSpan{out.words.front().span.start, out.words.back().span.end};
    return out;
}

std::string sides(const std::vector<ChunkWord>& words) {
    std::string out;
    // '-' takes precedence, so a word marked as from silence hides its channel.
    for (const auto& word : words) out += word.fromSilence ? '-' : word.channel == AudioChannel::mic ? 'Y' : 'O';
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
    // Tones are at 0.05 unless a level is the point: mic 0.10 against system 0.03 gives Y, 0.05
    // against 0.04 gives O, and a 0.01 mic echo under a 0.05 system turn still gives O; "then
    // more" timed at 4.3-4.9 s, after all speech, goes to the others who spoke last before it.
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
        {"times off into silence: the speech just around it decides",
         {{You, 0.0, 2.0, 0.05f}, {Others, 2.5, 4.0, 0.05f}},
         {segment({"hello@0.2-1.8"}), segment({"then@4.3-4.6", "more@4.6-4.9"}, TimeSpan{4.3, 4.9}),
          segment({"okay@2.6-3.9"})},
         "YOOO"},
        {"a segment timed at the very start, before the speech: the speech just after it",
         {{Others, 0.0, 8.0, 0.002f}, {You, 0.6, 2.0, 0.05f}, {Others, 2.5, 4.0, 0.05f}},
         {segment({"and@0.0-0.0"}, TimeSpan{0.0, 0.0}), segment({"so@0.6-1.0", "my@1.0-1.8"}),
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
        const Transcript transcript{c.segments, {}};
        auto words = chunkWords(transcript);
        ASSERT_TRUE(words.has_value());
        // The last argument is the side used when no energy was measured, as the next test shows
        // with You.
        attributeSpeakers(*words, transcript, ChannelEnergy(audio.mic), ChannelEnergy(audio.system), Others);
        EXPECT_EQ(sides(*words), c.expected);
    }
}

TEST(SpeakerAttributionTest, NoEnergyMeasuredFallsBack) {
    const Transcript transcript{{segment({"hello@0.2-0.8"})}, {}};
    auto words = *chunkWords(transcript);
    // Both energies empty: the single word takes the fallback side, You.
    attributeSpeakers(words, transcript, ChannelEnergy(), ChannelEnergy(), You);
    EXPECT_EQ(sides(words), "Y");
}

// Changes of side where the recognizer's word times drifted over the change.
TEST(SpeakerAttributionTest, SentencesStayWholeAtAChangeOfSideUnlessBothSpeakInThem) {
    struct Case {
        const char* name;
        std::vector<Speech> speech;
        std::vector<RecognizedSegment> segments;
        std::string expected;
    };
    // In the first row you speak to 2.4 s and the others from 2.7 s; "pure." at 2.7 s lies in
    // their turn yet finishes "the air is", so it goes back to Y; in the last row both sides sound
    // from 1.6 to 2.6 s and the split by time stands.
    const std::vector<Case> cases = {
        {"the last word of an unfinished sentence, timed into the next turn, goes back",
         {{You, 0.0, 2.4, 0.05f}, {Others, 2.7, 4.6, 0.05f}},
         {segment({"the@0.1-0.5", "air@0.5-1.0", "is@1.0-1.6"}),
          segment({"pure.@2.7-3.1", "we@3.2-3.5", "agree.@3.5-4.4"})},
         "YYYYOO"},
        {"two last words go back",
         {{You, 0.0, 3.0, 0.05f}, {Others, 3.3, 5.0, 0.05f}},
         {segment({"a@0.1-0.4", "thin@0.4-0.9", "stripe@0.9-1.5", "runs@1.5-1.9"}),
          segment({"down@3.3-3.6", "it.@3.6-3.9", "Nice.@4.0-4.8"})},
         "YYYYYYO"},
        {"a short answer after an unfinished sentence stays with who answered",
         {{You, 0.0, 1.7, 0.05f}, {Others, 2.0, 2.6, 0.05f}},
         {segment({"the@0.1-0.5", "air@0.5-1.0", "is@1.0-1.6"}), segment({"Yes.@2.0-2.5"})},
         "YYYO"},
        {"a turn's first word, timed before the change, goes to the turn",
         {{You, 0.0, 1.5, 0.05f}, {Others, 1.8, 3.5, 0.05f}},
         {segment({"It@0.1-0.5", "works.@0.5-1.5", "We@1.3-1.9"}),
          segment({"are@1.9-2.3", "sure@2.3-2.8", "that@2.8-3.3"})},
         "YYOOOO"},
        {"a sentence the first side goes on with stays its own",
         {{You, 0.0, 3.0, 0.05f}, {Others, 3.3, 5.0, 0.05f}},
         {segment({"It@0.1-0.5", "works.@0.5-1.5", "We@1.6-2.0", "tried@2.0-2.9"}),
          segment({"good@3.3-3.9", "news@3.9-4.8"})},
         "YYYYOO"},
        // Times as tiny.en gave them on real voices taking turns with gaps.
        {"a turn's first word, timed into the pause before it, goes to whoever speaks next",
         {{Others, 0.0, 1.2, 0.05f}, {You, 2.2, 4.6, 0.05f}},
         {segment({"ask@0.1-0.5", "not@0.7-1.1", "what@1.6-2.1", "your@2.3-2.5", "country@2.5-3.2", "can@3.2-3.5",
                   "do@3.5-3.7"})},
         "OOYYYYY"},
        {"a turn's first words timed from the window's start, long before its speech",
         {{You, 1.8, 3.7, 0.05f}, {Others, 4.4, 5.5, 0.05f}},
         {segment({"And@0.0-0.6", "so@0.6-1.0", "my@1.0-1.4", "fellow@1.8-2.6", "America@2.6-3.6", "ask@4.4-4.8",
                   "not@5.1-5.5"})},
         "YYYYYOO"},
        {"the first word of a turn, timed from where the other side stopped",
         {{You, 0.0, 1.85, 0.05f}, {Others, 2.4, 4.7, 0.05f}},
         {segment({"ask@0.2-0.6", "not@1.0-1.8", "what@1.9-2.35"}), segment({"your@2.5-2.9", "country@2.9-3.6"})},
         "YYOOO"},
        {"a turn's last word stretched over the pause into the next turn, and a lone word said while the "
         "segment's side was silent",
         {{Others, 0.0, 2.0, 0.05f}, {You, 2.3, 3.5, 0.05f}, {Others, 3.8, 6.0, 0.05f}},
         {segment({"fellow@1.2-1.8", "American,@1.8-3.1", "ask@3.1-3.3", "not@3.9-4.0", "what@4.0-4.2", "your@4.3-4.6",
                   "country@4.6-5.0"})},
         "OOYOOOO"},
        {"a window that starts at the end of one turn: the next turn's stretched first word",
         {{Others, 0.0, 0.45, 0.05f}, {You, 1.47, 2.65, 0.05f}, {Others, 3.06, 5.4, 0.05f}},
         {segment({"ask@0.0-0.33", "not@1.54-2.53", "what@3.17-3.32", "your@3.41-3.59", "country@3.72-4.17"})},
         "OYOOO"},
        {"words timed into a pause that finish the sentence before them stay with it",
         {{You, 0.0, 1.5, 0.05f}, {Others, 2.6, 4.0, 0.05f}},
         {segment({"we@0.1-0.5", "agree@0.5-1.4", "on@1.6-1.8", "that.@1.8-2.2"}), segment({"Fine.@2.7-3.6"})},
         "YYYYO"},
        {"both speak through the change: the split stands",
         {{You, 0.0, 2.6, 0.05f}, {Others, 1.6, 4.5, 0.05f}},
         {segment({"the@0.1-0.5", "air@0.5-1.0", "is@1.0-1.3"}), segment({"pure.@2.7-3.1", "Yes@3.2-4.4"})},
         "YYYOO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = audioOf(c.speech, 8.0);
        const Transcript transcript{c.segments, {}};
        auto words = chunkWords(transcript);
        ASSERT_TRUE(words.has_value());
        attributeSpeakers(*words, transcript, ChannelEnergy(audio.mic), ChannelEnergy(audio.system), Others);
        EXPECT_EQ(sides(*words), c.expected);
    }
}

// What the recognizer makes up from audio without speech goes; what it heard
// near speech stays.
TEST(SpeakerAttributionTest, SegmentsDecodedWithoutSpeechOnEitherSideAreMarked) {
    // 8 s at 16 kHz.
    constexpr size_t kSamples = 16'000 * 8;
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1'664'525u + 1'013'904'223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    };
    auto steadyNoise = [&](float amplitude) {
        std::vector<float> out(kSamples);
        for (auto& sample : out) sample = amplitude * noise();
        return out;
    };
    // Held chords from 2 s on.
    auto chord = [] {
        std::vector<float> out(kSamples);
        // Starts at sample 32,000, leaving the first 2 s silent.
        for (size_t i = 32'000; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / 16'000.0;
            const double bar = std::floor(t / 2.0);
            // Each 2 s bar moves the root up 5 semitones, mod 12, from 220 Hz; 1.25 and 1.5 times
            // the root complete the chord.
            const double root = 220.0 * std::pow(2.0, std::fmod(bar * 5.0, 12.0) / 12.0);
            out[i] = static_cast<float>(0.05 * (std::sin(2 * M_PI * root * t) + std::sin(2 * M_PI * root * 1.25 * t) +
                                                std::sin(2 * M_PI * root * 1.5 * t)));
        }
        return out;
    };
    // Speech ending at 2 s, then the tail.
    auto speechThen = [](std::vector<float> tail) {
        const auto speech = audioOf({{You, 0.0, 2.0, 0.05f}}, 8.0).mic;
        // The first 32,000 samples (2 s) of tone overwrite the tail's start; the rest of the tail
        // stays as given.
        std::copy(speech.begin(), speech.begin() + 32'000, tail.begin());
        return tail;
    };
    const std::vector<float> silence(kSamples, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> mic;
        std::vector<float> system;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a silent tail", speechThen(silence), silence, "YY-"},
        {"a tail of steady noise", speechThen(steadyNoise(0.003f)),
         [&] {
             auto out = steadyNoise(0.02f);
             // The system noise starts only at 2 s, leaving the first segment's span to the mic.
             std::fill(out.begin(), out.begin() + 32'000, 0.0f);
             return out;
         }(),
         "YY-"},
        {"a tail of music", speechThen(silence), chord(), "YY-"},
        {"a tail of music with drums and bass", speechThen(silence),
         [] {
             auto out = drumsAndBass(8.0, 120.0);
             std::fill(out.begin(), out.begin() + 32'000, 0.0f);
             return out;
         }(),
         "YY-"},
        {"speech over light music stays",
         [&] {
             auto out = audioOf({{You, 0.0, 8.0, 0.05f}}, 8.0).mic;
             const auto music = drumsAndBass(8.0, 120.0);
             for (size_t i = 0; i < out.size(); ++i) out[i] += 0.03f * music[i];
             return out;
         }(),
         silence, "YYY"},
        {"speech over steady noise stays",
         [&] {
             auto out = audioOf({{You, 0.0, 8.0, 0.05f}}, 8.0).mic;
             for (auto& sample : out) sample += 0.01f * noise();
             return out;
         }(),
         silence, "YYY"},
    };
    // The first segment lies in the speech; the second, at 5 to 6 s, lies in the tail.
    const Transcript transcript{{segment({"we@0.2-0.8", "ship.@0.8-1.9"}), segment({"Thank@5.0-5.5", "you.@5.5-6.0"})},
                                {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto words = *chunkWords(transcript);
        attributeSpeakers(words, transcript, ChannelEnergy(c.mic), ChannelEnergy(c.system), Others);
        // The last segment's two words: both marked or neither.
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[2].fromSilence, words[3].fromSilence);
        // Dropping the last word leaves three characters: "YY-" when the tail's segment is marked,
        // "YYY" when speech runs through it.
        words.pop_back();
        EXPECT_EQ(sides(words), c.expected);
    }
}

TEST(SpeakerAttributionTest, SpeechDipsBetweenWordsNoiseAndHeldNotesDoNot) {
    std::vector<float> syllables = audioOf({{You, 0.0, 3.0, 0.05f}}, 3.0).mic;
    std::vector<float> hum(48'000);
    // A steady sine of 0.1 rad per sample, about 255 Hz at 16 kHz, with no dips between syllables.
    for (size_t i = 0; i < hum.size(); ++i) hum[i] = 0.05f * static_cast<float>(std::sin(static_cast<double>(i) * 0.1));
    EXPECT_TRUE(holdsSpeech(ChannelEnergy(syllables), 0.0, 3.0));
    EXPECT_FALSE(holdsSpeech(ChannelEnergy(hum), 0.0, 3.0));
    EXPECT_FALSE(holdsSpeech(ChannelEnergy(std::vector<float>(48'000, 0.0f)), 0.0, 3.0));
}

// Recorded speech against a song's backing: 3 s stretches, as a segment and
// the second around it are judged.
TEST(SpeakerAttributionTest, RecordedSpeechHoldsSpeechMusicWithDrumsAndBassDoesNot) {
    const auto wav = testing::testModelsDirectory() / "real-speech" / "jfk.wav";
    // The recording is optional test data; without it the test is skipped rather than failed.
    if (!std::filesystem::exists(wav)) GTEST_SKIP() << "real speech not prepared (scripts/prepare-test-models.sh)";
    const std::vector<float> speech = testing::readWav16kMono(wav);
    ASSERT_GE(speech.size(), 16'000u * 10);
    // The peak sets the gain for the quiet case: 0.0316 / peak brings the loudest sample to
    // 0.0316, about -30 dBFS.
    float peak = 0.0f;
    for (const float sample : speech) peak = std::max(peak, std::abs(sample));
    auto scaled = [](std::vector<float> samples, float gain) {
        for (auto& sample : samples) sample *= gain;
        return samples;
    };
    auto rmsOf = [](const std::vector<float>& samples) {
        double sum = 0.0;
        for (const float sample : samples) sum += static_cast<double>(sample) * sample;
        return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
    };
    // The speech with the music under it at `level` times the speech's RMS.
    auto overMusic = [&](double bpm, float level) {
        // Music as long as the speech, scaled so its RMS is `level` times the speech's: 0.1 puts
        // it 20 dB under.
        const auto music = drumsAndBass(static_cast<double>(speech.size()) / 16'000.0, bpm);
        const float gain = level * rmsOf(speech) / rmsOf(music);
        auto out = speech;
        for (size_t i = 0; i < out.size(); ++i) out[i] += gain * music[i];
        return out;
    };
    struct Case {
        std::string name;
        std::vector<float> audio;
        bool speech;
    };
    std::vector<Case> cases{
        {"speech", speech, true},
        {"speech at -30 dBFS", scaled(speech, 0.0316f / peak), true},
        {"speech over music at a tenth of its level", overMusic(120.0, 0.1f), true},
        {"speech over music at a third of its level", overMusic(100.0, 0.3f), true},
    };
    // Each tempo adds music at full level and a copy at 0.05 of it, both 11 s long and expected to
    // hold no speech.
    for (const double bpm : {80.0, 100.0, 120.0, 140.0}) {
        cases.push_back({"music at " + std::to_string(static_cast<int>(bpm)) + " bpm", drumsAndBass(11.0, bpm), false});
        cases.push_back({"quiet music at " + std::to_string(static_cast<int>(bpm)) + " bpm",
                         scaled(drumsAndBass(11.0, bpm), 0.05f), false});
    }
    for (const auto& c : cases) {
        const ChannelEnergy energy(c.audio);
        // Windows of 3 s start every second from 0 to 8 s, the last ending at 11 s.
        for (double start = 0.0; start + 3.0 <= 11.0; start += 1.0) {
            // jfk.wav's first second is silence.
            if (c.speech && start < 1.0) continue;
            EXPECT_EQ(holdsSpeech(energy, start, start + 3.0), c.speech) << c.name << " from " << start << " s";
        }
    }
}

TEST(SpeakerAttributionTest, WordsOfTimedSegmentsAndNoneWithoutTimes) {
    // A segment without word times spreads its words over its span.
    const Transcript spread{{RecognizedSegment("one two three four", TimeSpan{2.0, 4.0})}, {}};
    const auto words = chunkWords(spread);
    ASSERT_TRUE(words.has_value());
    ASSERT_EQ(words->size(), 4u);
    EXPECT_EQ((*words)[1].text, "two");
    // Four words over 2.0 to 4.0 s get 0.5 s each, so "two" starts at 2.5 and "four" ends at 4.0.
    EXPECT_DOUBLE_EQ((*words)[1].span.start, 2.5);
    EXPECT_DOUBLE_EQ((*words)[3].span.end, 4.0);
    // One segment without times and the pass has none.
    const Transcript untimed{{RecognizedSegment("timed", TimeSpan{0.0, 1.0}), RecognizedSegment("untimed")}, {}};
    EXPECT_FALSE(chunkWords(untimed).has_value());
}

}  // namespace
}  // namespace quillmere
