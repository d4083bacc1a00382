/*
 * Tests the two helpers behind call detection in a browser. isInCall takes the browser's process
 * ids, the processes holding an input stream and the playback streams, and answers whether one of
 * them is in a call. callTitle picks the playback stream name that should title the call.
 */
#include "detection/BrowserCall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

// The browser owns pids 10 to 12. A call needs one of them recording and a playback stream from
// one of them. Pid 99 belongs to another program, so it fails on either side.
TEST(BrowserCall, RecordingAndPlayingAtOnceIsACall) {
    const std::vector<pid_t> browser{10, 11, 12};
    const std::vector<PlaybackStream> music{{11, "AudioStream", "music", "Firefox"}};
    const std::vector<PlaybackStream> elsewhere{{99, "Playback", "", "mpv"}};
    EXPECT_TRUE(isInCall(browser, {12}, music)) << "one helper records, another plays";
    EXPECT_FALSE(isInCall(browser, {}, music)) << "music alone";
    EXPECT_FALSE(isInCall(browser, {12}, {})) << "a voice memo";
    EXPECT_FALSE(isInCall(browser, {12}, elsewhere)) << "another program plays";
    EXPECT_FALSE(isInCall(browser, {99}, music)) << "another program records";
}

TEST(BrowserCall, TheTitleIsAStreamNameThatNamesTheCall) {
    struct Case {
        const char* name;
        std::vector<PlaybackStream> streams;
        std::optional<std::string> title;
    };
    const std::string longName(120, 'x');
    // The expected titles pin the rules. Generic names and the browser's own name, compared
    // regardless of case, give nullopt. A call role outranks music. Control bytes are dropped and
    // runs of space are collapsed and trimmed. Names are cut to 80 bytes, but never inside a
    // multi-byte character: 79 'a' plus a two-byte character is 81 bytes, so the whole character
    // goes.
    const Case cases[] = {
        {"no streams", {}, std::nullopt},
        {"generic names", {{1, "AudioStream", "", "Firefox"}, {1, "Playback", "phone", "Chromium"}}, std::nullopt},
        {"the browser's own name", {{1, "firefox", "", "Firefox"}}, std::nullopt},
        {"a name", {{1, "Team standup", "", "Firefox"}}, "Team standup"},
        {"a call's role first",
         {{1, "Lo-fi radio", "music", "Firefox"}, {1, "Jitsi Meet | planning", "communication", "Firefox"}},
         "Jitsi Meet | planning"},
        {"control characters and runs of space",
         {{1, "  Weekly\n\tsync \x1b[31m  ", "phone", "Firefox"}},
         "Weekly sync [31m"},
        {"too long", {{1, longName, "phone", "Firefox"}}, std::string(80, 'x')},
        {"cut between characters", {{1, std::string(79, 'a') + "\xc3\xa9", "phone", "Firefox"}}, std::string(79, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(callTitle(c.streams, "Firefox"), c.title);
    }
}

}  // namespace
}  // namespace quillmere
