// The chunk loop's bookkeeping of buffer positions and pauses, as tables of
// steps and the positions they leave.

#include "transcription/ChunkPositions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace quillmere {

// Failures show the positions.
void PrintTo(const SampleRange& range, std::ostream* out) { *out << '[' << range.start << ", " << range.end << ')'; }
// When `to` is empty the pause is still open, and it prints as "[from, open)".
void PrintTo(const PauseRange& pause, std::ostream* out) {
    *out << '[' << pause.from << ", ";
    if (pause.to) {
        *out << *pause.to << ')';
    } else {
        *out << "open)";
    }
}
// Shows whether the piece is read again by the next one, and its progress fraction, so a mismatch
// in either field is visible in the failure message.
void PrintTo(const RangePiece& piece, std::ostream* out) {
    *out << '[' << piece.start << ", " << piece.end << ')' << (piece.readAgain ? " read again" : "") << " at "
         << piece.progress;
}

namespace {

using ::testing::ElementsAreArray;

// The loop's chunks over constant speech, then one shortened under memory
// pressure and one whose final text left its last words to the next chunk.
TEST(ChunkPositionsTest, EachChunkMovesTheNextToItsOverlapAndDrainsWhatComesBefore) {
    // One call to chunkDone and the positions it should leave. At 16 000 samples per second,
    // 160'000 is 10 s, 480'000 is 30 s and 80'000 is the 5 s overlap.
    struct Step {
        const char* name;
        std::int64_t start, end;  // the chunk done
        // When true, the chunk's last 2 s (32'000 samples) count as not yet covered.
        bool heldBack;
        std::int64_t available;
        std::int64_t drained;  // returned: the samples to drain
        // These values are measured after this step's drain, so they are shifted back by
        // `drained`.
        std::int64_t nextStart, nextEnd, previewedUntil, coveredEnd, totalDrained;
        // Recording time, counting samples drained earlier.
        double transcribedThrough;
    };
    // Second step traced: the chunk from 80'000 to 560'000 drains the 80'000 samples before its
    // start. The next chunk starts at 560'000 − 80'000 − 80'000 = 400'000 and ends 30 s later at
    // 880'000. Recording time is (80'000 drained + 560'000) / 16'000 = 35 s. In the last step the
    // 2 s held back lower coveredEnd to 448'000 and recording time to 63 s.
    const Step steps[] = {
        {"the first chunk, 0-10 s: nothing before it to drain", 0, 160'000, false, 164'000, 0, 80'000, 560'000, 160'000,
         160'000, 0, 10.0},
        {"5-35 s: keeps from its start", 80'000, 560'000, false, 564'000, 80'000, 400'000, 880'000, 480'000, 480'000,
         80'000, 35.0},
        {"shortened to 10 s: the next continues from its end less the overlap", 400'000, 560'000, false, 600'000,
         400'000, 80'000, 560'000, 160'000, 160'000, 480'000, 40.0},
        {"the last 2 s left to the next chunk are not covered", 80'000, 560'000, true, 570'000, 80'000, 400'000,
         880'000, 480'000, 448'000, 560'000, 63.0},
    };
    ChunkPositions positions;
    // beginRun must come before chunkStart and chunkEnd give the first chunk's bounds.
    positions.beginRun();
    EXPECT_EQ(positions.chunkStart(), 0);
    EXPECT_EQ(positions.chunkEnd(), 160'000) << "a run starts with a 10 s chunk";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // chunkCut is called before each chunkDone, as the loop cuts a chunk before it finishes.
        positions.chunkCut();
        EXPECT_EQ(positions.chunkDone(step.start, step.end, step.heldBack, step.available), step.drained);
        EXPECT_EQ(positions.chunkStart(), step.nextStart);
        EXPECT_EQ(positions.chunkEnd(), step.nextEnd);
        EXPECT_EQ(positions.previewedUntil(), step.previewedUntil);
        EXPECT_EQ(positions.coveredEnd(), step.coveredEnd);
        EXPECT_EQ(positions.drainedSamples(), step.totalDrained);
        EXPECT_DOUBLE_EQ(positions.transcribedThroughSeconds(), step.transcribedThrough);
    }
    // The next chunk starts at 400'000, so the resumed run's 10 s chunk ends at 400'000 + 160'000.
    positions.beginRun();
    EXPECT_EQ(positions.chunkEnd(), 400'000 + 160'000) << "a resumed run starts with a 10 s chunk again";
}

// A chunk whose text left out a turn that lost its first words: the next
// chunk starts where that turn began, within the chunk and before the 5 s it
// would read again anyway.
TEST(ChunkPositionsTest, AChunkThatLeftATurnOutIsFollowedFromWhereTheTurnBegan) {
    // Every row passes heldBack as true, so coveredEnd without a turn is 160'000 − 32'000 =
    // 128'000.
    struct Row {
        const char* name;
        std::int64_t start, end;
        // Where a turn that the chunk left out began; it is used only when it lies after the
        // chunk's start and before the last 5 s.
        std::optional<std::int64_t> readAgainFrom;
        std::int64_t available;
        std::int64_t drained, nextStart, coveredEnd;
    };
    // In the last row, 200'000 after a drain of 80'000 becomes a start of 120'000, and coveredEnd
    // follows it. In row four the turn sits at the chunk's own start and is ignored.
    const Row rows[] = {
        {"from the turn", 0, 160'000, 60'000, 164'000, 0, 60'000, 60'000},
        {"no turn left out", 0, 160'000, std::nullopt, 164'000, 0, 80'000, 128'000},
        {"a turn in the last 5 s is read again anyway", 0, 160'000, 120'000, 164'000, 0, 80'000, 128'000},
        {"never from before the chunk", 0, 160'000, 0, 164'000, 0, 80'000, 128'000},
        {"after the drain of what comes before the chunk", 80'000, 560'000, 200'000, 570'000, 80'000, 120'000, 120'000},
    };
    // A fresh ChunkPositions for each row, with beginRun and chunkCut in the same order the loop
    // uses.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkPositions positions;
        positions.beginRun();
        positions.chunkCut();
        EXPECT_EQ(positions.chunkDone(row.start, row.end, true, row.available, row.readAgainFrom), row.drained);
        EXPECT_EQ(positions.chunkStart(), row.nextStart);
        EXPECT_EQ(positions.coveredEnd(), row.coveredEnd);
    }
}

// Drain removes the samples before keepFrom. Every position and pause moves back by the removed
// count, clamped at 0, while the recording-time conversions add the drained samples back.
TEST(ChunkPositionsTest, ADrainShiftsEveryPositionAndThePausesAndTurnsPositionsIntoRecordingTime) {
    struct Case {
        const char* name;
        std::int64_t keepFrom, available;
        // Returned by drain. Nothing is removed when keepFrom is 0 or less, or when it equals
        // `available`.
        std::int64_t removed;
    };
    const Case cases[] = {
        {"from the middle", 100'000, 300'000, 100'000},
        {"nothing before position 0", 0, 300'000, 0},
        {"a negative position drains nothing", -5, 300'000, 0},
        {"not past what was captured", 300'000, 300'000, 0},
    };
    // Each case builds its own positions, so the drains do not add up across rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A first chunk 0-10 s, a pause 12-14 s and another from 16 s, still open.
        ChunkPositions positions;
        // An available count of 0 drains nothing here; this leaves chunkStart at 80'000,
        // coveredEnd at 160'000 and one pause open.
        positions.chunkDone(0, 160'000, false, 0);
        positions.pause(192'000);
        positions.resume(224'000);
        positions.pause(256'000);

        EXPECT_EQ(positions.drain(c.keepFrom, c.available), c.removed);
        // With removed at 100'000, chunkStart 80'000 becomes max(0, −20'000) = 0.
        auto shifted = [&](std::int64_t position) { return std::max<std::int64_t>(0, position - c.removed); };
        EXPECT_EQ(positions.chunkStart(), shifted(80'000)) << "clamped at the front";
        EXPECT_EQ(positions.previewedUntil(), shifted(160'000));
        EXPECT_EQ(positions.coveredEnd(), shifted(160'000));
        EXPECT_THAT(positions.pauses(), ElementsAreArray(std::vector<PauseRange>{{shifted(192'000), shifted(224'000)},
                                                                                 {shifted(256'000), std::nullopt}}));
        EXPECT_EQ(positions.drainedSamples(), c.removed);
        // Recording time counts the drained samples.
        EXPECT_DOUBLE_EQ(positions.secondsAt(shifted(192'000)), 12.0);
        EXPECT_EQ(positions.positionAt(12.0), shifted(192'000));
        // 12.00003 s is 192'000.48 samples before the shift and rounds to the same sample.
        EXPECT_EQ(positions.positionAt(12.00003), shifted(192'000)) << "to the nearest sample";
    }
}

// A pause opens at a stop and closes at the next start, and only if samples were captured in
// between.
TEST(ChunkPositionsTest, APauseStaysOpenUntilTheLoopStartsAgain) {
    enum class Op { pause, resume };
    struct Step {
        Op op;
        std::int64_t at;
        // For resume, true means a closed pause is waiting for its audio to be handled, even when
        // this resume closed none.
        bool returned;  // pause: a pause was opened; resume: audio before a pause waits
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<PauseRange> pauses;
        // Set while a pause is open; that pause has no `to`.
        std::optional<std::int64_t> openPauseStart;
    };
    // In "a second stop" the later stop neither opens a pause nor moves the open one. In the fifth
    // row, resume(400) right after pause(400) returns true only because the 100–300 pause still
    // waits.
    const Case cases[] = {
        {"pause and resume", {{Op::pause, 100, true}, {Op::resume, 300, true}}, {{100, 300}}, std::nullopt},
        {"a second stop keeps the first pause's start",
         {{Op::pause, 100, true}, {Op::pause, 200, false}},
         {{100, std::nullopt}},
         100},
        {"resumed with nothing captured meanwhile: no pause",
         {{Op::pause, 100, true}, {Op::resume, 100, false}},
         {},
         std::nullopt},
        {"a start without a stop", {{Op::resume, 100, false}}, {}, std::nullopt},
        {"an earlier pause still waits after an empty one",
         {{Op::pause, 100, true}, {Op::resume, 300, true}, {Op::pause, 400, true}, {Op::resume, 400, true}},
         {{100, 300}},
         std::nullopt},
        {"paused again",
         {{Op::pause, 100, true}, {Op::resume, 300, true}, {Op::pause, 400, true}},
         {{100, 300}, {400, std::nullopt}},
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPositions positions;
        for (const auto& step : c.steps) {
            // Calls pause or resume according to the step, and checks each return value.
            EXPECT_EQ(step.op == Op::pause ? positions.pause(step.at) : positions.resume(step.at), step.returned);
        }
        EXPECT_THAT(positions.pauses(), ElementsAreArray(c.pauses));
        EXPECT_EQ(positions.openPauseStart(), c.openPauseStart);
    }
}

// Ranges run from chunkStart, which is 0 without a chunk and 80'000 after a 0–160'000 chunk, up to
// `end`. They skip pauses and drop the ones that lie wholly within what the last chunk covered.
// Once a chunk is done, the output is empty if `end` does not pass coveredEnd.
TEST(ChunkPositionsTest, UnprocessedRangesLeaveOutThePausesAndWhatTheLastChunkCovered) {
    struct Case {
        const char* name;
        // An empty value means no chunk is done at all.
        std::optional<bool> chunkHeldBack;  // a first chunk 0-10 s done, and whether it held back its end
        std::vector<PauseRange> pauses;
        // Where capture stands.
        std::int64_t end;
        std::vector<SampleRange> ranges;
    };
    // "a pause within the overlap": the pause from 40'000 to 100'000 moves the range's start from
    // 80'000 to 100'000. In the row before it, [80'000, 120'000) lies within the covered 160'000
    // and is dropped.
    const Case cases[] = {
        {"everything", std::nullopt, {}, 100'000, {{0, 100'000}}},
        {"around a pause", std::nullopt, {{50'000, 70'000}}, 100'000, {{0, 50'000}, {70'000, 100'000}}},
        {"up to the open pause", std::nullopt, {{50'000, std::nullopt}}, 50'000, {{0, 50'000}}},
        {"a pause past the end", std::nullopt, {{120'000, 130'000}}, 100'000, {{0, 100'000}}},
        {"a pause starting at the first position", std::nullopt, {{0, 30'000}}, 100'000, {{30'000, 100'000}}},
        {"from the last chunk's overlap", false, {}, 192'000, {{80'000, 192'000}}},
        {"nothing past the last chunk", false, {}, 160'000, {}},
        {"the words the chunk left to the next", true, {}, 160'000, {{80'000, 160'000}}},
        {"a range the chunk covered is dropped, a later one kept",
         false,
         {{120'000, 130'000}},
         200'000,
         {{130'000, 200'000}}},
        {"a pause within the overlap", false, {{40'000, 100'000}}, 200'000, {{100'000, 200'000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPositions positions;
        // A held-back chunk lowers coveredEnd to 128'000, so with `end` at 160'000 there is still
        // something to process.
        if (c.chunkHeldBack) positions.chunkDone(0, 160'000, *c.chunkHeldBack, 0);
        for (const auto& pause : c.pauses) {
            // The pause is opened and closed in order, as the capture would do.
            positions.pause(pause.from);
            if (pause.to) positions.resume(*pause.to);
        }
        EXPECT_THAT(positions.unprocessedRanges(c.end), ElementsAreArray(c.ranges));
    }
}

// nextResume picks the last closed pause. pausedSamples sums the lengths of the closed pauses, and
// resumed drains up to the resume point, so chunkStart, previewedUntil and coveredEnd all land on
// the first sample after the pause.
TEST(ChunkPositionsTest, AResumeContinuesAfterTheLastClosedPauseAndDrainsWhatCameBefore) {
    struct Case {
        const char* name;
        std::vector<PauseRange> pauses;
        std::int64_t available;
        // Only resumedAt is read by name; for one pause it is 130'000 and for two pauses 170'000.
        ChunkPositions::Resume resume;
        // For two pauses: (130'000 − 100'000) + (170'000 − 150'000) = 50'000.
        std::int64_t skipped;  // samples captured while paused
        std::int64_t drained;
        std::vector<PauseRange> pausesAfter;
    };
    // In the third row the open pause from 150'000 is not consumed. After 130'000 are drained it
    // becomes an open pause at 20'000. The last row resumes at the very end of what was captured,
    // so it drains nothing and chunkStart stays at 130'000.
    const Case cases[] = {
        {"no pause: where the loop stands", {}, 100'000, {0, 80'000, 80'000}, 0, 80'000, {}},
        {"one pause", {{100'000, 130'000}}, 140'000, {1, 100'000, 130'000}, 30'000, 130'000, {}},
        {"a pause opened meanwhile waits for its own resume",
         {{100'000, 130'000}, {150'000, std::nullopt}},
         160'000,
         {1, 100'000, 130'000},
         30'000,
         130'000,
         {{20'000, std::nullopt}}},
        {"two pauses", {{100'000, 130'000}, {150'000, 170'000}}, 180'000, {2, 150'000, 170'000}, 50'000, 170'000, {}},
        {"resumed at the end of what was captured: nothing to drain",
         {{100'000, 130'000}},
         130'000,
         {1, 100'000, 130'000},
         30'000,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPositions positions;
        positions.chunkDone(0, 160'000, false, 0);  // the next chunk starts at 80'000
        for (const auto& pause : c.pauses) {
            positions.pause(pause.from);
            if (pause.to) positions.resume(*pause.to);
        }
        // The same Resume value is passed to both pausedSamples and resumed.
        const auto resume = positions.nextResume();
        EXPECT_EQ(resume, c.resume);
        EXPECT_EQ(positions.pausedSamples(resume), c.skipped);
        EXPECT_EQ(positions.resumed(resume, c.available), c.drained);
        // Without a pause, resumedAt is 80'000 and 80'000 are drained, so chunkStart becomes 0.
        EXPECT_EQ(positions.chunkStart(), c.resume.resumedAt - c.drained);
        EXPECT_EQ(positions.previewedUntil(), positions.chunkStart());
        EXPECT_EQ(positions.coveredEnd(), positions.chunkStart());
        EXPECT_THAT(positions.pauses(), ElementsAreArray(c.pausesAfter));
    }
}

// Pieces are at most 30 s long (480'000 samples). Within a range, each piece starts 5 s before the
// end of the one before it. Progress is the share of all ranges' samples up to the piece's end,
// and readAgain marks a piece whose end the next piece reads again.
TEST(ChunkPositionsTest, RangesAreWalkedInOverlappingPiecesOfAtMostOneChunk) {
    struct Case {
        const char* name;
        std::vector<SampleRange> ranges;
        std::vector<RangePiece> pieces;
    };
    // For 70 s: 0–480'000, then 400'000–880'000, then 800'000–1'120'000. Pieces in separate ranges
    // do not overlap, and their progress counts only samples inside the ranges: 100'000 out of
    // 150'000.
    const Case cases[] = {
        {"70 s: each piece reads the last 5 s of the one before again",
         {{0, 1'120'000}},
         {{0, 480'000, true, 480'000.0 / 1'120'000.0},
          {400'000, 880'000, true, 880'000.0 / 1'120'000.0},
          {800'000, 1'120'000, false, 1.0}}},
        {"one chunk exactly", {{0, 480'000}}, {{0, 480'000, false, 1.0}}},
        {"the ranges around a pause do not overlap",
         {{0, 100'000}, {150'000, 200'000}},
         {{0, 100'000, false, 100'000.0 / 150'000.0}, {150'000, 200'000, false, 1.0}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(ChunkPositions::pieces(c.ranges), ElementsAreArray(c.pieces));
    }
}

// Unprocessed is available minus chunkStart. The loop counts as behind only past two 30 s chunks,
// that is 960'000 samples; exactly 960'000 is not behind.
TEST(ChunkPositionsTest, TheLoopIsBehindWithMoreThanTwoChunksUnprocessed) {
    struct Case {
        std::int64_t available;
        bool behind;
    };
    // The next chunk starts at 80'000.
    const Case cases[] = {{80'000, false}, {80'000 + 960'000, false}, {80'000 + 960'001, true}};
    // One ChunkPositions for all rows, since isBehind and unprocessed change nothing.
    ChunkPositions positions;
    positions.chunkDone(0, 160'000, false, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        EXPECT_EQ(positions.isBehind(c.available), c.behind);
        EXPECT_EQ(positions.unprocessed(c.available), c.available - 80'000);
    }
}

// reset clears positions, the drained count and pauses, including an open pause. With no drained
// samples left, sample 16'000 is exactly 1 s.
TEST(ChunkPositionsTest, ANewRecordingStartsFromPositionZeroWithoutPauses) {
    ChunkPositions positions;
    positions.chunkDone(80'000, 560'000, true, 600'000);
    positions.pause(100'000);
    positions.reset();
    EXPECT_EQ(positions.chunkStart(), 0);
    EXPECT_EQ(positions.previewedUntil(), 0);
    EXPECT_EQ(positions.coveredEnd(), 0);
    EXPECT_EQ(positions.drainedSamples(), 0);
    EXPECT_TRUE(positions.pauses().empty());
    EXPECT_EQ(positions.secondsAt(16'000), 1.0);
}

}  // namespace
}  // namespace quillmere
