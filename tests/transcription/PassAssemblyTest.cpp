// A pass's recognized words on their way to segments, as tables of what the
// recognizer heard and what is kept, cleaned and delivered.

#include "transcription/PassAssembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

// Failures show the texts and times.
void PrintTo(const PassAssembly::Block& block, std::ostream* out) {
    *out << (block.channel == AudioChannel::mic ? "mic" : "system") << '@' << block.startSeconds << " \"" << block.text
         << '"';
}
// Prints the suffix in quotes but only the count of timed words, so a seam without times reads as
// "with 0 timed words".
void PrintTo(const PassAssembly::Seam& seam, std::ostream* out) {
    *out << '"' << seam.suffix << "\" with " << seam.words.size() << " timed words";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Block = PassAssembly::Block;
using Seam = PassAssembly::Seam;
using SpokenWords = PassAssembly::SpokenWords;

constexpr AudioChannel kMic = AudioChannel::mic;
constexpr AudioChannel kSystem = AudioChannel::system;
// Amplitude of whichever side speaks in `levels`; the silent side gets 0.
constexpr float kSpeech = 0.05f;

// "word@start-end ..." in seconds.
std::vector<RecognizedWord> words(const std::string& text) {
    std::vector<RecognizedWord> out;
    std::istringstream in(text);
    std::string piece;
    while (in >> piece) {
        const auto at = piece.find('@');
        const auto dash = piece.find('-', at);
        out.push_back(
            {piece.substr(0, at), {std::stod(piece.substr(at + 1, dash - at - 1)), std::stod(piece.substr(dash + 1))}});
    }
    return out;
}

// A segment with word times from "word@start-end ..." in seconds from the pass's first sample.
RecognizedSegment timed(const std::string& text) {
    RecognizedSegment out;
    out.words = words(text);
    for (const auto& word : out.words) out.text += (out.text.empty() ? "" : " ") + word.text;
    // The span runs from the first word's start to the last word's end, so `text` must hold at
    // least one word: front() on an empty vector is undefined.
    out.span = TimeSpan{out.words.front().span.start, out.words.back().span.end};
    return out;
}

// One channel per word, in the same order; every call in these tests passes as many channels as
// words.
SpokenWords spoken(const std::string& text, std::vector<AudioChannel> channels) {
    return {words(text), std::move(channels)};
}

// Who speaks at `t` seconds from a pass's first sample.
enum class Turns {
    you,            // the microphone throughout
    youThenOthers,  // you 0.5-3.5 s, the others 5-10 s
    othersThenYou,  // the others 0-5 s, you from 7 s
    lateTurn,       // you 0.5-6.5 s, the others from 7 s
};

// Returns {mic, system} amplitudes at `t`; for othersThenYou both are 0 from 5 to 7 s, a 2 s
// silence between the turns.
std::pair<float, float> levels(Turns turns, double t) {
    switch (turns) {
    case Turns::you: return {kSpeech, 0.0f};
    case Turns::youThenOthers: return {t >= 0.5 && t < 3.5 ? kSpeech : 0.0f, t >= 5.0 && t < 10.0 ? kSpeech : 0.0f};
    case Turns::othersThenYou: return {t >= 7.0 ? kSpeech : 0.0f, t < 5.0 ? kSpeech : 0.0f};
    case Turns::lateTurn: return {t >= 0.5 && t < 6.5 ? kSpeech : 0.0f, t >= 7.0 ? kSpeech : 0.0f};
    }
    return {};
}

// A 10 s pass starting at `startSeconds` of the recording.
PassAssembly::Source source(double startSeconds, Turns turns) {
    // 160,000 samples per channel is 10 s at 16 kHz, matching endSeconds below.
    std::vector<float> mic(160'000);
    std::vector<float> system(160'000);
    for (size_t i = 0; i < mic.size(); ++i) {
        // Sample i lies at i / 16,000 s into the pass, so i = 80,000 is t = 5.0.
        const auto [micLevel, systemLevel] = levels(turns, static_cast<double>(i) / 16'000.0);
        // A tone that falls silent between syllables, as speech does.
        const float sign = i % 4'000 >= 2'880 ? 0.0f : (i / 8) % 2 == 0 ? 1.0f : -1.0f;
        mic[i] = micLevel * sign;
        system[i] = systemLevel * sign;
    }
    PassAssembly::Source out;
    out.startSeconds = startSeconds;
    out.endSeconds = startSeconds + 10.0;
    out.micEnergy = ChannelEnergy(mic);
    out.systemEnergy = ChannelEnergy(system);
    // Only othersThenYou reports the system side as dominant; the untimed rows take their single
    // block's side from this.
    out.dominant = turns == Turns::othersThenYou ? kSystem : kMic;
    return out;
}

// `timed` follows whether any spoken words were given, so the default argument leaves a text
// untimed with empty `spoken`.
PassAssembly::Text textOf(std::vector<Block> blocks, SpokenWords spokenWords = {}) {
    PassAssembly::Text text;
    text.blocks = std::move(blocks);
    text.timed = !spokenWords.words.empty();
    text.spoken = std::move(spokenWords);
    return text;
}

TEST(PassAssemblyTest, TheOverlapGoesAndTheRestIsSplitBySide) {
    struct Case {
        const char* name;
        Seam seam;  // what the text kept before left
        std::vector<RecognizedSegment> heard;
        double startSeconds;
        Turns turns;
        // true asks for HoldBack::end; the checks below expect heldBack only when the pass is also
        // timed.
        bool holdBack;
        std::vector<Block> blocks;
        // Heard words dropped because they match the end of the seam.
        std::int64_t removed;
        size_t spokenWords;  // kept with their times
    };
    // Traces: the untimed seam "we decided to move" matches "decided to move", so 3 go and "the
    // launch" stays; seam words ending at 6.6 s match "Sounds good to" heard at 5.2-6.6 s of a
    // pass from 5 s, leaving "me." at 7.9 s to go on a sentence (false); in the lateTurn row the
    // others' turn begins at 7 s, so all of it is left even though its first word at 7.5 s starts
    // before the last 2 s.
    const Case cases[] = {
        {"without times: one block for the side that dominated",
         {},
         {"we ship it today"},
         30.0,
         Turns::you,
         false,
         {{kMic, 30.0, "we ship it today"}},
         0,
         0},
        {"without times: the text the seam ends with goes",
         {"we decided to move", {}},
         {"decided to move the launch"},
         30.0,
         Turns::othersThenYou,
         true,
         {{kSystem, 30.0, "the launch"}},
         3,
         0},
        {"with times: one block per side in the order spoken, in recording time",
         {},
         {timed("We@0.5-0.9 ship@1.0-1.5 it@1.6-2.0 today.@2.1-3.4"), timed("Sounds@5.2-5.7 good.@5.8-6.3")},
         30.0,
         Turns::youThenOthers,
         false,
         {{kMic, 30.5, "We ship it today."}, {kSystem, 35.2, "Sounds good."}},
         0,
         6},
        {"the words of the last 2 s are left to the chunk that reads them again",
         {},
         {timed("We@0.5-0.9 ship@1.0-1.5 it@1.6-2.0 today.@2.1-3.4"), timed("Sounds@5.2-5.7 good@5.8-6.3 to@6.4-6.6 "
                                                                            "me.@7.9-8.6")},
         0.0,
         Turns::youThenOthers,
         true,
         {{kMic, 0.5, "We ship it today."}, {kSystem, 5.2, "Sounds good to"}},
         0,
         7},
        {"the seam's words go by their times",
         {"We ship it today. Sounds good to",
          words("We@0.5-0.9 ship@1.0-1.5 it@1.6-2.0 today.@2.1-3.4 Sounds@5.2-5.7 good@5.8-6.3 to@6.4-6.6")},
         {timed("Sounds@0.2-0.7 good@0.8-1.3 to@1.4-1.6 me.@2.9-3.6 Let's@3.8-4.1 go.@4.1-4.6"),
          timed("Great@7.1-7.6 news.@7.6-8.5")},
         5.0,
         Turns::othersThenYou,
         false,
         {{kSystem, 7.9, "me. Let's go.", false}, {kMic, 12.1, "Great news."}},
         3,
         5},
        {"a seam without times goes by text",
         {"Sounds good to", {}},
         {timed("Sounds@0.2-0.7 good@0.8-1.3 to@1.4-1.6 me.@2.9-3.6 Let's@3.8-4.1 go.@4.1-4.6"),
          timed("Great@7.1-7.6 news.@7.6-8.5")},
         5.0,
         Turns::othersThenYou,
         false,
         {{kSystem, 7.9, "me. Let's go.", false}, {kMic, 12.1, "Great news."}},
         3,
         5},
        {"text that goes on from the text kept before starts no sentence",
         {"we decided to", words("we@1.0-1.3 decided@1.3-1.8 to@1.8-2.0")},
         {timed("move@0.2-0.6 the@0.6-0.8 launch.@0.8-1.5 Then@1.6-1.9 lunch.@1.9-2.4")},
         2.0,
         Turns::you,
         false,
         {{kMic, 2.2, "move the launch. Then lunch.", false}},
         0,
         5},
        {"a block after a long pause begins a sentence whatever came before",
         {},
         {timed("We@0.5-0.9 ship@1.0-1.5 it@1.6-3.4"), timed("and@7.2-7.5 fast@7.5-7.9")},
         0.0,
         Turns::othersThenYou,
         false,
         {{kSystem, 0.5, "We ship it"}, {kMic, 7.2, "and fast"}},
         0,
         5},
        {"after a long pause the text kept before does not go on",
         {"we decided to", words("we@1.0-1.3 decided@1.3-1.8 to@1.8-2.0")},
         {timed("Move@0.2-0.6 on.@0.6-1.5")},
         10.0,
         Turns::you,
         false,
         {{kMic, 10.2, "Move on."}},
         0,
         2},
        {"a turn that starts in what the next chunk reads again is left to it whole",
         {},
         {timed("We@0.5-0.9 ship@1.0-3.0 it@3.0-5.0 today.@5.0-6.4"), timed("Sounds@7.5-8.0 good.@8.0-8.5")},
         0.0,
         Turns::lateTurn,
         true,
         {{kMic, 0.5, "We ship it today."}},
         0,
         4},
        {"a pass over words delivered already adds nothing",
         {"alpha beta gamma", words("alpha@1.0-1.5 beta@1.5-2.0 gamma@2.0-2.5")},
         {timed("alpha@0.1-0.6 beta@0.6-1.1 gamma@1.1-1.4")},
         1.0,
         Turns::you,
         false,
         {},
         3,
         0},
        {"every word repeated or left to the next chunk: nothing kept",
         {"alpha", words("alpha@8.0-8.5")},
         {timed("alpha@8.1-8.5 late@8.6-9.0")},
         0.0,
         Turns::you,
         true,
         {},
         1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PassAssembly assembly;
        // The seam to match against; an empty Seam gives a pass with nothing to remove.
        assembly.keepPreview(c.seam);
        const auto text =
            assembly.removeOverlap(Transcript{c.heard, {}}, source(c.startSeconds, c.turns),
                                   c.holdBack ? PassAssembly::HoldBack::end : PassAssembly::HoldBack::none);
        EXPECT_THAT(text.blocks, ElementsAreArray(c.blocks));
        EXPECT_EQ(text.wordsRemoved, c.removed);
        // A pass counts as timed by whether its first segment has a span; the rows built from bare
        // strings are the untimed ones.
        EXPECT_EQ(text.timed, c.heard.front().span.has_value());
        // Holding back the end needs word times, so an untimed pass never reports it.
        EXPECT_EQ(text.heldBack, c.holdBack && text.timed);
        // Kept spoken words exclude the overlap and the held-back words, e.g. 8 heard minus 3
        // matching the seam leaves 5.
        EXPECT_EQ(text.spoken.words.size(), c.spokenWords);
        EXPECT_EQ(text.spoken.channels.size(), c.spokenWords);
        EXPECT_EQ(assembly.seam(), c.seam) << "removing the overlap leaves the seam as it is";
    }
}

// A turn read together with the end of the turn before it may come out
// without its first words: its side's audio began well before its first
// word. The next chunk then reads it again from where it began.
TEST(PassAssemblyTest, ATurnThatLostItsFirstWordsIsReadAgainFromWhereItBegan) {
    // All in recording seconds: the pass start, where the turn's side became loud, and when its
    // first word was heard.
    struct Row {
        double passStart;
        double onset;
        double firstWord;
        std::optional<double> readFrom;
    };
    // Rows 1, 2 and 6 read again from 0.5 s before the onset (11.7 gives 11.2, 3.0 gives 2.5); a
    // first word 0.8 s or less after the onset gives nothing, as does row 5, whose onset is 2.9 s
    // into its pass though its first word is 1.6 s late.
    const Row rows[] = {
        {5.0, 11.7, 13.4, 11.2},          // "We are sure that" lost after an 11 s turn
        {5.0, 11.7, 12.8, 11.2},          // a second late is a lost word or two
        {5.0, 11.7, 12.5, std::nullopt},  // the recognizer's timing at a turn's start
        {5.0, 11.7, 11.7, std::nullopt},
        {5.0, 7.9, 9.5, std::nullopt},  // at the pass's start: a chunk from there would find the same
        {0.0, 3.0, 4.5, 2.5},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PassAssembly::readTurnAgainFrom(row.passStart, row.onset, row.firstWord), row.readFrom)
            << "turn from " << row.onset << " s, first word at " << row.firstWord << " s";
    }

    // You speak 0.5-3.5 s, the others from 5 s; their first word here at 6.5 s.
    const std::vector<RecognizedSegment> heard{timed("We@0.5-0.9 ship@1.0-1.5 it@1.6-2.0 today.@2.1-3.4"),
                                               timed("good@6.5-7.0 to@7.0-7.4 me.@7.4-7.9")};
    struct Case {
        const char* name;
        PassAssembly::HoldBack holdBack;
        std::vector<Block> blocks;
        std::optional<double> readAgainFrom;
    };
    // In the pass from 10 s the others' audio begins at 15 s and their first word at 16.5 s, 1.5 s
    // late: fromOnset drops their block and reads again from 14.5 s, 0.5 s before the onset; end
    // and none keep the block and set no read-again point.
    const Case cases[] = {
        {"the next chunk can start where the turn began",
         PassAssembly::HoldBack::fromOnset,
         {{kMic, 10.5, "We ship it today."}},
         14.5},
        {"the next chunk reads only the last 5 s again",
         PassAssembly::HoldBack::end,
         {{kMic, 10.5, "We ship it today."}, {kSystem, 16.5, "good to me."}},
         std::nullopt},
        {"nothing reads the pass again",
         PassAssembly::HoldBack::none,
         {{kMic, 10.5, "We ship it today."}, {kSystem, 16.5, "good to me."}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text =
            PassAssembly().removeOverlap(Transcript{heard, {}}, source(10.0, Turns::youThenOthers), c.holdBack);
        EXPECT_THAT(text.blocks, ElementsAreArray(c.blocks));
        ASSERT_EQ(text.readAgainFromSeconds.has_value(), c.readAgainFrom.has_value());
        if (c.readAgainFrom) {
            // The read-again point depends on the measured audio, so it is compared with a 0.02 s
            // tolerance.
            EXPECT_NEAR(*text.readAgainFromSeconds, *c.readAgainFrom, 0.02);
        }
    }
    // A turn whose first word comes as its audio begins keeps its place.
    const auto onTime = PassAssembly().removeOverlap(
        Transcript{{timed("We@0.5-0.9 ship@1.0-1.5 it@1.6-2.0 today.@2.1-3.4"), timed("Sounds@5.1-5.6 good.@5.7-6.3")},
                   {}},
        source(10.0, Turns::youThenOthers), PassAssembly::HoldBack::fromOnset);
    // "Sounds" at 5.1 s is only 0.1 s after the others' onset at 5 s, so even fromOnset keeps both
    // blocks and sets no read-again point.
    EXPECT_EQ(onTime.readAgainFromSeconds, std::nullopt);
    EXPECT_EQ(onTime.blocks.size(), 2u);
}

TEST(PassAssemblyTest, CleaningAwayABlockJoinsTheNeighboursOfOneSide) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::vector<Block> cleaned;
    };
    // When a block cleans away, its neighbours merge only if they share a side, keeping the first
    // one's time: "we ship" and "on friday" become one mic block at 1.0; the unpaired trailing
    // quote after "country." goes while the paired quotes around "yes" stay.
    const Case cases[] = {
        {"each side keeps its block",
         {{kMic, 1.0, "we ship"}, {kSystem, 2.0, "great"}},
         {{kMic, 1.0, "WE SHIP"}, {kSystem, 2.0, "GREAT"}}},
        {"the others' filler between two of yours",
         {{kMic, 1.0, "we ship"}, {kSystem, 2.0, "um"}, {kMic, 3.0, "on friday"}},
         {{kMic, 1.0, "WE SHIP ON FRIDAY"}}},
        {"a filler at the start", {{kSystem, 1.0, "um"}, {kMic, 2.0, "we ship"}}, {{kMic, 2.0, "WE SHIP"}}},
        {"nothing left", {{kMic, 1.0, "um"}, {kSystem, 2.0, "um"}}, {}},
        {"a block that goes on is told so",
         {{kMic, 1.0, "we ship"}, {kSystem, 2.0, "great", false}},
         {{kMic, 1.0, "WE SHIP"}, {kSystem, 2.0, "...great", false}}},
        {"a quote that closes nothing goes",
         {{kMic, 1.0, "for your country.\""}, {kSystem, 2.0, "\"yes\""}},
         {{kMic, 1.0, "FOR YOUR COUNTRY."}, {kSystem, 2.0, "\"YES\""}}},
        {"the sides around a filler differ",
         {{kSystem, 1.0, "great"}, {kMic, 2.0, "um"}, {kMic, 3.0, "yes"}, {kSystem, 4.0, "ok"}},
         {{kSystem, 1.0, "GREAT"}, {kMic, 3.0, "YES"}, {kSystem, 4.0, "OK"}}},
    };
    // The cleaner passed in empties "um", prefixes "..." to text that does not begin a sentence
    // and upper-cases the rest, so the expected blocks show which calls saw beginsSentence.
    const auto clean = [](std::string_view text, bool beginsSentence) -> std::string {
        if (text == "um") return "";
        if (!beginsSentence) return "..." + std::string(text);
        std::string upper(text);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One spoken word and preset counts let the checks below see that cleaning passes spoken,
        // wordsRemoved and heldBack through untouched.
        auto text = textOf(c.blocks, spoken("we@1.0-1.4", {kMic}));
        text.wordsRemoved = 2;
        text.heldBack = true;
        const auto cleaned = PassAssembly::clean(text, clean);
        EXPECT_THAT(cleaned.blocks, ElementsAreArray(c.cleaned));
        EXPECT_EQ(cleaned.spoken, text.spoken) << "the words as recognized stay for the seam";
        EXPECT_EQ(cleaned.wordsRemoved, 2);
        EXPECT_TRUE(cleaned.heldBack);
    }
}

TEST(PassAssemblyTest, AFinalPassGivesOneSegmentPerBlockAndLeavesItsLastWordsAsTheSeam) {
    PassAssembly assembly;
    const Uuid id = Uuid::random();
    // Each block becomes one final segment with the block's side and time; only the first reuses
    // the given id, and the seam becomes the joined text with all six spoken words.
    const auto segments = assembly.keepFinal(
        id, textOf({{kMic, 0.5, "We ship it today."}, {kSystem, 5.2, "Sounds good."}},
                   spoken("We@0.5-0.9 ship@1.0-1.5 it@1.6-2.0 today.@2.1-3.4 Sounds@5.2-5.7 good.@5.8-6.3",
                          {kMic, kMic, kMic, kMic, kSystem, kSystem})));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].id, id) << "the first replaces the chunk's preview";
    EXPECT_NE(segments[1].id, id);
    EXPECT_EQ(segments[0].text, "We ship it today.");
    EXPECT_EQ(segments[0].timestamp, 0.5);
    EXPECT_TRUE(segments[0].speaker.isYou());
    EXPECT_EQ(segments[0].channel, kMic);
    EXPECT_EQ(segments[1].text, "Sounds good.");
    EXPECT_EQ(segments[1].timestamp, 5.2);
    EXPECT_TRUE(segments[1].speaker.isOthers());
    EXPECT_EQ(segments[1].channel, kSystem);
    for (const auto& segment : segments) EXPECT_FALSE(segment.isPreview);
    EXPECT_EQ(assembly.seam().suffix, "We ship it today. Sounds good.");
    EXPECT_EQ(assembly.seam().words.size(), 6u);
}

TEST(PassAssemblyTest, TheSeamIsTheLastTwentyWords) {
    std::string longText;
    std::string longTimed;
    std::string lastTwenty;
    // Builds w1..w25 as plain text and as timed pieces; lastTwenty holds w6..w25.
    for (int i = 1; i <= 25; ++i) {
        const std::string word = "w" + std::to_string(i);
        longText += (i > 1 ? " " : "") + word;
        // Word i lasts from i to i.5 s, e.g. "w3@3-3.5 ".
        longTimed += word + "@" + std::to_string(i) + "-" + std::to_string(i) + ".5 ";
        if (i > 5) lastTwenty += (i > 6 ? " " : "") + word;
    }
    struct Case {
        const char* name;
        PassAssembly::Text text;
        std::string suffix;
        std::vector<RecognizedWord> words;
    };
    const auto timedWords = words(longTimed);
    // With "zero" the text has 26 words across two blocks and still only w6..w25 are kept; untimed
    // texts leave `words` empty, the timed one keeps the matching 20 RecognizedWords.
    const Case cases[] = {
        {"a few words", textOf({{kMic, 0.0, "one two"}, {kSystem, 1.0, "three"}}), "one two three", {}},
        {"the last 20 of the text, across blocks",
         textOf({{kMic, 0.0, "zero"}, {kSystem, 1.0, longText}}),
         lastTwenty,
         {}},
        {"the last 20 timed words",
         textOf({{kMic, 1.0, longText}}, SpokenWords{timedWords, std::vector<AudioChannel>(25, kMic)}), lastTwenty,
         std::vector<RecognizedWord>(timedWords.begin() + 5, timedWords.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Seam seam = PassAssembly::seamAfter(c.text);
        EXPECT_EQ(seam.suffix, c.suffix);
        EXPECT_EQ(seam.words, c.words);
    }
}

// Without final text a chunk leaves the seam to what stays on screen.
TEST(PassAssemblyTest, AChunkWithoutFinalTextContinuesFromItsPreviewOrFromTimedWords) {
    const Seam timedSeam{"we ship", words("we@1.0-1.3 ship@1.3-1.8")};
    const Seam textSeam{"we ship", {}};
    const Seam previewSeam{"on friday", words("on@9.0-9.2 friday@9.2-9.8")};
    struct Case {
        const char* name;
        Seam before;
        std::optional<Seam> preview;
        Seam after;
    };
    // A preview's seam replaces the seam; without a preview a timed seam stays while one without
    // times is cleared.
    const Case cases[] = {
        {"the chunk's preview", timedSeam, previewSeam, previewSeam},
        {"no preview: timed words stay", timedSeam, std::nullopt, timedSeam},
        {"no preview: text without times would mislead", textSeam, std::nullopt, Seam{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PassAssembly assembly;
        assembly.keepPreview(c.before);
        // Passed as the optional itself; nullopt stands for a chunk that showed no preview.
        assembly.keepPreview(c.preview);
        EXPECT_EQ(assembly.seam(), c.after);
    }
    PassAssembly assembly;
    assembly.keepPreview(timedSeam);
    assembly.reset();
    EXPECT_EQ(assembly.seam(), Seam{}) << "a new recording";
}

TEST(PassAssemblyTest, APreviewIsOneSegmentShownAsTheSideThatSaysMostOfIt) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        AudioChannel channel;
    };
    // Counted in words: 4 mic words against 2 show the mic, and "we ship" against "sounds good", 2
    // each, shows the system side.
    const Case cases[] = {
        {"you say more", {{kMic, 0.5, "we ship it today"}, {kSystem, 5.2, "sounds good"}}, kMic},
        {"the others say more", {{kMic, 0.5, "yes"}, {kSystem, 5.2, "sounds good to me"}}, kSystem},
        {"a tie goes to the others", {{kMic, 0.5, "we ship"}, {kSystem, 5.2, "sounds good"}}, kSystem},
        {"one side", {{kMic, 0.5, "we ship"}}, kMic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = Uuid::random();
        const auto segment = PassAssembly::previewSegment(id, textOf(c.blocks));
        EXPECT_EQ(segment.id, id);
        EXPECT_TRUE(segment.isPreview);
        EXPECT_EQ(segment.channel, c.channel);
        EXPECT_EQ(segment.speaker.isYou(), c.channel == kMic);
        EXPECT_EQ(segment.timestamp, 0.5) << "from its first word";
        // The preview text is joinedText: all blocks' texts joined by single spaces whatever their
        // side, as the last check spells out.
        EXPECT_EQ(segment.text, PassAssembly::joinedText(textOf(c.blocks)));
    }
    EXPECT_EQ(PassAssembly::joinedText(textOf({{kMic, 0.5, "we ship"}, {kSystem, 5.2, "sounds good"}})),
              "we ship sounds good");
}

TEST(PassAssemblyTest, APreviewKeepsTheSideItWasShownAsAndNeverRepeatsASentence) {
    const Uuid id = Uuid::random();
    // With a third argument the side shown before overrides the majority, here the mic's 6 words
    // against the system's 1.
    const auto grown = textOf({{kSystem, 0.5, "yes"}, {kMic, 1.0, "we ship it today after all"}});
    EXPECT_EQ(PassAssembly::previewSegment(id, grown).channel, kMic) << "shown for the first time";
    EXPECT_EQ(PassAssembly::previewSegment(id, grown, kSystem).channel, kSystem) << "shown as the others before";
    EXPECT_TRUE(PassAssembly::previewSegment(id, grown, kSystem).speaker.isOthers());

    struct Case {
        const char* text;
        const char* shown;
    };
    // Only a sentence repeating the one just before it goes, matched across case and end mark
    // ("ask not!" after "Ask not."); the last "We met." follows a different sentence and stays,
    // and text without marks is one sentence.
    const Case cases[] = {
        {"Ask not. Ask not. ask not! What now?", "Ask not. What now?"},
        {"We met. We met on Monday. We met.", "We met. We met on Monday. We met."},
        {"No marks at all", "No marks at all"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PassAssembly::previewSegment(id, textOf({{kMic, 0.5, c.text}})).text, c.shown) << c.text;
    }
}

TEST(PassAssemblyTest, ALaterPreviewKeepsTheWordsThatEndedThreeSecondsBeforeTheLastOnesEnd) {
    // The words end at 0.4, 0.9 and 1.5 s.
    const SpokenWords shown = spoken("we@0.1-0.4 met@0.5-0.9 on@1.2-1.5", {kMic, kMic, kSystem});
    struct Case {
        double shownEndSeconds;
        size_t settled;
    };
    // A word is settled once its end is at most shownEnd minus 3 s: 3.45 gives 0.45, enough only
    // for the word ending at 0.4; 4.5 gives 1.5, and the word ending exactly there counts.
    const Case cases[] = {{3.0, 0}, {3.45, 1}, {3.5, 1}, {3.95, 2}, {4.5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownEndSeconds);
        const auto settled = PassAssembly::settledWords(shown, c.shownEndSeconds);
        EXPECT_EQ(settled.words, std::vector<RecognizedWord>(shown.words.begin(), shown.words.begin() + c.settled));
        EXPECT_EQ(settled.channels,
                  std::vector<AudioChannel>(shown.channels.begin(), shown.channels.begin() + c.settled));
    }
}

TEST(PassAssemblyTest, APreviewJoinsTheSettledWordsAndWhatWasDecodedAfterThem) {
    const SpokenWords settled = spoken("we@0.1-0.4 met@0.5-0.9", {kMic, kMic});
    struct Case {
        const char* name;
        PassAssembly::Text decoded;
        std::vector<Block> blocks;
        size_t spokenWords;
    };
    // Timed mic words extend the settled mic block from 0.1 s; system words open their own block
    // marked as going on a sentence; untimed decoded blocks follow unchanged, and then only the
    // two settled words count as spoken.
    const Case cases[] = {
        {"timed words of the same side continue its block",
         textOf({{kMic, 1.2, "on monday"}}, spoken("on@1.2-1.5 monday@1.6-2.0", {kMic, kMic})),
         {{kMic, 0.1, "we met on monday"}},
         4},
        {"timed words of the other side",
         textOf({{kSystem, 1.2, "on monday"}}, spoken("on@1.2-1.5 monday@1.6-2.0", {kSystem, kSystem})),
         {{kMic, 0.1, "we met"}, {kSystem, 1.2, "on monday", false}},
         4},
        {"nothing decoded after them", textOf({}), {{kMic, 0.1, "we met"}}, 2},
        {"a recognizer without times: its blocks follow",
         textOf({{kMic, 1.0, "on monday"}}),
         {{kMic, 0.1, "we met"}, {kMic, 1.0, "on monday"}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = c.decoded;
        decoded.wordsRemoved = 1;
        const auto joined = PassAssembly::joinSettled(settled, decoded);
        EXPECT_THAT(joined.blocks, ElementsAreArray(c.blocks));
        // The joined text counts as timed in every row, the row whose decoded text has no times
        // included.
        EXPECT_TRUE(joined.timed);
        EXPECT_EQ(joined.wordsRemoved, 1);
        EXPECT_EQ(joined.spoken.words.size(), c.spokenWords);
        EXPECT_EQ(joined.spoken.channels.size(), c.spokenWords);
    }
}

// Words split on spaces only: runs of spaces collapse to one, but a tab or line break stays inside
// a word, so "breaks\tand" is one of the last two.
TEST(PassAssemblyTest, LastWords) {
    EXPECT_EQ(lastWords("", 20), "");
    EXPECT_EQ(lastWords("  one  two three ", 2), "two three");
    EXPECT_EQ(lastWords("a b c", 20), "a b c");
    EXPECT_EQ(lastWords("keep\nline breaks\tand tabs", 2), "breaks\tand tabs");
}

}  // namespace
}  // namespace quillmere
