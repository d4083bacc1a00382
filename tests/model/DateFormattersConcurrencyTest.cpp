#include "model/DateFormatters.h"
#include "model/DurationText.h"

#include "transcripts/TranscriptTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

// One set of formatters is shared by the whole application; views, the HTTP
// interface and the exporter may format at the same time.
TEST(DateFormattersConcurrency, SharedFormattersGiveCorrectTextsFromManyThreads) {
    const DateFormatters formatters("en_US", "America/New_York");
    const auto base = testing::utc(2025, 1, 15, 19, 30);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const auto time = base + std::chrono::hours(24 * ((t * 300 + i) % 7));
                const int day = 15 + (t * 300 + i) % 7;
                if (formatters.shortDate(time) != "Jan " + std::to_string(day)) ++mismatches;
                if (formatters.timeOnly(time) != "2:30 PM") ++mismatches;
                if (formatters.fileTimestamp(time) != "2025-01-" + std::to_string(day) + " 1430") ++mismatches;
                if (relativeDescription(time, time + std::chrono::hours(30), formatters) !=
                    "Jan " + std::to_string(day)) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quillmere
