#include "model/FileUrl.h"
#include "model/RecordingState.h"
#include "model/SidebarDestination.h"
#include "model/SpeakerLabel.h"
#include "model/TranscriptSegment.h"
#include "model/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quillmere {
namespace {

TEST(SpeakerLabel, DisplayNames) {
    struct Case {
        SpeakerLabel label;
        std::string expected;
    };
    const Case cases[] = {
        {SpeakerLabel::you(), "You"},
        {SpeakerLabel::others(), "Others"},
        {SpeakerLabel::named("Ada Lovelace"), "Ada Lovelace"},
        {SpeakerLabel::named(""), ""},
        {SpeakerLabel::unknown(2), "Speaker 2"},
        {SpeakerLabel::unknown(0), "Speaker 0"},
        {SpeakerLabel::unknown(-1), "Speaker -1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.label.displayName(), c.expected);
}

TEST(SpeakerLabel, EqualityAndHashFollowCaseAndPayload) {
    EXPECT_NE(SpeakerLabel::named("You"), SpeakerLabel::you());
    EXPECT_NE(SpeakerLabel::named("ada"), SpeakerLabel::named("Ada"));
    EXPECT_EQ(SpeakerLabel::unknown(3), SpeakerLabel::unknown(3));
    EXPECT_NE(SpeakerLabel::unknown(3), SpeakerLabel::unknown(4));

    std::unordered_set<SpeakerLabel> set{SpeakerLabel::you(), SpeakerLabel::named("You"), SpeakerLabel::others(),
                                         SpeakerLabel::unknown(1), SpeakerLabel::unknown(1)};
    EXPECT_EQ(set.size(), 4u);
}

TEST(TranscriptSegment, EqualOnlyWhenEveryFieldIs) {
    TranscriptSegment a{Uuid::random(), 12.5, SpeakerLabel::you(), "Hello", AudioChannel::mic, true};
    TranscriptSegment b = a;
    EXPECT_EQ(a, b);
    b.isPreview = false;
    EXPECT_NE(a, b);  // differs only in isPreview
    TranscriptSegment c = a;
    c.text = "Hello there";
    EXPECT_NE(a, c);
    EXPECT_EQ(a.id, c.id);  // still the same element for replacement
}

TEST(Uuid, RandomValuesAreVersion4AndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid id = Uuid::random();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, TextFormIsUpperCaseAndParsesEitherCase) {
    auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(id->toString()), id);

    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
                            "E621E1F8_C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(SidebarDestination, MeetingEqualityComparesTheId) {
    Uuid a = Uuid::random();
    EXPECT_EQ(SidebarDestination::meeting(a), SidebarDestination::meeting(a));
    EXPECT_NE(SidebarDestination::meeting(a), SidebarDestination::meeting(Uuid::random()));
    EXPECT_NE(SidebarDestination::settings(), SidebarDestination::automations());
    std::unordered_set<SidebarDestination> set{SidebarDestination::liveRecording(), SidebarDestination::meeting(a),
                                               SidebarDestination::meeting(a)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RecordingState, ProcessingAndExportingCountAsFinishing) {
    EXPECT_TRUE(isFinishingMeeting(RecordingState::processing));
    EXPECT_TRUE(isFinishingMeeting(RecordingState::exporting));
    EXPECT_FALSE(isFinishingMeeting(RecordingState::idle));
    EXPECT_FALSE(isFinishingMeeting(RecordingState::recording));
    EXPECT_FALSE(isFinishingMeeting(RecordingState::paused));
}

TEST(FileUrl, RoundTripsPathsWithSpacesAndNonAsciiCharacters) {
    const std::filesystem::path paths[] = {
        "/home/ada/Meetings/Weekly sync — 2025-01-15 1430.md",
        "/tmp/a%b#c?d.md",
        "/home/ada/Café/naïve.md",
    };
    for (const auto& path : paths) {
        auto url = fileUrlFromPath(path);
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        EXPECT_EQ(url.find(' '), std::string::npos) << url;
        EXPECT_EQ(pathFromFileUrl(url), path) << url;
    }
    EXPECT_EQ(fileUrlFromPath("/a b"), "file:///a%20b");
}

TEST(FileUrl, RejectsWhatIsNotAnAbsoluteFileUrl) {
    for (const char* bad :
         {"", "http://x/y", "file://relative", "file:///bad%zzescape", "file:///trunc%2", "file:///nul%00byte"}) {
        EXPECT_FALSE(pathFromFileUrl(bad)) << bad;
    }
    EXPECT_EQ(pathFromFileUrl("file://localhost/tmp/x.md"), std::filesystem::path("/tmp/x.md"));
}

}  // namespace
}  // namespace quillmere
