// When an intermediate preview may run: tables of pending audio, and the
// processor budget in the virtual time of a VirtualMainLoop.

#include "transcription/PreviewPacer.h"

#include "platform/VirtualMainLoop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// At 16 kHz, 19,200 samples is 1.2 s pending, 12,000 is 0.75 s new since the last preview and
// 32,000 is the 2 s needed once speech has stopped; each bound is inclusive, as the rows one
// sample short show.
TEST(PreviewPacerTest, APreviewIsDueOnceEnoughSpeechIsPending) {
    struct Case {
        const char* name;
        bool ready;
        PendingAudio pending;
        bool due;
    };
    // samples, sinceLastPreview, speechActive, speechSinceLastPreview
    const Case cases[] = {
        {"1.2 s pending while someone speaks", true, {19'200, 12'000, true, true}, true},
        {"less than 1.2 s", true, {19'199, 12'000, true, true}, false},
        {"less than 0.75 s new since the last preview", true, {40'000, 11'999, true, true}, false},
        {"no speech since the last preview", true, {40'000, 40'000, false, false}, false},
        {"speech stopped: 2 s pending needed", true, {31'999, 12'000, false, true}, false},
        {"speech stopped, 2 s pending", true, {32'000, 12'000, false, true}, true},
        {"not ready (behind, no preview model, not watched)", false, {40'000, 40'000, true, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // true enables previews; with no watch given the live text counts as watched.
        PreviewPacer pacer(true);
        EXPECT_EQ(pacer.isDue(c.pending, c.ready), c.due);
    }
}

TEST(PreviewPacerTest, PreviewsAreWantedWhileWatchedAndAnAskShortensTheLatencyOnce) {
    VirtualMainLoop loop;
    LiveTranscriptWatch watch(loop);
    PreviewPacer pacer(true, &watch);
    // 1.2 s pending after the speech stopped: due only at the latency of an ask.
    const PendingAudio pending{19'200, 19'200, false, true};

    EXPECT_FALSE(pacer.isWanted()) << "nobody watches";
    watch.setPanelShown(true);
    EXPECT_TRUE(pacer.isWanted());
    EXPECT_TRUE(pacer.isDue(pending, true)) << "the panel appeared";
    EXPECT_FALSE(pacer.isDue(pending, true)) << "the next poll waits out the latency again";

    watch.setPanelShown(false);
    EXPECT_FALSE(pacer.isWanted());
    watch.clientAsked();
    EXPECT_TRUE(pacer.isWanted());
    // Not ready, so not due, yet the ask is used up: the next ready poll is not due either.
    EXPECT_FALSE(pacer.isDue(pending, false)) << "an ask while not ready";
    EXPECT_FALSE(pacer.isDue(pending, true)) << "was taken note of all the same";
    watch.clientAsked();
    EXPECT_TRUE(pacer.isDue(pending, true));
    // Past the client's attention span an ask no longer keeps previews wanted.
    loop.advance(LiveTranscriptWatch::kClientAttention);
    EXPECT_FALSE(pacer.isWanted()) << "the client's attention span is over";

    PreviewPacer off(false, &watch);
    watch.setPanelShown(true);
    EXPECT_FALSE(off.isWanted()) << "previews switched off";
    EXPECT_TRUE(PreviewPacer(true).isWanted()) << "without a watch the live text counts as watched";
}

TEST(PreviewPacerTest, AfterAPreviewTheNextWaitsUntilItsCostFitsAFifthOfACore) {
    struct Case {
        const char* name;
        Duration took;    // the last preview, started at 2 s
        Duration nextAt;  // when the next would start
        bool mayStart;
    };
    // The wait is the last preview's cost divided by a fifth: 0.5 s of cost waits 2.5 s after its
    // start (4.5 s here), 100 ms waits 0.5 s, and 2 s waits 10 s (12 s here).
    const Case cases[] = {
        {"0.5 s: not before 2.5 s after it started", 500ms, 4490ms, false},
        {"0.5 s: from 2.5 s after it started", 500ms, 4500ms, true},
        {"a quick one is soon followed", 100ms, 2500ms, true},
        {"a slow one spaces them out", 2s, 11s, false},
        {"a slow one spaces them out, for 10 s", 2s, 12s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualMainLoop loop;
        PreviewPacer pacer(true);
        EXPECT_TRUE(pacer.mayStart(loop.now())) << "no preview ran yet";
        loop.advance(2s);
        const auto started = loop.now();
        loop.advance(c.took);
        pacer.previewRan(started, loop.now(), 16'000);
        // Moves the loop to nextAt: 2 s and the run have already passed.
        loop.advance(c.nextAt - 2s - c.took);
        EXPECT_EQ(pacer.mayStart(loop.now()), c.mayStart);
    }
}

TEST(PreviewPacerTest, NoPreviewStartsThatWouldStillRunWhenTheChunkIsDue) {
    struct Case {
        const char* name;
        Duration took;            // the last preview
        std::int64_t samples;     // it decoded
        std::int64_t decoded;     // the next would decode
        std::int64_t untilChunk;  // samples until the chunk's audio is complete
        double estimatedSeconds;
        bool holdsBack;
    };
    // The cost per sample comes from the last run: 2.5 s over 20,000 samples, times 64,000, is 8
    // s, more than the 6 s (96,000 samples) until the chunk, so it holds back; 9 s (144,000) is
    // enough. A run over 0 samples is priced as over 1, so 2 samples cost 2 s against 1 s.
    const Case cases[] = {
        {"2 s per second of audio: 8 s for 4 s, the chunk due in 6 s", 2500ms, 20'000, 64'000, 96'000, 8.0, true},
        {"done before the chunk is due", 2500ms, 20'000, 64'000, 144'000, 8.0, false},
        {"a quick recognizer", 250ms, 20'000, 64'000, 16'000, 0.8, false},
        {"nothing to decode after the settled words", 2500ms, 20'000, 0, 0, 0.0, false},
        {"a preview of no audio costs as one sample", 1s, 0, 2, 16'000, 2.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewPacer pacer(true);
        EXPECT_FALSE(pacer.wouldHoldBackChunk(c.decoded, c.untilChunk)) << "no preview ran yet: no cost known";
        const MonotonicClock::time_point started{};
        pacer.previewRan(started, started + c.took, c.samples);
        EXPECT_DOUBLE_EQ(pacer.estimatedSeconds(c.decoded), c.estimatedSeconds);
        EXPECT_EQ(pacer.wouldHoldBackChunk(c.decoded, c.untilChunk), c.holdsBack);
    }
}

TEST(PreviewPacerTest, QuietAudioIsNotWorthAPreview) {
    struct Case {
        float mixRMS;
        bool loudEnough;
    };
    // The threshold is inclusive at an RMS of 0.006 for the mix.
    const Case cases[] = {{0.0f, false}, {0.0059f, false}, {0.006f, true}, {0.05f, true}};
    const PreviewPacer pacer(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mixRMS);
        EXPECT_EQ(pacer.isLoudEnough(c.mixRMS), c.loudEnough);
    }
}

}  // namespace
}  // namespace quillmere
