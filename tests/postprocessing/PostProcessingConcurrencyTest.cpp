// Pipelines are shared by the chunk loop's background tasks and the export at
// stop, while the main loop may replace the vocabulary. Run under ThreadSanitizer.

#include "postprocessing/PostProcessingPipeline.h"

#include "postprocessing/StageTestSupport.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

namespace quillmere {
namespace {

WordCorrection correction(std::string original, std::string replacement) {
    WordCorrection made;
    made.original = std::move(original);
    made.replacement = std::move(replacement);
    return made;
}

// ICU builds its own data (locales, case and break tables) lazily behind its
// own once-only guards; the system's ICU is not instrumented, so ThreadSanitizer
// cannot see those guards. Load that data here, without touching any of ours.
void loadIcuData() {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text(u"warm \u00DF up");
    text.toUpper(icu::Locale::getRoot());
    text.toLower(icu::Locale::getRoot());
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    characters->setText(text);
    while (characters->next() != icu::BreakIterator::DONE) {}
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(u"\\b(\\w+)\\s+\\1\\b", UREGEX_CASE_INSENSITIVE, where, status));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    (void)matcher->replaceAll(u"$1", status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
}

// Every thread makes its first call at the same moment, so the process-wide
// patterns and tables are built under contention.
TEST(PostProcessingConcurrency, FirstUseFromManyThreadsAtOnce) {
    loadIcuData();
    const PostProcessingPipeline chunkPipeline;
    const FullTranscriptPipeline fullPipeline;
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::string> chunkResults(kThreads);
    std::vector<std::string> fullResults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            chunkResults[t] = chunkPipeline.process("um the the plan is five six seven. ok");
            TranscriptSegment segment;
            segment.text = "first, boil. second, drain. third, eat. call Bob. scratch that.";
            fullResults[t] = fullPipeline.process({segment}).front().text;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(chunkResults[t], "The plan is 5 6 7. Ok");
        EXPECT_EQ(fullResults[t], "1. Boil.\n2. Drain.\n3. Eat.");
    }
}

// Workers read the compiled vocabulary while the main thread replaces it: every
// result is the output of one whole list, never of a half-built one.
TEST(PostProcessingConcurrency, VocabularySwappedWhileWorkersRead) {
    testing::TemporaryFolder folder;
    auto service = std::make_shared<CorrectionService>(folder.path() / "corrections.json");
    const std::vector<WordCorrection> listA{correction("alpha", "ann"), correction("beta", "bo")};
    const std::vector<WordCorrection> listB{correction("alpha", "cy"), correction("beta", "di")};
    service->setCorrections(listA);
    const PostProcessingPipeline pipeline(service);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> workers;
    std::vector<std::set<std::string>> seen(3);
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            while (!stop.load()) {
                seen[w].insert(pipeline.process("alpha beta"));
                reads.fetch_add(1);
            }
        });
    }
    for (int swap = 0; swap < 400 || reads.load() < 200; ++swap) {
        service->setCorrections(swap % 2 == 0 ? listB : listA);
    }
    stop = true;
    for (auto& worker : workers) worker.join();

    const std::set<std::string> allowed{"Ann bo", "Cy di"};
    for (const auto& results : seen) {
        for (const auto& result : results) EXPECT_TRUE(allowed.count(result)) << result;
    }
}

}  // namespace
}  // namespace quillmere
