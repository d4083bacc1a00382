#include "postprocessing/PostProcessingPipeline.h"

#include "platform/Log.h"
#include "postprocessing/StageTestSupport.h"
#include "postprocessing/UnicodeText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TemporaryFolder;
using testing::visible;

std::vector<std::string> stageNames(const PostProcessingStages& stages) {
    std::vector<std::string> names;
    for (const auto& stage : stages) names.push_back(stage->name());
    return names;
}

TEST(PostProcessingPipeline, StagesInOrder) {
    EXPECT_THAT(
        stageNames(PostProcessingPipeline().stages()),
        ElementsAre("Filler Removal", "Stutter Removal", "Number Formatting", "Capitalization", "Whitespace Cleanup"));
    TemporaryFolder folder;
    auto service = std::make_shared<CorrectionService>(folder.path() / "corrections.json");
    EXPECT_THAT(stageNames(PostProcessingPipeline(service).stages()),
                ElementsAre("Filler Removal", "Stutter Removal", "Vocabulary Correction", "Number Formatting",
                            "Capitalization", "Whitespace Cleanup"));
    EXPECT_THAT(stageNames(FullTranscriptPipeline().stages()),
                ElementsAre("Self-Correction", "List Formatting", "Capitalization", "Whitespace Cleanup"));
}

TEST(PostProcessingPipeline, LongInput) {
    std::string input;
    for (int i = 0; i < 10000; ++i) input += "um the the ";
    std::string expected = "The";
    for (int i = 1; i < 10000; ++i) expected += " the";  // one pass halves the 20,000 words
    EXPECT_EQ(PostProcessingPipeline().process(input), expected);
}

TEST(PostProcessingPipeline, CleansChunkText) {
    TemporaryFolder folder;
    const PostProcessingPipeline pipeline(std::make_shared<CorrectionService>(folder.path() / "corrections.json"));
    const std::vector<testing::Row> rows{
        {"I, um, think", "I, think"},
        {"um the the plan is five six seven", "The plan is 5 6 7"},
        {"quill mere's plan", "Quillmere's plan"},
        {"uh we we shipped quill mere. it works  !", "We shipped Quillmere. It works !"},  // one space goes
        {"the plan is five six seven. ok", "The plan is 5 6 7. Ok"},
        {"  hello\n\nworld  ", "Hello world"},
        {"caf\xC3 ok", "Caf\xEF\xBF\xBD ok"},  // broken UTF-8 is repaired, never passed on
        {"\xF0\x9F\x98\x80 um okay", "\xF0\x9F\x98\x80 okay"},
        {"\u00FCber \u00FCber alles. \u00DF", "\u00DCber alles. SS"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pipeline.process(row.input), row.expected) << "on \"" << visible(row.input) << "\"";
    }
}

TEST(PostProcessingPipeline, TextThatGoesOnFromTextBeforeItStartsNoSentence) {
    const PostProcessingPipeline pipeline;
    const std::vector<testing::Row> rows{
        {"A year", "a year"},  // the recognizer's capital where its window started
        {"Times until dark. then home", "times until dark. Then home"},
        {"neighbor's house", "neighbor's house"},
        {"I said so", "I said so"},
        {"I'm sure", "I'm sure"},
        {"NASA said", "NASA said"},
        {"McDonald said", "McDonald said"},
        {"um, so the plan", "so the plan"},
        {"twenty five people", "25 people"},
        {"Éclairs for dessert", "éclairs for dessert"},
        {"  ", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pipeline.process(row.input, false), row.expected) << "on "
                                                                       " << visible(row.input) << "
                                                                       "";
        // Text that begins a sentence is cleaned as before.
        EXPECT_EQ(pipeline.process(row.input, true), pipeline.process(row.input));
    }
}

