#pragma once

// The two tiers of text cleaning. PostProcessingPipeline runs over every chunk's
// text as soon as it is recognized; FullTranscriptPipeline runs once when a
// recording stops, over runs of same-speaker segments, for the rewrites that
// need more context than one chunk (self-corrections and lists). Both are
// immutable after construction and used from several threads at once.

#include "model/TranscriptSegment.h"
#include "postprocessing/CorrectionService.h"
#include "postprocessing/PostProcessingStage.h"
#include "postprocessing/SeamNames.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

using PostProcessingStages = std::vector<std::unique_ptr<PostProcessingStage>>;

// Passes the text through every enabled stage in order that applies to `language`.
icu::UnicodeString runStages(const PostProcessingStages& stages, const icu::UnicodeString& text,
                             std::string_view language = "en");

class PostProcessingPipeline {
public:
    // Filler removal, stutter removal, vocabulary correction (only with a
    // service), number formatting, capitalization, whitespace cleanup.
    explicit PostProcessingPipeline(std::shared_ptr<CorrectionService> corrections = nullptr);
    explicit PostProcessingPipeline(PostProcessingStages stages) : stages_(std::move(stages)) {}

    const PostProcessingStages& stages() const { return stages_; }

    // UTF-8 in and out; broken UTF-8 is repaired (U+FFFD) before the first stage.
    std::string process(std::string_view text) const;
    // The same for text that goes on from text before it (`beginsSentence`
    // false): its first letter is not a sentence start, so it is not
    // capitalized, and a capital the recognizer gave its first word only
    // because its audio started there is lowered ("A year", "Times"; "I",
    // words with more capitals and names stay: see SeamNames.h).
    std::string process(std::string_view text, bool beginsSentence) const;
    // Text in `language` (a code; see PostProcessingStage::appliesTo): the
    // English stages leave other languages alone.
    std::string process(std::string_view text, bool beginsSentence, std::string_view language) const;
    // The same knowing the names the meeting has used so far and the
    // user's (attendees, custom words): a text that goes on from earlier
    // text keeps its first word's capital when it is one of them.
    std::string process(std::string_view text, bool beginsSentence, std::string_view language,
                        const NameSet& names) const;

private:
    // Whether a capitalized word that starts no sentence is a name.
    bool isName(const icu::UnicodeString& word, const NameSet& names) const;

    PostProcessingStages stages_;
    std::shared_ptr<CorrectionService> corrections_;
};

class FullTranscriptPipeline {
public:
    // Self-correction, list formatting, capitalization, whitespace cleanup.
    FullTranscriptPipeline();
    explicit FullTranscriptPipeline(PostProcessingStages stages) : stages_(std::move(stages)) {}

    const PostProcessingStages& stages() const { return stages_; }

    // Returns as many segments as it is given, in the same order; only texts
    // change. Each run of consecutive segments with the same speaker is joined
    // with the delimiter and cleaned as one text; when the result no longer
    // splits into one piece per segment, the run keeps its texts (logged).
    // A recorder's notice (isTranscriptNotice) is kept as it is and ends a run.
    std::vector<TranscriptSegment> process(std::vector<TranscriptSegment> segments,
                                           std::string_view language = "en") const;

    // One run: the texts joined with the delimiter, cleaned, split again. On a
    // piece-count mismatch the texts come back unchanged (with broken UTF-8
    // repaired) and the mismatch is logged.
    std::vector<std::string> processRun(std::vector<std::string> texts, std::string_view language = "en") const;

private:
    PostProcessingStages stages_;
};

}  // namespace quillmere
