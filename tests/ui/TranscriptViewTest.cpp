// The live transcript: how segments merge into blocks, that the document
// changes only where the transcript changed, and when it follows new text.

#include "presenters/MergedSegments.h"
#include "ui/meeting/TranscriptView.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace quillmere::testing {
namespace {

// By default, seg makes a final segment from You at time 0.
TranscriptSegment seg(std::string text, SpeakerLabel speaker = SpeakerLabel::you(), bool preview = false,
                      double timestamp = 0.0) {
    return AppHarness::segment(std::move(text), std::move(speaker), preview, timestamp);
}

std::vector<std::string> texts(const std::vector<MergedSegment>& blocks) {
    std::vector<std::string> out;
    for (const auto& block : blocks) out.push_back(block.text);
    return out;
}

TEST(MergedSegmentsTest, ConsecutiveFinalsOfOneSpeakerAreOneBlockWithTheFirstSegmentsTimeAndId) {
    std::vector<TranscriptSegment> segments;
    // This builds five segments from You at 0, 10, 20, 30 and 40 s, then two from Others at 50 and
    // 60 s, which gives two blocks.
    for (int i = 0; i < 5; ++i)
        segments.push_back(seg("you " + std::to_string(i), SpeakerLabel::you(), false, 10.0 * i));
    segments.push_back(seg("them 0", SpeakerLabel::others(), false, 50));
    segments.push_back(seg("them 1", SpeakerLabel::others(), false, 60));
    const auto blocks = mergedSegments(segments);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "you 0 you 1 you 2 you 3 you 4");
    EXPECT_EQ(blocks[0].timestamp, 0.0);
    EXPECT_EQ(blocks[0].id, segments[0].id);
    EXPECT_EQ(blocks[1].text, "them 0 them 1");
    EXPECT_EQ(blocks[1].timestamp, 50.0);
    // A block from Others carries the system audio channel.
    EXPECT_EQ(blocks[1].channel, AudioChannel::system);
}

TEST(MergedSegmentsTest, APreviewStandsAloneAndEndsTheRun) {
    // A preview between two finals from the same speaker splits them into three blocks instead of
    // one.
    const auto blocks = mergedSegments({seg("final one"), seg("preview", SpeakerLabel::you(), true), seg("final two")});
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[0].isPreview);
    EXPECT_TRUE(blocks[1].isPreview);
    EXPECT_FALSE(blocks[2].isPreview);
}

TEST(MergedSegmentsTest, DifferentNamesOrNumbersNeverMergeAndTextsJoinWithOneSpace) {
    EXPECT_EQ(mergedSegments({seg("a", SpeakerLabel::named("Anna")), seg("b", SpeakerLabel::named("Ben"))}).size(), 2u);
    EXPECT_EQ(mergedSegments({seg("a", SpeakerLabel::unknown(1)), seg("b", SpeakerLabel::unknown(2))}).size(), 2u);
    EXPECT_EQ(mergedSegments({seg("a", SpeakerLabel::named("Anna")), seg("b", SpeakerLabel::named("Anna"))}).size(),
              1u);
    // Each text is trimmed before joining: "  one  ", "\ntwo. " and "three" become "one two.
    // three".
    EXPECT_THAT(texts(mergedSegments({seg("  one  "), seg("\ntwo. "), seg("three")})),
                ::testing::ElementsAre("one two. three"));
}

TEST(MergedSegmentsTest, BlockTimesPadMinutesBelowAnHour) {
    EXPECT_EQ(blockTimestamp(75), "[01:15]");
    // 3725 s is 1 h 2 min 5 s, so the hour appears and the minutes are padded to two digits.
    EXPECT_EQ(blockTimestamp(3725), "[1:02:05]");
    // 0.9 s gives [00:00], so the fraction of a second is dropped.
    EXPECT_EQ(blockTimestamp(0.9), "[00:00]");
}

// --- Following -------------------------------------------------------------------------

