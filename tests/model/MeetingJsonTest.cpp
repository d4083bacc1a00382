#include "model/DateTimeText.h"
#include "model/MeetingJson.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using nlohmann::json;

constexpr const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

Meeting sampleMeeting() {
    Meeting meeting;
    meeting.id = *Uuid::parse(kId);
    meeting.title = "Weekly sync";
    meeting.startTime = *parseISO8601("2025-01-15T14:30:00Z");
    meeting.segments = {
        {Uuid::random(), 0.0, SpeakerLabel::you(), "Hello everyone.", AudioChannel::mic, false},
        {Uuid::random(), 12.75, SpeakerLabel::others(), "Hi.", AudioChannel::system, true},
        {Uuid::random(), 30.5, SpeakerLabel::named("Ada"), "Agenda first.", AudioChannel::system, false},
        {Uuid::random(), 45.0, SpeakerLabel::unknown(2), "Sounds good.", AudioChannel::system, false},
    };
    meeting.notes = "- follow up";
    return meeting;
}

void expectSameMeeting(const Meeting& a, const Meeting& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.startTime, b.startTime);
    EXPECT_EQ(a.endTime, b.endTime);
    EXPECT_EQ(a.attendees, b.attendees);
    EXPECT_EQ(a.calendarName, b.calendarName);
    EXPECT_EQ(a.meetingApp, b.meetingApp);
    EXPECT_EQ(a.segments, b.segments);
    EXPECT_EQ(a.notes, b.notes);
    EXPECT_EQ(a.tags, b.tags);
    EXPECT_EQ(a.outputPath, b.outputPath);
}

