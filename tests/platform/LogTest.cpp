#include "platform/Log.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere {
namespace {

struct FormatCase {
    const char* name;
    std::string format;
    std::vector<LogArgument> arguments;
    std::string expected;
};

class LogFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogFormatTest, FormatsLikeTheQuotedTexts) {
    const auto& c = GetParam();
    EXPECT_EQ(formatLogMessage(c.format, c.arguments), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormatTest,
    ::testing::Values(
        FormatCase{"plain", "Loop started", {}, "Loop started"},
        FormatCase{"publicString", "Loading %{public}s", {std::string("openai_whisper-tiny")},
                   "Loading openai_whisper-tiny"},
        FormatCase{"longInteger", "Memory pressure detected, RSS: %ldMB", {std::int64_t{512}},
                   "Memory pressure detected, RSS: 512MB"},
        FormatCase{"errorObject", "Export failed: %@", {std::string("disk full")}, "Export failed: disk full"},
        FormatCase{"boolean", "underPressure=%{bool}d", {true}, "underPressure=true"},
        FormatCase{"booleanFalse", "x=%{bool}d", {std::int64_t{0}}, "x=false"},
        FormatCase{"float", "took %f s", {1.5}, "took 1.500000 s"},
        FormatCase{"precision", "%.2f", {2.0 / 3.0}, "0.67"},
        FormatCase{"zeroPadded", "%02d:%02d", {std::int64_t{7}, std::int64_t{5}}, "07:05"},
        FormatCase{"percent", "100%% done", {}, "100% done"},
        // Mismatches must never be undefined behaviour.
        FormatCase{"stringForInteger", "count %d", {std::string("many")}, "count many"},
        FormatCase{"integerForString", "name %s", {std::int64_t{3}}, "name 3"},
        FormatCase{"doubleForInteger", "n=%ld", {2.9}, "n=2"},
        FormatCase{"missingArgument", "a %s b %s", {std::string("x")}, "a x b <missing>"},
        FormatCase{"unsignedLarge", "%lu", {std::uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        FormatCase{"trailingPercent", "50%", {}, "50%"},
        FormatCase{"unclosedAnnotation", "x %{public", {std::string("y")}, "x %{public"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Logger, WritesCategoryLevelAndMessageToTheInstalledSink) {
    ScopedLogCapture capture;
    Logger log("Memory");
    log.error("Memory pressure detected, RSS: %ldMB", 300L);
    log.info("Memory pressure resolved, RSS: %ldMB", 200L);
    log.debug("detail %d", 1);

    auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].category, "Memory");
    EXPECT_EQ(records[0].message, "Memory pressure detected, RSS: 300MB");
    EXPECT_EQ(records[1].level, LogLevel::info);
    EXPECT_EQ(records[2].level, LogLevel::debug);
    EXPECT_TRUE(capture.sink().contains("Memory", "Memory pressure resolved, RSS: 200MB"));
}

struct Described {
    std::string description() const { return "The model could not be loaded"; }
};

TEST(Logger, ErrorValuesLogTheirDescription) {
    ScopedLogCapture capture;
    Logger("Transcription").error("Load failed: %@", Described{});
    EXPECT_EQ(capture.sink().messages("Transcription").at(0), "Load failed: The model could not be loaded");
}

TEST(Logger, DebugRecordsAreDroppedUnlessEnabled) {
    ScopedLogCapture capture;
    setDebugLogging(false);
    Logger("Chunked").debug("tick");
    EXPECT_TRUE(capture.sink().records().empty());
}

TEST(Logger, ConcurrentWritersLoseNothing) {
    ScopedLogCapture capture;
    Logger log("Chunked");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) log.info("line %d", i);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.sink().messages("Chunked").size(), 1000u);
}

}  // namespace
}  // namespace quillmere