TEST(LiveFollowTest, FollowsUntilTheEndLeavesTheViewDuringARecording) {
    struct Step {
        const char* what;
        // anchorVisible says whether the end of the transcript is in view.
        bool anchorVisible;
        RecordingState state;
        bool following;
        bool button;
    };
    LiveFollow follow;
    EXPECT_TRUE(follow.isAutoScrolling());
    EXPECT_FALSE(follow.showJumpToLive());
    // While paused, leaving the end changes nothing. While recording, leaving it stops following
    // and shows the button, and coming back resumes following.
    const Step steps[] = {
        {"scrolled up while paused: nothing changes", false, RecordingState::paused, true, false},
        {"back at the end while paused", true, RecordingState::paused, true, false},
        {"scrolled up while recording", false, RecordingState::recording, false, true},
        {"back at the end", true, RecordingState::recording, true, false},
        {"scrolled up again", false, RecordingState::recording, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        follow.anchorVisibilityChanged(step.anchorVisible, step.state);
        EXPECT_EQ(follow.isAutoScrolling(), step.following);
        EXPECT_EQ(follow.isJumpButtonShown(step.state), step.button);
    }
    // Following is off after the last step, yet the button is not shown for the paused state.
    EXPECT_FALSE(follow.isJumpButtonShown(RecordingState::paused)) << "the button shows only while recording";
    follow.jumpToLive();
    EXPECT_TRUE(follow.isAutoScrolling());
    EXPECT_FALSE(follow.showJumpToLive());
}

// The view is shown and events are processed, so layout and the scroll bar have real sizes before
// any test.
struct TranscriptViewTest : ::testing::Test {
    TranscriptViewTest() {
        view.resize(420, 260);
        view.show();
        QApplication::processEvents();
    }
    // The blocks the view shows, as "header | text".
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < view.blockCount(); ++i) {
            out.push_back(view.blockHeader(i).toStdString() + " | " + view.blockText(i).toStdString());
        }
        return out;
    }
    std::vector<std::string> expected() const {
        std::vector<std::string> out;
        // The expected rows are built from a full merge of the transcript. The header is the
        // display name, two spaces and the block time, and a preview adds two spaces and its badge
        // character.
        for (const auto& block : mergedSegments(harness.transcript.segments())) {
            out.push_back(block.speaker.displayName() + "  " + blockTimestamp(block.timestamp) +
                          (block.isPreview ? "  \xEF\xBF\xBC" : "") + " | " + block.text);
        }
        return out;
    }
    QScrollBar* bar() const { return view.textView()->verticalScrollBar(); }
    AppHarness harness;
    // The view is built over the harness transcript, so each handleSegment call reaches the view.
    TranscriptView view{harness.app, harness.transcript};
};

TEST_F(TranscriptViewTest, BlocksShowSpeakerTimeBadgeAndText) {
    harness.transcript.handleSegmentTranscribed(seg("Let us start with the budget.", SpeakerLabel::you(), false, 5));
    harness.transcript.handleSegmentTranscribed(seg("Sounds good.", SpeakerLabel::others(), false, 75));
    harness.transcript.handleSegmentTranscribed(seg("I have the numbers", SpeakerLabel::you(), true, 3725));
    EXPECT_THAT(shown(),
                ::testing::ElementsAre("You  [00:05] | Let us start with the budget.", "Others  [01:15] | Sounds good.",
                                       "You  [1:02:05]  \xEF\xBF\xBC | I have the numbers"));
}

// The chunk loop's way: a preview per chunk, updated, then replaced by its
// final text (same id), which merges into the speaker's block before it.
TEST_F(TranscriptViewTest, ChangesReachTheDocumentAsTheyHappenAndMatchAFullMerge) {
    // The fixed seed makes the speaker sequence repeatable; about one chunk in three is from
    // Others.
    std::mt19937 random(7);
    double time = 0;
    for (int chunk = 0; chunk < 60; ++chunk) {
        const SpeakerLabel speaker = random() % 3 == 0 ? SpeakerLabel::others() : SpeakerLabel::you();
        const std::string said = "Chunk " + std::to_string(chunk) + " said this.";
        // Nine of the 60 chunks (3, 10, 17, …, 59) skip the preview.
        if (chunk % 7 == 3) {
            // A chunk without a preview delivers its final text as new.
            harness.transcript.handleSegmentTranscribed(seg(said, speaker, false, time));
            ASSERT_EQ(shown(), expected()) << "chunk " << chunk << " final without preview";
            time += 30;
            continue;
        }
        auto preview = seg("chunk " + std::to_string(chunk) + " preview", speaker, true, time);
        harness.transcript.handleSegmentTranscribed(preview);
        ASSERT_EQ(shown(), expected()) << "chunk " << chunk << " preview";
        for (int update = 0; update < 3; ++update) {
            // The three updates append " more", then "; rewritten", then " more".
            preview.text += update == 1 ? "; rewritten" : " more";
            harness.transcript.handleSegmentUpdated(preview);
            // Advancing virtual time by one second lets any timed work run before the document is
            // compared.
            harness.loop.advance(1s);
            ASSERT_EQ(shown(), expected()) << "chunk " << chunk << " update " << update;
        }
        // The final keeps the preview's id, so it replaces the preview instead of being added as a
        // new segment.
        auto final = preview;
        final.isPreview = false;
        final.text = said;
        harness.transcript.handleSegmentUpdated(final);
        ASSERT_EQ(shown(), expected()) << "chunk " << chunk << " final";
        time += 30;
    }
    // A recording that starts, or is replaced at export, is shown anew.
    harness.transcript.setSegments({seg("Only this.")});
    EXPECT_EQ(shown(), expected());
    harness.transcript.setSegments({});
    EXPECT_EQ(view.blockCount(), 0u);
}

