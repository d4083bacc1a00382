/*
 * Tests MemoryDiagnostics against a fake pressure source and a captured log, plus the helpers
 * behind real pressure readings. The fixture shares one FakeMemoryPressureSource between the test
 * and the diagnostics object. That lets the test deliver events, inspect the source's started and
 * stopped state, and keep delivering after the diagnostics object is gone. MemoryDiagnostics takes
 * the source and a callable giving the resident size in MiB, which appears in each log line. The
 * remaining table tests cover statm parsing, a hysteresis that turns percentage readings into
 * state changes, and the PSI and meminfo parsers, followed by checks on the running machine.
 */
#include "platform/FakeMemoryPressureSource.h"
#include "platform/LinuxMemoryPressureSource.h"
#include "platform/MemoryDiagnostics.h"

#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace quillmere {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto normal = MemoryPressureEvent::normal;
constexpr auto warning = MemoryPressureEvent::warning;
constexpr auto critical = MemoryPressureEvent::critical;

struct MemoryDiagnosticsFixture : ::testing::Test {
    // Collects log records for the fixture's lifetime; tests clear its sink between steps to look
    // at one event's output alone.
    ScopedLogCapture capture;
    std::shared_ptr<FakeMemoryPressureSource> source = std::make_shared<FakeMemoryPressureSource>();

    // Keeps only records of the Memory category, so lines from other categories do not disturb the
    // counts.
    std::vector<LogRecord> memoryRecords() {
        std::vector<LogRecord> out;
        for (auto& record : capture.sink().records()) {
            if (record.category == "Memory") out.push_back(record);
        }
        return out;
    }
};

TEST_F(MemoryDiagnosticsFixture, StartsWatchingAtOnceAndIsNotUnderPressure) {
    // Constructing the object is enough to start the source, and nothing is logged before the
    // first event.
    MemoryDiagnostics diagnostics(source, [] { return 42L; });
    EXPECT_TRUE(source->started());
    EXPECT_FALSE(source->stopped());
    EXPECT_FALSE(diagnostics.isUnderPressure());
    EXPECT_THAT(memoryRecords(), IsEmpty());
}

TEST_F(MemoryDiagnosticsFixture, FollowsEventsAndLogsEach) {
    MemoryDiagnostics diagnostics(source, [] { return 1536L; });
    struct Step {
        MemoryPressureEvent event;
        bool underPressure;
        LogLevel level;
        const char* message;
    };
    // Every delivered event logs exactly one record, even a repeat. The final normal after normal
    // still logs a resolved line, and warning after critical logs detected again. Warning and
    // critical both log at error level with the same text, while normal logs at info.
    const Step steps[] = {
        {warning, true, LogLevel::error, "Memory pressure detected, RSS: 1536MB"},
        {normal, false, LogLevel::info, "Memory pressure resolved, RSS: 1536MB"},
        {critical, true, LogLevel::error, "Memory pressure detected, RSS: 1536MB"},
        {warning, true, LogLevel::error, "Memory pressure detected, RSS: 1536MB"},
        {normal, false, LogLevel::info, "Memory pressure resolved, RSS: 1536MB"},
        {normal, false, LogLevel::info, "Memory pressure resolved, RSS: 1536MB"},
    };
    for (const auto& step : steps) {
        // The trace names the event so a failure points at its step. Clearing the sink makes
        // memoryRecords() see only this step's record.
        SCOPED_TRACE(toString(step.event));
        capture.sink().clear();
        source->deliver(step.event);
        EXPECT_EQ(diagnostics.isUnderPressure(), step.underPressure);
        auto records = memoryRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, step.level);
        EXPECT_EQ(records[0].message, step.message);
    }
}

TEST_F(MemoryDiagnosticsFixture, AnUnreadableResidentSizeLogsZero) {
    MemoryDiagnostics diagnostics(source, [] { return 0L; });
    source->deliver(critical);
    // A size callback returning 0 still produces the line, with 0MB.
    EXPECT_THAT(capture.sink().messages("Memory"), ElementsAre("Memory pressure detected, RSS: 0MB"));
}

TEST_F(MemoryDiagnosticsFixture, DestructionStopsTheSourceAndLateEventsDoNothing) {
    {
        // The object is destroyed at the closing brace. After that the source must report stopped,
        // and further events must log nothing.
        MemoryDiagnostics diagnostics(source, [] { return 1L; });
        source->deliver(warning);
        ASSERT_TRUE(diagnostics.isUnderPressure());
    }
    EXPECT_TRUE(source->stopped());
    capture.sink().clear();
    source->deliver(normal);  // would touch freed memory if the handler held the object
    source->deliver(critical);
    EXPECT_THAT(memoryRecords(), IsEmpty());
}

TEST(ResidentMemory, FromStatm) {
    struct Case {
        const char* statm;
        long pageSize;
        std::optional<long> expected;
    };
    // The second statm field is the resident page count. The result is pages times pageSize in
    // whole MiB, rounded down: 256 pages of 4096 bytes are exactly 1 MiB, 255 pages give 0,
    // 2621440 pages give 10240, and 16 pages of 65536 bytes give 1. Empty text, a missing or
    // non-numeric second field, or a zero page size gives nullopt.
    const Case cases[] = {
        {"765 435 407 5 0 123 0\n", 4096, 1},  // 435 pages = 1.7 MiB, rounded down
        {"1000 256 10 5 0 123 0\n", 4096, 1},
        {"1000 255 10 5 0 123 0\n", 4096, 0},
        {"9000000 2621440 10 5 0 123 0\n", 4096, 10240},
        {"1000 16 10 5 0 123 0\n", 65536, 1},
        {"", 4096, std::nullopt},
        {"1000", 4096, std::nullopt},
        {"1000 pages", 4096, std::nullopt},
        {"1000 256", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statm);
        EXPECT_EQ(residentMebibytesFromStatm(c.statm, c.pageSize), c.expected);
    }
}