// A window that starts mid-sentence: the recognizer capitalizes whatever word
// it starts with. Only a name keeps that capital.
TEST(PostProcessingPipeline, TextThatGoesOnKeepsANamesCapitalOnly) {
    TemporaryFolder folder;
    auto corrections = std::make_shared<CorrectionService>(folder.path() / "corrections.json");
    WordCorrection correction;
    correction.original = "will heart";
    correction.replacement = "Will Hart";
    corrections->setCorrections({correction});
    const PostProcessingPipeline pipeline(corrections);
    NameSet meeting;
    collectNames("so we asked John about it and Bell said no. Later we met at Dana's", meeting);

    struct Row {
        std::string input;
        const NameSet* names;
        std::string expected;
    };
    const NameSet none;
    const std::vector<Row> rows{
        // Capitals the recognizer made up where a window started.
        {"A year", &none, "a year"},
        {"Times until dark", &none, "times until dark"},
        {"Neighbor's house", &none, "neighbor's house"},
        {"Severe storm", &none, "severe storm"},
        {"Bell", &none, "bell"},
        {"Later we left", &meeting, "later we left"},  // the meeting wrote it only where a sentence starts
        // A name the meeting wrote mid-sentence.
        {"John called back", &meeting, "John called back"},
        {"John's car", &meeting, "John's car"},
        {"Bell rang", &meeting, "Bell rang"},
        {"Dana agreed", &meeting, "Dana agreed"},
        // A word that is also a common one, with nothing naming it, is lowered.
        {"John called back", &none, "john called back"},
        // A name in the user's vocabulary.
        {"Will said so", &none, "Will said so"},
        {"will heart said so", &none, "Will Hart said so"},
        // Not an English word at all.
        {"Nguyen joined", &none, "Nguyen joined"},
        {"Quillmere crashed", &none, "Quillmere crashed"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pipeline.process(row.input, false, "en", *row.names), row.expected)
            << "on \"" << visible(row.input) << "\"";
        // A sentence start is capitalized whatever the names.
        EXPECT_EQ(pipeline.process(row.input, true, "en", *row.names), pipeline.process(row.input));
    }
}

TEST(SeamNames, NamesAreWordsCapitalizedMidSentence) {
    struct Row {
        std::string text;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows{
        {"we asked John to call Maria's sister", {"John", "Maria"}},
        {"John called. Then we left! Why? \"Because\" I'm late, I said", {}},
        {"ask NASA and McDonald", {"McDonald"}},
        {"(he said) \u201CHello\u201D to Zoë, then left", {"Zoë"}},
        {"", {}},
    };
    for (const auto& row : rows) {
        NameSet names;
        collectNames(row.text, names);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), row.names) << "on \"" << row.text << "\"";
    }
}

TEST(SeamNames, AttendeesNameEachWordOfTheirNames) {
    struct Row {
        std::vector<std::string> attendees;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows{
        {{"Ada Lovelace", "John Bell"}, {"Ada", "Bell", "John", "Lovelace"}},
        // As a calendar may write them: surname first, a team, lower case.
        {{"Nguyen, Thi (Ops)", "grace hopper"}, {"Grace", "Hopper", "Nguyen", "Ops", "Thi"}},
        {{"Nguyen,Thi"}, {"Nguyen", "Thi"}},
        {{"\u00E9mile Zola"}, {"Zola", "\u00C9mile"}},  // in byte order
        {{"O'Brien", "Dana's"}, {"Dana", "O'Brien"}},
        // An address is no name; nor is a word without letters.
        {{"ada@example.com", "+1 555 0100", " ", ""}, {}},
    };
    for (const auto& row : rows) {
        const NameSet names = attendeeNames(row.attendees);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), row.names)
            << "on \"" << (row.attendees.empty() ? "" : row.attendees.front()) << "\"";
    }
    // A seam word that is an attendee's name keeps its capital, common word or not.
    const PostProcessingPipeline pipeline;
    const NameSet attendees = attendeeNames({"John Bell"});
    EXPECT_EQ(pipeline.process("Bell rang back", false, "en", attendees), "Bell rang back");
    EXPECT_EQ(pipeline.process("John agreed", false, "en", attendees), "John agreed");
    EXPECT_EQ(pipeline.process("Times were hard", false, "en", attendees), "times were hard");
}

TEST(SeamNames, CommonWordsAreTheListsLowerCaseWords) {
    const CommonWords words = CommonWords::fromLines("bell\nBell\nJohn\r\njohn\nneighbor\ncaf\u00E9\n\u00C9lan\n\n");
    for (const std::string word : {"bell", "john", "neighbor", "neighbor's", "neighbor\u2019s", "caf\u00E9"}) {
        EXPECT_TRUE(words.contains(word)) << word;
    }
    for (const std::string word : {"\u00E9lan", "nguyen", "neighbors", "", "'s"})
        EXPECT_FALSE(words.contains(word)) << word;
    // The system's list is there (the setup installs it) and holds the common words.
    ASSERT_FALSE(CommonWords::english()->empty());
    EXPECT_TRUE(CommonWords::english()->contains("times"));
    EXPECT_FALSE(CommonWords::english()->contains("nguyen"));
}