TEST_F(TranscriptViewTest, AVeryLongBlockIsKeptInParagraphsOfBoundedLength) {
    std::string sentence = "This is one sentence of a long talk. ";
    // The 200 segments from You merge into a single block, whose text runs far beyond one
    // paragraph.
    for (int i = 0; i < 200; ++i) harness.transcript.handleSegmentTranscribed(seg(sentence + std::to_string(i) + "."));
    EXPECT_EQ(shown(), expected());
    ASSERT_EQ(view.blockCount(), 1u);
    int paragraphs = 0;
    // This walks every paragraph in the document, so each one must stay within the limit.
    for (QTextBlock block = view.textView()->document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.text().size(), TranscriptView::kParagraphCharacters);
        ++paragraphs;
    }
    EXPECT_GT(paragraphs, 5);
}

TEST_F(TranscriptViewTest, FollowsNewTextUntilTheUserScrollsUpThenOffersJumpToLive) {
    enterState(harness, RecordingState::recording);
    // Forty blocks from alternating speakers overflow the 260-pixel view, so the scroll bar has a
    // range.
    for (int i = 0; i < 40; ++i) {
        harness.transcript.handleSegmentTranscribed(
            seg("Line " + std::to_string(i), i % 2 ? SpeakerLabel::others() : SpeakerLabel::you()));
    }
    QApplication::processEvents();
    ASSERT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_FALSE(view.isJumpButtonShown());

    // setValue emits the same change a user scroll does, which the view reads as leaving the end.
    bar()->setValue(0);  // the user scrolls up
    EXPECT_FALSE(view.follow().isAutoScrolling());
    EXPECT_TRUE(view.isJumpButtonShown());
    EXPECT_TRUE(view.jumpButton()->isVisible());
    harness.transcript.handleSegmentTranscribed(seg("New words", SpeakerLabel::you()));
    QApplication::processEvents();
    // New text must not move the bar away from the place the user is reading.
    EXPECT_EQ(bar()->value(), 0) << "reading where the user is";

    view.jumpButton()->click();
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_TRUE(view.follow().isAutoScrolling());
    EXPECT_FALSE(view.isJumpButtonShown());
    EXPECT_FALSE(view.jumpButton()->isVisible());

    // Scrolling back down to the end resumes following by itself.
    bar()->setValue(0);
    EXPECT_TRUE(view.isJumpButtonShown());
    bar()->setValue(bar()->maximum());
    EXPECT_TRUE(view.follow().isAutoScrolling());
    EXPECT_FALSE(view.isJumpButtonShown());
}

TEST_F(TranscriptViewTest, WhilePausedScrollingUpNeitherShowsTheButtonNorStopsFollowing) {
    // The paused state is entered before the text arrives, so scrolling up happens while paused.
    enterState(harness, RecordingState::paused);
    for (int i = 0; i < 40; ++i) {
        harness.transcript.handleSegmentTranscribed(
            seg("Line " + std::to_string(i), i % 2 ? SpeakerLabel::others() : SpeakerLabel::you()));
    }
    QApplication::processEvents();
    bar()->setValue(0);
    EXPECT_TRUE(view.follow().isAutoScrolling());
    EXPECT_FALSE(view.isJumpButtonShown());
    harness.app.setRecordingState(RecordingState::recording);
    harness.transcript.handleSegmentTranscribed(seg("After the pause", SpeakerLabel::you()));
    QApplication::processEvents();
    // After recording resumes, new text still scrolls to the end, because following never stopped.
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

}  // namespace
}  // namespace quillmere::testing