TEST(MeetingJson, AbsentOptionalsAreLeftOutAndRoundTrip) {
    Meeting meeting = sampleMeeting();
    json written = toJson(meeting);
    for (const char* key : {"endTime", "calendarName", "meetingApp", "outputPath"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_EQ(written["id"], kId);
    EXPECT_EQ(written["startTime"], "2025-01-15T14:30:00Z");
    EXPECT_EQ(written["tags"], json::array({"meeting"}));

    auto read = meetingFromJson(written);
    ASSERT_TRUE(read) << read.error().description();
    expectSameMeeting(*read, meeting);
}

TEST(MeetingJson, PresentOptionalsRoundTripThroughText) {
    Meeting meeting = sampleMeeting();
    meeting.endTime = *parseISO8601("2025-01-15T15:02:07Z");
    meeting.attendees = {"Ada", "Grace"};
    meeting.calendarName = "Work";
    meeting.meetingApp = "Zoom";
    meeting.outputPath = "/home/ada/Meetings/Weekly sync — 2025-01-15 1430.md";

    auto read = meetingFromJsonText(toJson(meeting).dump());
    ASSERT_TRUE(read) << read.error().description();
    expectSameMeeting(*read, meeting);
    EXPECT_EQ(toJson(meeting)["outputPath"],
              "file:///home/ada/Meetings/Weekly%20sync%20%E2%80%94%202025-01-15%201430.md");
}

TEST(MeetingJson, SpeakerLabelsHaveTheCaseKeyedForm) {
    EXPECT_EQ(toJson(SpeakerLabel::you()), json::parse(R"({"you":{}})"));
    EXPECT_EQ(toJson(SpeakerLabel::others()), json::parse(R"({"others":{}})"));
    EXPECT_EQ(toJson(SpeakerLabel::named("Ada")), json::parse(R"({"named":{"_0":"Ada"}})"));
    EXPECT_EQ(toJson(SpeakerLabel::unknown(-1)), json::parse(R"({"unknown":{"_0":-1}})"));
}

struct LabelCase {
    const char* name;
    const char* json;
    std::optional<SpeakerLabel> expected;  // nullopt: rejected
    const char* error = nullptr;
};

class SpeakerLabelDecoding : public ::testing::TestWithParam<LabelCase> {};

TEST_P(SpeakerLabelDecoding, ReadsOrRejects) {
    const auto& c = GetParam();
    auto read = speakerLabelFromJson(json::parse(c.json));
    if (c.expected) {
        ASSERT_TRUE(read) << read.error().description();
        EXPECT_EQ(*read, *c.expected);
    } else {
        ASSERT_FALSE(read);
        if (c.error) {
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

constexpr const char* kKeyCount = "Invalid number of keys found, expected one.";

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeakerLabelDecoding,
    ::testing::Values(LabelCase{"you", R"({"you":{}})", SpeakerLabel::you()},
                      LabelCase{"youIgnoresPayload", R"({"you":{"_0":"Bob"}})", SpeakerLabel::you()},
                      LabelCase{"others", R"({"others":{}})", SpeakerLabel::others()},
                      LabelCase{"named", R"({"named":{"_0":"Ada"}})", SpeakerLabel::named("Ada")},
                      LabelCase{"unknown", R"({"unknown":{"_0":7}})", SpeakerLabel::unknown(7)},
                      LabelCase{"extraUnrecognisedKey", R"({"you":{},"colour":"blue"})", SpeakerLabel::you()},
                      LabelCase{"empty", R"({})", std::nullopt, kKeyCount},
                      LabelCase{"twoCases", R"({"you":{},"others":{}})", std::nullopt, kKeyCount},
                      LabelCase{"onlyUnrecognised", R"({"speaker":{}})", std::nullopt, kKeyCount},
                      LabelCase{"namedWithoutPayload", R"({"named":{}})", std::nullopt},
                      LabelCase{"namedWithNumber", R"({"named":{"_0":5}})", std::nullopt},
                      LabelCase{"unknownWithString", R"({"unknown":{"_0":"2"}})", std::nullopt},
                      LabelCase{"unknownWithFraction", R"({"unknown":{"_0":2.5}})", std::nullopt},
                      LabelCase{"notAnObject", R"("you")", std::nullopt},
                      LabelCase{"innerNotAnObject", R"({"you":true})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row breaks one thing in an otherwise valid meeting.
struct MeetingCase {
    const char* name;
    std::function<void(json&)> mutate;
    const char* pathInError;
};

class MeetingDecodingErrors : public ::testing::TestWithParam<MeetingCase> {};

TEST_P(MeetingDecodingErrors, RejectTheWholeObjectAndSayWhere) {
    json document = toJson(sampleMeeting());
    GetParam().mutate(document);
    auto read = meetingFromJson(document);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().path, GetParam().pathInError) << read.error().description();
    EXPECT_FALSE(read.error().message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingDecodingErrors,
    ::testing::Values(
        MeetingCase{"missingNotes", [](json& j) { j.erase("notes"); }, ""},
        MeetingCase{"missingTags", [](json& j) { j.erase("tags"); }, ""},
        MeetingCase{"missingSegments", [](json& j) { j.erase("segments"); }, ""},
        MeetingCase{"nullTitle", [](json& j) { j["title"] = nullptr; }, "title"},
        MeetingCase{"wrongTypeOptional", [](json& j) { j["endTime"] = 5; }, "endTime"},
        MeetingCase{"lowerCaseIsFineButGarbageIdIsNot", [](json& j) { j["id"] = "not-a-uuid"; }, "id"},
        MeetingCase{"badDate", [](json& j) { j["startTime"] = "yesterday"; }, "startTime"},
        MeetingCase{"numericDate", [](json& j) { j["startTime"] = 1736951400; }, "startTime"},
        MeetingCase{"attendeeNumber",
                    [](json& j) {
                        j["attendees"] = json::array({"Ada", 3});
                    },
                    "attendees[1]"},
        MeetingCase{"channelCapitalised", [](json& j) { j["segments"][1]["channel"] = "Mic"; }, "segments[1].channel"},
        MeetingCase{"segmentMissingPreview", [](json& j) { j["segments"][0].erase("isPreview"); }, "segments[0]"},
        MeetingCase{"timestampString", [](json& j) { j["segments"][2]["timestamp"] = "30"; }, "segments[2].timestamp"},
        MeetingCase{"speakerTwoKeys",
                    [](json& j) {
                        j["segments"][3]["speaker"] = {{"you", {}}, {"others", {}}};
                    },
                    "segments[3].speaker"},
        MeetingCase{"relativeOutputPath", [](json& j) { j["outputPath"] = "notes/a.md"; }, "outputPath"},
        MeetingCase{"arrayInsteadOfObject", [](json& j) { j = json::array(); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingJson, NullOptionalsReadAsAbsent) {
    json document = toJson(sampleMeeting());
    document["endTime"] = nullptr;
    document["meetingApp"] = nullptr;
    auto read = meetingFromJson(document);
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_FALSE(read->endTime);
    EXPECT_FALSE(read->meetingApp);
}

TEST(MeetingJson, MalformedOrTruncatedTextIsAnError) {
    std::string text = toJson(sampleMeeting()).dump();
    for (size_t cut : {size_t{0}, size_t{1}, text.size() / 2, text.size() - 1}) {
        auto read = meetingFromJsonText(text.substr(0, cut));
        ASSERT_FALSE(read) << cut;
        EXPECT_NE(read.error().description().find("JSON"), std::string::npos);
    }
}

TEST(MeetingJson, FractionalTimestampsAreKept) {
    TranscriptSegment segment{Uuid::random(), 1234.5678, SpeakerLabel::you(), "x", AudioChannel::mic, false};
    auto read = transcriptSegmentFromJson(json::parse(toJson(segment).dump()));
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->timestamp, 1234.5678);
}

}  // namespace
}  // namespace quillmere
