/*
 * Summarizes a transcript with a TextGenerator in pieces. The lines are split by a byte budget,
 * each piece goes out as one request and is parsed into a MeetingSummary, and a piece the
 * generator rejects as too long is split in halves, recursively. summarizeTranscript merges the
 * piece results, keeping each decision and action text once, then folds the piece overviews into
 * one through rounds of combining requests. One Run carries the done and total counters, so
 * progress is a single running sum across pieces, halvings and rounds.
 */
#include "summary/MeetingSummarizer.h"

#include "summary/SummaryParser.h"
#include "summary/SummaryPrompt.h"

#include <algorithm>
#include <set>

namespace quillmere {

namespace {

// What the instructions of a request take, in tokens, on top of the transcript.
constexpr unsigned kInstructionTokens = 300;
// The floor of pieceBytesForContext: a context too small for the answer and instructions still
// yields pieces of this many bytes.
constexpr size_t kSmallestPiece = 512;
// A piece the model still finds too long is halved down to this.
constexpr size_t kSmallestHalf = 128;

// One summarizing job: its limits, plus the progress counters shared by every request it makes.
class Run {
public:
    Run(TextGenerator& generator, SummaryLimits limits, const SummaryProgress& progress)
        : generator_(generator), limits_(limits), progress_(progress) {}

    // The summaries of `lines`, one per piece that fit.
    Result<std::vector<MeetingSummary>, std::string> pieces(const std::vector<TranscriptLine>& lines) {
        std::vector<MeetingSummary> out;
        // total_ grows as pieces become known, so the reported total can rise during a run.
        auto split = splitIntoPieces(lines, limits_.pieceBytes);
        total_ += split.size();
        for (auto& piece : split) {
            auto done = summarizePiece(piece);
            // The first failing piece ends the run, and the summaries of earlier pieces are
            // dropped.
            if (!done) return fail(std::move(done).error());
            for (auto& summary : *done) out.push_back(std::move(summary));
        }
        return out;
    }

    // Each round packs consecutive overviews into groups of at most 8, closed near pieceBytes
    // bytes, and combines each group with one request. For example, 20 short overviews form groups
    // of 8, 8 and 4; their 3 results form one group in the next round. An empty list gives an
    // empty string, and a single overview is returned as it is.
    Result<std::string, std::string> combinedOverview(std::vector<std::string> overviews) {
        while (overviews.size() > 1) {
            // Groups of overviews that fit one request, combined round by round.
            std::vector<std::vector<std::string>> groups(1);
            size_t bytes = 0;
            for (std::string& overview : overviews) {
                // A group is only closed once it holds something, so an overview longer than
                // pieceBytes still joins a group of its own.
                if (!groups.back().empty() &&
                    (bytes + overview.size() > limits_.pieceBytes || groups.back().size() >= 8)) {
                    groups.emplace_back();
                    bytes = 0;
                }
                bytes += overview.size() + 16;
                groups.back().push_back(std::move(overview));
            }
            total_ += groups.size();
            std::vector<std::string> next;
            for (const auto& group : groups) {
                // A lone overview needs no request. It moves on to the next round but still counts
                // as a step, so done_ keeps pace with total_.
                if (group.size() == 1) {
                    next.push_back(group.front());
                    step();
                    continue;
                }
                auto answer = generator_.generate(combinedOverviewRequest(group));
                if (!answer) return fail(answer.error().description);
                step();
                std::string overview = parseOverviewAnswer(*answer);
                // When the answer parses to no overview text, the group's overviews joined by
                // spaces take its place, so the round loses nothing.
                if (overview.empty()) {
                    for (const std::string& part : group) overview += (overview.empty() ? "" : " ") + part;
                }
                next.push_back(std::move(overview));
            }
            overviews = std::move(next);
        }
        return overviews.empty() ? std::string() : overviews.front();
    }

private:
    Result<std::vector<MeetingSummary>, std::string> summarizePiece(const std::vector<TranscriptLine>& piece) {
        auto answer = generator_.generate(summaryRequest(piece));
        if (answer) {
            step();
            return std::vector<MeetingSummary>{parseSummaryAnswer(*answer, piece)};
        }
        size_t bytes = 0;
        for (const TranscriptLine& line : piece) bytes += promptLine(line).size() + 1;
        // Only a too-long error is retried. A single line whose estimate is under 256 bytes (2 ×
        // kSmallestHalf) fails instead. bytes estimates the prompt as promptLine plus one newline
        // per line.
        if (!answer.error().tooLong || (piece.size() == 1 && bytes < 2 * kSmallestHalf)) {
            return fail(answer.error().description);
        }
        // The model's tokens ran out before our estimate did: halves, then.
        SummaryLimits halved = limits_;
        // A nested Run re-splits the piece at half its estimated size. For example, a 6000-byte
        // piece becomes pieces of up to 3000 bytes, and any still too long are halved again.
        halved.pieceBytes = bytes / 2;
        Run smaller(generator_, halved, {});
        // The failed request is taken off total_ and the nested counts are added. The nested Run
        // has no callback, so report() publishes the merged counts once it returns.
        --total_;
        auto parts = smaller.pieces(piece);
        total_ += smaller.total_;
        done_ += smaller.done_;
        report();
        return parts;
    }

