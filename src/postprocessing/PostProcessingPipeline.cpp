#include "postprocessing/PostProcessingPipeline.h"

#include "platform/Log.h"
#include "postprocessing/CleanupStages.h"
#include "postprocessing/ListFormattingStage.h"
#include "postprocessing/SelfCorrectionStage.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

namespace quillmere {

icu::UnicodeString runStages(const PostProcessingStages& stages, const icu::UnicodeString& text,
                             std::string_view language) {
    icu::UnicodeString result = text;
    for (const auto& stage : stages) {
        if (stage->isEnabled() && stage->appliesTo(language)) result = stage->rewriteIn(result, language);
    }
    return result;
}

PostProcessingPipeline::PostProcessingPipeline(std::shared_ptr<CorrectionService> corrections) {
    stages_.push_back(std::make_unique<FillerRemovalStage>());
    stages_.push_back(std::make_unique<StutterRemovalStage>());
    if (corrections) stages_.push_back(std::make_unique<VocabularyCorrectionStage>(std::move(corrections)));
    stages_.push_back(std::make_unique<NumberFormattingStage>());
    stages_.push_back(std::make_unique<CapitalizationStage>());
    stages_.push_back(std::make_unique<WhitespaceCleanupStage>());
}

std::string PostProcessingPipeline::process(std::string_view text) const {
    return toUtf8(runStages(stages_, fromUtf8(text)));
}

namespace {

// Lowers the first letter of the text's first word when it is the word's
// only capital, unless the word is "I" or starts with "I'".
icu::UnicodeString lowerLeadingCapital(icu::UnicodeString text) {
    int32_t start = 0;
    while (start < text.length() && isWhitespaceOrLineBreak(text.char32At(start))) start = text.moveIndex32(start, 1);
    if (start >= text.length() || !u_isupper(text.char32At(start))) return text;
    int32_t end = text.moveIndex32(start, 1);
    const int32_t afterFirst = end;
    bool otherCapital = false;
    while (end < text.length() && (u_isalpha(text.char32At(end)) || text.charAt(end) == u'\'')) {
        otherCapital = otherCapital || u_isupper(text.char32At(end));
        end = text.moveIndex32(end, 1);
    }
    if (otherCapital || !u_isalpha(text.char32At(start))) return text;
    const bool isI = text.char32At(start) == U'I' && (end == afterFirst || text.charAt(afterFirst) == u'\'');
    if (isI) return text;
    icu::UnicodeString first(text, start, afterFirst - start);
    first.toLower(icu::Locale::getRoot());
    text.replace(start, afterFirst - start, first);
    return text;
}

}  // namespace

std::string PostProcessingPipeline::process(std::string_view text, bool beginsSentence) const {
    return process(text, beginsSentence, "en");
}

std::string PostProcessingPipeline::process(std::string_view text, bool beginsSentence,
                                            std::string_view language) const {
    if (beginsSentence) return toUtf8(runStages(stages_, fromUtf8(text), language));
    // The stages capitalize the text's first letter as a sentence start;
    // here it is none, before them or after.
    if (isEnglishText(language)) {
        return toUtf8(lowerLeadingCapital(runStages(stages_, lowerLeadingCapital(fromUtf8(text)), language)));
    }
    // Elsewhere a capital can be the word's own (German nouns): the first
    // letter keeps the case the recognizer gave it.
    const icu::UnicodeString input = fromUtf8(text);
    int32_t first = 0;
    while (first < input.length() && !u_isalpha(input.char32At(first))) first = input.moveIndex32(first, 1);
    const bool startedLower = first < input.length() && u_islower(input.char32At(first));
    icu::UnicodeString result = runStages(stages_, input, language);
    return toUtf8(startedLower ? lowerLeadingCapital(std::move(result)) : result);
}

FullTranscriptPipeline::FullTranscriptPipeline() {
    stages_.push_back(std::make_unique<SelfCorrectionStage>());
    stages_.push_back(std::make_unique<ListFormattingStage>());
    stages_.push_back(std::make_unique<CapitalizationStage>());
    stages_.push_back(std::make_unique<WhitespaceCleanupStage>());
}

namespace {

std::vector<icu::UnicodeString> splitAtDelimiters(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> pieces;
    int32_t start = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) == kSegmentDelimiter) {
            pieces.emplace_back(text, start, i - start);
            start = i + 1;
        }
    }
    pieces.emplace_back(text, start, text.length() - start);
    return pieces;
}

}  // namespace

std::vector<std::string> FullTranscriptPipeline::processRun(std::vector<std::string> texts,
                                                            std::string_view language) const {
    static const Logger log("PostProcess");
    if (texts.empty()) return texts;
    icu::UnicodeString joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.append(kSegmentDelimiter);
        joined.append(fromUtf8(texts[i]));
    }
    const std::vector<icu::UnicodeString> pieces = splitAtDelimiters(runStages(stages_, joined, language));
    if (pieces.size() == texts.size()) {
        for (size_t i = 0; i < texts.size(); ++i) texts[i] = toUtf8(pieces[i]);
    } else {
        log.error("Tier 2: delimiter count mismatch in group of {} segments, skipping", texts.size());
        // The texts stay as they were, but broken UTF-8 is never passed on.
        for (std::string& text : texts) text = toUtf8(fromUtf8(text));
    }
    return texts;
}

std::vector<TranscriptSegment> FullTranscriptPipeline::process(std::vector<TranscriptSegment> segments,
                                                               std::string_view language) const {
    size_t runStart = 0;
    while (runStart < segments.size()) {
        // A notice of the recorder is no speech: it is left as it is and ends a run.
        if (isTranscriptNotice(segments[runStart])) {
            ++runStart;
            continue;
        }
        size_t runEnd = runStart + 1;
        while (runEnd < segments.size() && segments[runEnd].speaker == segments[runEnd - 1].speaker &&
               !isTranscriptNotice(segments[runEnd])) {
            ++runEnd;
        }
        std::vector<std::string> texts;
        texts.reserve(runEnd - runStart);
        for (size_t i = runStart; i < runEnd; ++i) texts.push_back(std::move(segments[i].text));
        texts = processRun(std::move(texts), language);
        for (size_t i = runStart; i < runEnd; ++i) segments[i].text = std::move(texts[i - runStart]);
        runStart = runEnd;
    }
    return segments;
}

}  // namespace quillmere