// Remembers every text it sees; passes it on unchanged.
class RecordingStage final : public PostProcessingStage {
public:
    explicit RecordingStage(bool isEnabled = true) : PostProcessingStage("Recording", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override {
        std::lock_guard lock(mutex_);
        seen_.push_back(visible(toUtf8(text)));
        return text;
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> seen_;
};

// Appends a mark, to show the order in which stages run.
class MarkStage final : public PostProcessingStage {
public:
    MarkStage(std::u16string mark, bool isEnabled) : PostProcessingStage("Mark", isEnabled), mark_(std::move(mark)) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override {
        icu::UnicodeString out(text);
        return out.append(icu::UnicodeString(mark_.data(), static_cast<int32_t>(mark_.size())));
    }

private:
    std::u16string mark_;
};

TEST(PostProcessingPipeline, RunsEnabledStagesInOrderAndSkipsDisabledOnes) {
    PostProcessingStages stages;
    stages.push_back(std::make_unique<MarkStage>(u"1", true));
    stages.push_back(std::make_unique<MarkStage>(u"2", false));
    stages.push_back(std::make_unique<MarkStage>(u"3", true));
    EXPECT_EQ(PostProcessingPipeline(std::move(stages)).process("x"), "x13");
}

TranscriptSegment segment(SpeakerLabel speaker, std::string text) {
    TranscriptSegment made;
    made.speaker = std::move(speaker);
    made.text = std::move(text);
    return made;
}

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(visible(s.text));
    return out;
}

struct RecordingPipeline {
    RecordingPipeline() {
        PostProcessingStages stages;
        auto stage = std::make_unique<RecordingStage>();
        recorder = stage.get();
        stages.push_back(std::move(stage));
        pipeline = std::make_unique<FullTranscriptPipeline>(std::move(stages));
    }
    RecordingStage* recorder = nullptr;
    std::unique_ptr<FullTranscriptPipeline> pipeline;
};

TEST(FullTranscriptPipeline, GroupsConsecutiveSegmentsOfOneSpeaker) {
    RecordingPipeline recording;
    const auto you = SpeakerLabel::you();
    const auto others = SpeakerLabel::others();
    (void)recording.pipeline->process({segment(you, "a"), segment(you, "b"), segment(others, "c"), segment(you, "d"),
                                       segment(SpeakerLabel::named("Ana"), "e"),
                                       segment(SpeakerLabel::named("Ana"), "f"),
                                       segment(SpeakerLabel::named("Bo"), "g"), segment(SpeakerLabel::unknown(1), "h"),
                                       segment(SpeakerLabel::unknown(2), "i")});
    EXPECT_THAT(recording.recorder->seen(), ElementsAre("a<FFFE>b", "c", "d", "e<FFFE>f", "g", "h", "i"));
}

TEST(FullTranscriptPipeline, RewritesRunsAndKeepsEveryOtherField) {
    TranscriptSegment first = segment(SpeakerLabel::others(), "It works.");
    first.timestamp = 12.5;
    first.channel = AudioChannel::system;
    first.isPreview = true;
    TranscriptSegment second = segment(SpeakerLabel::others(), "then we stop");
    second.timestamp = 40.0;
    const auto result = FullTranscriptPipeline().process({first, second});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].text, "It works.");
    EXPECT_EQ(result[1].text, "then we stop");  // the delimiter cancels the sentence start
    TranscriptSegment expectedFirst = first;
    EXPECT_EQ(result[0], expectedFirst);
    EXPECT_EQ(result[1], second);
}

struct RunRow {
    std::vector<std::string> input;
    std::vector<std::string> expected;
};

