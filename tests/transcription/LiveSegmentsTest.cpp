// Final texts that go on mid-sentence across a window's cut, as the transcript
// keeps them.

#include "transcription/LiveSegments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// Builds a final or, with the flag set, a preview segment under a fresh random id. The first flag
// picks both the speaker label and the channel, so "you" always comes with the mic channel and
// "others" always comes with the system channel.
TranscriptSegment segment(bool you, std::string text, bool isPreview = false) {
    TranscriptSegment out;
    out.id = Uuid::random();
    out.speaker = you ? SpeakerLabel::you() : SpeakerLabel::others();
    out.channel = you ? AudioChannel::mic : AudioChannel::system;
    out.text = std::move(text);
    out.isPreview = isPreview;
    return out;
}

TEST(LiveSegmentsTest, TextThatGoesOnMidSentenceTakesThePlaceOfTheCutFullStop) {
    struct Case {
        const char* name;
        std::string before;
        bool sameSide;
        std::string next;
        std::string expected;  // the first segment's text afterwards
    };
    // Each case puts a first segment, always on your side, in front of a later final. The flag
    // says whether that final is also yours. The expected text is the first segment after it is
    // joined, or unchanged when no join applies.
    const Case cases[] = {
        {"a full stop where the window was cut", "He called his name many.", true, "times until dark.",
         "He called his name many times until dark."},
        {"a quote closed after it", "Ask what you can do for your country.\"", true, "and so on.",
         "Ask what you can do for your country and so on."},
        {"a new sentence keeps it", "It works.", true, "We ship today.", "It works. We ship today."},
        {"an ellipsis stays", "Well...", true, "maybe later.", "Well... maybe later."},
        {"the other side's text is not joined", "It works.", false, "yes.", "It works."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Delivered as a new segment.
        std::vector<TranscriptSegment> added{segment(true, c.before)};
        // Delivered as a plain final, the text of the same side is appended to the first segment,
        // so the vector keeps one segment.
        addTranscribedSegment(added, segment(c.sameSide, c.next));
        EXPECT_EQ(added.front().text, c.expected);
        // Delivered as the final text of a preview shown after it.
        std::vector<TranscriptSegment> upserted{segment(true, c.before)};
        auto preview = segment(c.sameSide, "so far", true);
        // The preview is added first, so the final below arrives as an update of a segment that
        // already stands second.
        addTranscribedSegment(upserted, preview);
        auto final = segment(c.sameSide, c.next);
        // Giving the final the preview's id makes upsertSegment replace the preview in place
        // rather than add a third segment.
        final.id = preview.id;
        const size_t changed = upsertSegment(upserted, final);
        ASSERT_EQ(upserted.size(), 2u);
        EXPECT_EQ(upserted[1], final);
        // An upsert keeps the final as its own segment and only trims the text before it. This
        // takes the joined text minus the next text and its joining space. For the first case that
        // is 41 − 17 − 1 = 23 characters, giving "He called his name many". For the quote case it
        // drops both the full stop and the quote. For the new-sentence and ellipsis cases the
        // result equals the text before, so nothing is trimmed.
        const std::string expectedBefore =
            c.sameSide ? c.expected.substr(0, c.expected.size() - c.next.size() - 1) : c.before;
        EXPECT_EQ(upserted[0].text, expectedBefore);
        // The returned value is the first index that changed: 0 when the cut full stop was
        // trimmed, otherwise 1, where the final replaced the preview.
        EXPECT_EQ(changed, upserted[0].text == c.before ? 1u : 0u) << "a view redraws from the first change";
    }
}

// A preview of the same speaker never trims the full stop before it; only a final may do so.
TEST(LiveSegmentsTest, APreviewNeverTouchesTheTextBeforeIt) {
    std::vector<TranscriptSegment> segments{segment(true, "He called his name many.")};
    addTranscribedSegment(segments, segment(true, "times so far", true));
    EXPECT_EQ(segments.front().text, "He called his name many.");
}

}  // namespace
}  // namespace quillmere