// Reads this process's real resident size, which must be above zero.
TEST(ResidentMemory, ThisProcessHasSome) { EXPECT_GT(residentMemoryMebibytes(), 0); }

TEST(MemoryPressureHysteresis, EntersAtThresholdAndLeavesOnlyBelowTheLowerOne) {
    using Events = std::vector<std::optional<MemoryPressureEvent>>;
    struct Case {
        const char* name;
        MemoryPressureThresholds thresholds;
        std::vector<double> readings;
        Events expected;
    };
    const auto none = std::nullopt;
    // With the PSI thresholds, warning starts at 10 and ends only below 5: 5 keeps it, 4.99 ends
    // it. Critical starts at 30 and drops to warning only below 20, while 4 or 0 takes it straight
    // to normal. update returns an event only when the state changes, and NaN changes nothing. The
    // meminfo thresholds enter warning at 90 and leave it below 85; critical, entered at 96, holds
    // at 93 and falls to warning at 91.9.
    const Case cases[] = {
        {"PSI warning and back",
         kPsiPressureThresholds,
         {0, 9.99, 10, 7, 5, 4.99, 0},
         {none, none, warning, none, none, normal, none}},
        {"PSI hovering at the threshold does not flap",
         kPsiPressureThresholds,
         {10, 9, 10.5, 6, 11, 9.9},
         {warning, none, none, none, none, none}},
        {"PSI straight to critical, down in steps",
         kPsiPressureThresholds,
         {35, 25, 20, 19.9, 31, 4},
         {critical, none, none, warning, critical, normal}},
        {"PSI critical straight back to normal", kPsiPressureThresholds, {30, 0}, {critical, normal}},
        {"PSI warning escalates", kPsiPressureThresholds, {12, 29.9, 30}, {warning, none, critical}},
        {"NaN changes nothing", kPsiPressureThresholds, {NAN, 50, NAN, 0}, {none, critical, none, normal}},
        {"MemAvailable levels",
         kMemAvailablePressureThresholds,
         {89.9, 90, 86, 84.9, 96, 93, 91.9, 80},
         {none, warning, none, normal, critical, none, warning, normal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPressureHysteresis hysteresis(c.thresholds);
        // Guards the table itself: each reading needs one expected result.
        ASSERT_EQ(c.readings.size(), c.expected.size());
        Events events;
        for (double reading : c.readings) events.push_back(hysteresis.update(reading));
        EXPECT_EQ(events, c.expected);
    }
}

TEST(MemoryPressureReadings, PsiSomeAvg10) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Only the avg10 value of the line starting with some counts, whichever line comes first. A
    // table without that line, a non-numeric value, or a value above 100 gives nullopt.
    const Case cases[] = {
        {"some avg10=12.34 avg60=1.00 avg300=0.00 total=123456\nfull avg10=3.00 avg60=0.00 avg300=0.00 total=7\n",
         12.34},
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 0.0},
        {"full avg10=3.00 avg60=0.00 avg300=0.00 total=7\nsome avg10=55.5 avg60=0.00 avg300=0.00 total=0", 55.5},
        {"full avg10=3.00 avg60=0.00 avg300=0.00 total=7\n", std::nullopt},
        {"some avg60=1.00\n", std::nullopt},
        {"some avg10=abc avg60=1.00\n", std::nullopt},
        {"some avg10=150.00 avg60=1.00\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePsiSomeAvg10(c.text), c.expected);
    }
}

TEST(MemoryPressureReadings, MemInfoShareNotAvailable) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The reading is the share of MemTotal not available, in percent. 250 of 1000 available gives
    // 75, and 100 of 1000 gives 90 whatever the line order. More available than total is clamped
    // to 0, and a zero or non-numeric total gives nullopt.
    const Case cases[] = {
        {"MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     250 kB\n", 75.0},
        {"MemAvailable:     100 kB\nMemTotal:        1000 kB\n", 90.0},
        {"MemTotal:        1000 kB\nMemAvailable:    1200 kB\n", 0.0},
        {"MemTotal:        1000 kB\nMemFree:          100 kB\n", std::nullopt},  // kernels before 3.14
        {"MemTotal:           0 kB\nMemAvailable:       0 kB\n", std::nullopt},
        {"MemTotal: lots\nMemAvailable: 1 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto reading = parseMemInfoPressure(c.text);
        ASSERT_EQ(reading.has_value(), c.expected.has_value());
        if (reading) {
            // Near rather than equal, since the percentages come from floating-point division.
            EXPECT_NEAR(*reading, *c.expected, 1e-9);
        }
    }
}

TEST(MemoryPressureReadings, ThisMachineGivesAReading) {
    // Uses whichever probe this machine offers. Its name is printed if it cannot read, and any
    // reading must be a percentage from 0 to 100.
    auto probe = detectMemoryPressureProbe();
    auto reading = probe.read();
    ASSERT_TRUE(reading.has_value()) << probe.name;
    EXPECT_GE(*reading, 0.0);
    EXPECT_LE(*reading, 100.0);
}

}  // namespace
}  // namespace quillmere