TEST(FullTranscriptPipeline, CleansEachRunAsOneText) {
    const std::vector<RunRow> rows{
        {{"let's meet tuesday, no, wednesday"}, {"Let's meet wednesday"}},
        {{"Groceries bullet point milk", "bullet point eggs"}, {"Groceries:\n- milk", "\n- eggs"}},  // spans chunks
        {{"hello  ", "  world"}, {"Hello ", " world"}},  // only the run's ends are trimmed
        {{"a", "", "b"}, {"A", "", "b"}},                // an empty segment keeps its place
        {{""}, {""}},
        {{"Steps: first, boil water. Second, add pasta.", "Third, drain."},
         {"Steps:\n1. Boil water.\n2. Add pasta.", "\n3. Drain."}},  // "1." ends a sentence
        {{"\u00DF ok. \u00E9t\u00E9"}, {"SS ok. \u00C9t\u00E9"}},
        {{"caf\xC3"}, {"Caf\xEF\xBF\xBD"}},
    };
    for (const auto& row : rows) {
        std::vector<TranscriptSegment> segments;
        for (const auto& text : row.input) segments.push_back(segment(SpeakerLabel::you(), text));
        std::vector<std::string> expected;
        for (const auto& text : row.expected) expected.push_back(visible(text));
        EXPECT_EQ(texts(FullTranscriptPipeline().process(segments)), expected);
    }
}

// A recorder's notice sits between the words of one speaker: it is kept
// word for word, and the words on each side are cleaned as runs of their own
// (the capital after it is the new run's).
TEST(FullTranscriptPipeline, ANoticeIsKeptAsItIsAndSplitsTheRunAroundIt) {
    const std::string notice = "[audio server restarted \u2014 2 s missing]";
    const std::vector<TranscriptSegment> input{segment(SpeakerLabel::you(), "and so my fellow americans"),
                                               segment(SpeakerLabel::you(), notice),
                                               segment(SpeakerLabel::you(), "ask not what your country can do")};
    const auto result = FullTranscriptPipeline().process(input);
    EXPECT_THAT(texts(result), ElementsAre("And so my fellow americans", notice, "Ask not what your country can do"));
    const std::vector<TranscriptSegment> alone{segment(SpeakerLabel::others(), notice)};
    EXPECT_THAT(texts(FullTranscriptPipeline().process(alone)), ElementsAre(notice));
}

TEST(FullTranscriptPipeline, ARunThatLosesADelimiterKeepsItsTexts) {
    ScopedLogCapture capture;
    // The clause that "scratch that" retracts began in the segment before.
    const std::vector<TranscriptSegment> input{segment(SpeakerLabel::you(), "Let's call"),
                                               segment(SpeakerLabel::you(), "Bob, scratch that, email him."),
                                               segment(SpeakerLabel::others(), "go tuesday, no, friday")};
    const auto result = FullTranscriptPipeline().process(input);
    EXPECT_THAT(texts(result), ElementsAre("Let's call", "Bob, scratch that, email him.", "Go friday"));
    EXPECT_THAT(capture.sink().messages("PostProcess"),
                ElementsAre("Tier 2: delimiter count mismatch in group of 2 segments, skipping"));
    EXPECT_EQ(capture.sink().records().front().level, LogLevel::error);
}

TEST(FullTranscriptPipeline, TextsThatCarryTheDelimiterFallBackUnchanged) {
    ScopedLogCapture capture;
    const auto result = FullTranscriptPipeline().process(
        {segment(SpeakerLabel::you(), DELIM "hello"), segment(SpeakerLabel::others(), "a" DELIM)});
    EXPECT_THAT(texts(result), ElementsAre("<FFFE>hello", "a<FFFE>"));
    EXPECT_THAT(capture.sink().messages("PostProcess"), ::testing::SizeIs(2));
}

TEST(FullTranscriptPipeline, AnEmptyListStaysEmptyAndLogsNothing) {
    ScopedLogCapture capture;
    EXPECT_THAT(FullTranscriptPipeline().process({}), IsEmpty());
    EXPECT_THAT(capture.sink().records(), IsEmpty());
}

TEST(FullTranscriptPipeline, SkipsDisabledStages) {
    PostProcessingStages stages;
    stages.push_back(std::make_unique<MarkStage>(u"!", false));
    stages.push_back(std::make_unique<MarkStage>(u"?", true));
    const auto result = FullTranscriptPipeline(std::move(stages)).process({segment(SpeakerLabel::you(), "a")});
    EXPECT_THAT(texts(result), ElementsAre("a?"));
}

}  // namespace
}  // namespace quillmere
