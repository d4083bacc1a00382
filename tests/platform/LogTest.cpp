/*
 * Tests of the Logger and its fmt-style message formatting, checked through the records a
 * ScopedLogCapture collects for each category. A parameterised suite logs one line per case and
 * compares it with the expected text. Other tests cover the detector for printf-style
 * placeholders, the formatting of error values through their description(), the level and category
 * carried by each record, the dropping of debug records, and writes from several threads at once.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <thread>

namespace quillmere {
namespace {

// Stands in for an error value: formatting uses the text of description(), and the ErrorValues
// tests compare against that exact string.
struct Described {
    std::string description() const { return "The model could not be loaded"; }
};

// One format case: name labels the generated test, write logs exactly one line through the given
// Logger, and expected is that line's text.
struct FormatCase {
    const char* name;
    std::function<void(const Logger&)> write;
    std::string expected;
};

// googletest calls this to print a parameter in failure messages; only the name is shown, since
// the std::function member has no useful printed form.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class LogFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Asserting a count of exactly one under "Test" first means a case that logs twice or under
// another category fails on the count instead of on the comparison.
TEST_P(LogFormatTest, FormatsLikeTheQuotedTexts) {
    ScopedLogCapture capture;
    GetParam().write(Logger("Test"));
    ASSERT_EQ(capture.sink().messages("Test").size(), 1u);
    EXPECT_EQ(capture.sink().messages("Test").front(), GetParam().expected);
}

// The final lambda names each generated test after its case, so every name must be unique and
// usable as a test name. Worked cases: 18446744073709551615 is the largest 64-bit unsigned value
// and must print in full; "{{" and "}}" give single literal braces around "true"; a bare '%' is
// plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormatTest,
    ::testing::Values(
        FormatCase{"plain", [](const Logger& log) { log.info("Loop started"); }, "Loop started"},
        FormatCase{"string", [](const Logger& log) { log.info("Loading {}", std::string("openai_whisper-tiny")); },
                   "Loading openai_whisper-tiny"},
        FormatCase{"stringView", [](const Logger& log) { log.info("Loading {}", std::string_view("tiny")); },
                   "Loading tiny"},
        FormatCase{"integer", [](const Logger& log) { log.error("Memory pressure detected, RSS: {}MB", 512L); },
                   "Memory pressure detected, RSS: 512MB"},
        FormatCase{"unsignedLarge", [](const Logger& log) { log.info("{}", 18446744073709551615ULL); },
                   "18446744073709551615"},
        FormatCase{"errorValue", [](const Logger& log) { log.error("Load failed: {}", Described{}); },
                   "Load failed: The model could not be loaded"},
        FormatCase{"boolean", [](const Logger& log) { log.info("underPressure={}", true); }, "underPressure=true"},
        FormatCase{"booleanFalse", [](const Logger& log) { log.info("x={}", false); }, "x=false"},
        FormatCase{"sixDecimals", [](const Logger& log) { log.info("took {:f} s", 1.5); }, "took 1.500000 s"},
        FormatCase{"precision", [](const Logger& log) { log.info("{:.2f}", 2.0 / 3.0); }, "0.67"},
        FormatCase{"zeroPadded", [](const Logger& log) { log.info("{:02}:{:02}", 7, 5); }, "07:05"},
        FormatCase{"percentIsText", [](const Logger& log) { log.info("100% done at 50%"); }, "100% done at 50%"},
        FormatCase{"escapedBraces", [](const Logger& log) { log.info("{{\"ok\": {}}}", true); }, "{\"ok\": true}"}),
    [](const auto& info) { return std::string(info.param.name); });

// The compiler rejects every format this finds (see PrintfStyleLogFormat.cpp
// for the build that proves it), so old-style log lines cannot be merged in.
TEST(LogFormat, FindsPrintfStylePlaceholders) {
    // position is the index of the '%' that starts the first printf-style placeholder, or npos
    // when there is none.
    struct Case {
        std::string_view format;
        std::size_t position;
    };
    constexpr auto none = std::string_view::npos;
    // Read from the cases: a '%' followed by a space, comma, end of text or a trailing dot is not
    // a placeholder, while "%%" at index 3 is reported, and so is an unclosed "%{public" at index
    // 2.
    const Case cases[] = {
        {"Loading %s", 8},
        {"RSS: %ldMB", 5},
        {"behind: %.1fs", 8},
        {"%02d:%02d", 0},
        {"listening on localhost:%hu", 23},
        {"Export failed: %@", 15},
        {"Automation '%{public}s'", 12},
        {"granted: %{bool}d", 9},
        {"x %{public", 2},
        {"100%% done", 3},
        {"left %-5s|", 5},
        {"Loading {}", none},
        {"behind: {:.1f}s", none},
        {"100% done", none},
        {"at 50%", none},
        {"at 100%.", none},
        {"95%, then", none},
        {"", none},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::findPrintfPlaceholder(c.format), c.position) << c.format;
    // The static_assert shows the check can run at compile time: "Chunk %ld" has its '%' at index
    // 6.
    static_assert(detail::findPrintfPlaceholder("Chunk %ld") == 6);
}

TEST(LogFormat, ErrorValuesFormatAsTheirDescriptionOutsideLogsToo) {
    // The description is 29 characters long, so right-aligning it in width 31 adds two leading
    // spaces.
    EXPECT_EQ(fmt::format("[{:>31}]", Described{}), "[  The model could not be loaded]");
}

// Records are expected in the order they were written. The debug line is counted as the third
// record, so in this test debug records are expected to reach the sink.
TEST(Logger, WritesCategoryLevelAndMessageToTheInstalledSink) {
    ScopedLogCapture capture;
    Logger log("Memory");
    log.error("Memory pressure detected, RSS: {}MB", 300L);
    log.info("Memory pressure resolved, RSS: {}MB", 200L);
    log.debug("detail {}", 1);

    auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].category, "Memory");
    EXPECT_EQ(records[0].message, "Memory pressure detected, RSS: 300MB");
    EXPECT_EQ(records[1].level, LogLevel::info);
    EXPECT_EQ(records[2].level, LogLevel::debug);
    EXPECT_TRUE(capture.sink().contains("Memory", "Memory pressure resolved, RSS: 200MB"));
}

TEST(Logger, ErrorValuesLogTheirDescription) {
    ScopedLogCapture capture;
    Logger("Transcription").error("Load failed: {}", Described{});
    EXPECT_EQ(capture.sink().messages("Transcription").at(0), "Load failed: The model could not be loaded");
}

TEST(Logger, DebugRecordsAreDroppedUnlessEnabled) {
    ScopedLogCapture capture;
    // With debug logging switched off, the single debug line must leave no record at all, not even
    // an empty one.
    setDebugLogging(false);
    Logger("Chunked").debug("tick");
    EXPECT_TRUE(capture.sink().records().empty());
}

TEST(Logger, ConcurrentWritersLoseNothing) {
    ScopedLogCapture capture;
    Logger log("Chunked");
    std::vector<std::thread> threads;
    // 4 threads × 250 lines share one Logger by reference; 1000 captured messages show that no
    // write is lost when writers run at the same time.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) log.info("line {}", i);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.sink().messages("Chunked").size(), 1000u);
}

}  // namespace
}  // namespace quillmere
