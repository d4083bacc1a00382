// `quillmere summarize MEETING --local` on the real summarizer and the real
// SmolLM2 model, on a meeting file as the application writes it: a short
// meeting in one request, and a longer one in pieces through a small context.

#include "cli/SummarizeCommand.h"

#include "speech/TempFolder.h"
#include "summarizer/SummaryTestModel.h"
#include "summary/SummaryTestMeeting.h"
#include "transcripts/TranscriptMarkdown.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace quillmere {
namespace {

using testing::TempFolder;

// The times the transcript's speaker headers show ("**Anna** [01:35]").
std::set<std::string> headerTimes(const std::string& file) {
    // Collects the distinct times in the meeting file's speaker headers. Any summary link must be
    // one of these.
    std::set<std::string> times;
    // Captures MM:SS, or H:MM:SS when an hours part is present, from a bold name followed by a
    // bracketed time.
    const std::regex header(R"(\*\*[^*]+\*\* \[(\d+:\d\d(:\d\d)?)\])");
    for (auto it = std::sregex_iterator(file.begin(), file.end(), header); it != std::sregex_iterator(); ++it) {
        times.insert((*it)[1]);
    }
    return times;
}

// The links of the summary section, each "[MM:SS]" at the end of an item.
std::vector<std::string> sectionTimes(const std::string& section) {
    std::vector<std::string> times;
    // With multiline, `$` matches at each line end, so only a bracketed time that closes a line
    // counts as a link. Brackets in the middle of a line are not collected.
    const std::regex link(R"(\[(\d+:\d\d(:\d\d)?)\]$)", std::regex::multiline);
    for (auto it = std::sregex_iterator(section.begin(), section.end(), link); it != std::sregex_iterator(); ++it) {
        times.push_back((*it)[1]);
    }
    return times;
}

// Shared check for both real-model runs. The original bytes must survive as a prefix, the summary
// section must not be empty, the notes must be untouched, and every link time must match a
// transcript header.
void expectOnlyTheSectionChanged(const std::string& original, const std::string& written, const Meeting& meeting) {
    EXPECT_EQ(written.substr(0, original.size()), original);
    const std::string section = sectionText(written, "## AI Summary");
    EXPECT_FALSE(section.empty()) << written;
    ::testing::Test::RecordProperty("summary", section);
    EXPECT_EQ(sectionText(written, "## Notes"), meeting.notes);
    const auto known = headerTimes(original);
    for (const std::string& time : sectionTimes(section)) {
        EXPECT_TRUE(known.count(time)) << time << " names no transcript line:\n" << section;
    }
}

int summarize(const std::filesystem::path& file, const std::filesystem::path& model, unsigned context, unsigned answer,
              std::string& err) {
    // Starts real child processes, unlike the scripted runner in the command test.
    SpawningProcessRunner runner;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream errors;
    // The model folder points at a "no-models" folder that is never created, so only the explicit
    // --model path can supply the model.
    const SummarizeCommandEnvironment environment{runner, std::filesystem::path(QUILLMERE_SUMMARIZER),
                                                  file.parent_path() / "no-models", context, answer};
    // `out` is dropped: callers check only the status, the error text and the rewritten file.
    const int status = runLocalSummarizeCommand({file.string(), "--local", "--model", model.string()},
                                                CommandStreams{in, out, errors}, environment);
    err = errors.str();
    return status;
}

// Uses a large context and answer size so the short test meeting goes in a single request.
TEST(SummarizeEndToEndTest, SummarizesAMeetingFileWithTheRealModel) {
    // Gets the model path from the macro, which also decides whether the test can run.
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    TempFolder folder;
    const Meeting meeting = testing::summaryTestMeeting();
    const auto file = folder / "Launch sync — 2026-03-04 1400.md";
    const std::string original = buildMarkdown(meeting);
    testing::writeBytes(file, original);
    std::string err;
    // 2048 and 128 go in as the context and answer sizes.
    ASSERT_EQ(summarize(file, *model, 2048, 128, err), 0) << err;
    expectOnlyTheSectionChanged(original, testing::readBytes(file), meeting);
}

// Builds a long meeting and gives it a small context, so the transcript cannot fit in one request.
TEST(SummarizeEndToEndTest, ALongerMeetingGoesThroughTheModelInPieces) {
    QUILLMERE_REQUIRE_SUMMARY_MODEL(model);
    TempFolder folder;
    Meeting meeting = testing::summaryTestMeeting();
    // Eight minutes of a planning call: short turns, three voices.
    const std::vector<std::pair<std::string, std::string>> turns = {
        {"Anna", "So the campaign assets slipped again, the agency says Thursday now."},
        {"You", "Thursday is fine if the landing page copy is done by then."},
        {"Ben", "Support wants two weeks of notice before any launch, by the way."},
        {"Anna", "Right, then let's agree the launch is on the twenty-eighth."},
        {"You", "Agreed. Ben, can you tell support today?"},
        {"Ben", "Yes, I'll send them a note this afternoon."},
        {"Anna", "I'll check the budget for the extra ads with finance."},
        {"You", "Good, and I'll update the roadmap slide for Monday."},
    };
    // Replaces the test meeting's transcript with the generated turns. Its notes stay, and the
    // final check compares against them.
    meeting.segments.clear();
    // A turn every 9 s from 3 s up to 479 s gives 53 turns, cycling through the eight lines. "You"
    // becomes the you-speaker label and the others get named labels.
    for (int second = 3, i = 0; second < 8 * 60; second += 9, ++i) {
        const auto& [who, text] = turns[static_cast<size_t>(i) % turns.size()];
        meeting.segments.push_back(
            testing::spoken(second, who == "You" ? SpeakerLabel::you() : SpeakerLabel::named(who), text));
    }
    const auto file = folder / "Planning — 2026-03-05 0900.md";
    const std::string original = buildMarkdown(meeting);
    testing::writeBytes(file, original);
    std::string err;
    // 1024 and 96 go in as the context and answer sizes.
    ASSERT_EQ(summarize(file, *model, 1024, 96, err), 0) << err;
    // The command reports in the error text when it splits the transcript, and the test expects "
    // parts" there.
    EXPECT_NE(err.find(" parts"), std::string::npos) << "went in pieces: " << err;
    expectOnlyTheSectionChanged(original, testing::readBytes(file), meeting);
}

}  // namespace
}  // namespace quillmere