    void step() {
        ++done_;
        report();
    }
    void report() {
        if (progress_) progress_(done_, total_);
    }

    TextGenerator& generator_;
    SummaryLimits limits_;
    SummaryProgress progress_;
    size_t done_ = 0;
    size_t total_ = 0;
};

// Appends only items whose exact text is new. The set is shared across pieces, so the first
// piece's version of a repeated item wins, along with its owner and time.
void appendNew(std::vector<SummaryItem>& into, const std::vector<SummaryItem>& items, std::set<std::string>& seen) {
    for (const SummaryItem& item : items) {
        if (seen.insert(item.text).second) into.push_back(item);
    }
}

}  // namespace

// Takes the tokens left after the answer and the instructions, at 2.5 bytes each, with
// kSmallestPiece as the floor. With 4096 and 512: 4096 − 812 = 3284 tokens, and 3284 × 5 / 2 =
// 8210 bytes. A context no larger than answer plus instructions leaves 0 room, which gives 512.
size_t pieceBytesForContext(unsigned contextTokens, unsigned answerTokens) {
    const unsigned used = answerTokens + kInstructionTokens;
    const unsigned room = contextTokens > used ? contextTokens - used : 0;
    return std::max<size_t>(kSmallestPiece, room * 5 / 2);
}

Result<MeetingSummary, std::string> summarizeTranscript(const std::vector<TranscriptLine>& lines,
                                                        TextGenerator& generator, SummaryLimits limits,
                                                        const SummaryProgress& progress) {
    if (lines.empty()) return fail(std::string("the meeting has no transcript to summarize"));
    Run run(generator, limits, progress);
    auto pieces = run.pieces(lines);
    if (!pieces) return fail(std::move(pieces).error());
    MeetingSummary summary;
    std::set<std::string> seenDecisions;
    std::set<std::string> seenActions;
    std::vector<std::string> overviews;
    for (const MeetingSummary& piece : *pieces) {
        // Empty piece overviews are left out, so they take no part in the combining rounds.
        if (!piece.overview.empty()) overviews.push_back(piece.overview);
        appendNew(summary.decisions, piece.decisions, seenDecisions);
        appendNew(summary.actionItems, piece.actionItems, seenActions);
    }
    // The same Run combines the overviews, so the combining requests add to the progress already
    // reported for the pieces.
    auto overview = run.combinedOverview(std::move(overviews));
    if (!overview) return fail(std::move(overview).error());
    summary.overview = std::move(*overview);
    return summary;
}

}  // namespace quillmere
