#include "postprocessing/PostProcessingPipeline.h"

#include "platform/Log.h"
#include "postprocessing/CleanupStages.h"
#include "postprocessing/ListFormattingStage.h"
#include "postprocessing/SeamNames.h"
#include "postprocessing/SelfCorrectionStage.h"
#include "postprocessing/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <functional>

namespace quillmere {

icu::UnicodeString runStages(const PostProcessingStages& stages, const icu::UnicodeString& text,
                             std::string_view language) {
    icu::UnicodeString result = text;
    for (const auto& stage : stages) {
        if (stage->isEnabled() && stage->appliesTo(language)) result = stage->rewriteIn(result, language);
    }
    return result;
}

PostProcessingPipeline::PostProcessingPipeline(std::shared_ptr<CorrectionService> corrections)
    : corrections_(corrections) {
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
// only capital, unless the word is "I" or starts with "I'", or `isName`
// says the capital is the word's own.
icu::UnicodeString lowerLeadingCapital(icu::UnicodeString text,
                                       const std::function<bool(const icu::UnicodeString&)>& isName) {
    int32_t start = 0;
    while (start < text.length() && isWhitespaceOrLineBreak(text.char32At(start))) start = text.moveIndex32(start, 1);
    if (start >= text.length() || !u_isupper(text.char32At(start))) return text;
    int32_t end = text.moveIndex32(start, 1);
    const int32_t afterFirst = end;
    bool otherCapital = false;
    while (end < text.length() &&
           (u_isalpha(text.char32At(end)) || text.charAt(end) == u'\'' || text.charAt(end) == u'\u2019')) {
        otherCapital = otherCapital || u_isupper(text.char32At(end));
        end = text.moveIndex32(end, 1);
    }
    if (otherCapital || !u_isalpha(text.char32At(start))) return text;
    const bool isI = text.char32At(start) == U'I' &&
                     (end == afterFirst || text.charAt(afterFirst) == u'\'' || text.charAt(afterFirst) == u'\u2019');
    if (isI) return text;
    if (isName && isName(icu::UnicodeString(text, start, end - start))) return text;
    icu::UnicodeString first(text, start, afterFirst - start);
    first.toLower(icu::Locale::getRoot());
    text.replace(start, afterFirst - start, first);
    return text;
}

// A correction's replacement as written (its template without escapes).
std::string unescapedTemplate(const icu::UnicodeString& replacementTemplate) {
    icu::UnicodeString text;
    for (int32_t i = 0; i < replacementTemplate.length(); ++i) {
        if (replacementTemplate.charAt(i) == u'\\' && i + 1 < replacementTemplate.length()) ++i;
        text.append(replacementTemplate.charAt(i));
    }
    return toUtf8(text);
}

}  // namespace

std::string PostProcessingPipeline::process(std::string_view text, bool beginsSentence) const {
    return process(text, beginsSentence, "en");
}

std::string PostProcessingPipeline::process(std::string_view text, bool beginsSentence,
                                            std::string_view language) const {
    return process(text, beginsSentence, language, NameSet{});
}

bool PostProcessingPipeline::isName(const icu::UnicodeString& word, const NameSet& names) const {
    const std::string stem = nameStem(toUtf8(word));
    if (stem.empty()) return false;
    if (names.contains(stem)) return true;
    if (corrections_) {
        std::vector<std::string> replacements;
        if (const auto compiled = corrections_->regexCache()) {
            for (const auto& correction : *compiled) {
                replacements.push_back(unescapedTemplate(correction.replacementTemplate));
            }
        }
        if (capitalizedWords(replacements).contains(stem)) return true;
    }
    // Read on the first seam that needs it, on a worker thread.
    const auto commonWords = CommonWords::english();
    if (commonWords->empty()) return false;
    icu::UnicodeString lowered = word;
    lowered.toLower(icu::Locale::getRoot());
    return !commonWords->contains(toUtf8(lowered));
}

std::string PostProcessingPipeline::process(std::string_view text, bool beginsSentence, std::string_view language,
                                            const NameSet& names) const {
    if (beginsSentence) return toUtf8(runStages(stages_, fromUtf8(text), language));
    // The stages capitalize the text's first letter as a sentence start;
    // here it is none, before them or after: a capital stays only where the
    // word is a name.
    if (isEnglishText(language)) {
        const auto name = [&](const icu::UnicodeString& word) { return isName(word, names); };
        return toUtf8(
            lowerLeadingCapital(runStages(stages_, lowerLeadingCapital(fromUtf8(text), name), language), name));
    }
    // Elsewhere a capital can be the word's own (German nouns): the first
    // letter keeps the case the recognizer gave it.
    const icu::UnicodeString input = fromUtf8(text);
    int32_t first = 0;
    while (first < input.length() && !u_isalpha(input.char32At(first))) first = input.moveIndex32(first, 1);
    const bool startedLower = first < input.length() && u_islower(input.char32At(first));
    icu::UnicodeString result = runStages(stages_, input, language);
    return toUtf8(startedLower ? lowerLeadingCapital(std::move(result), nullptr) : result);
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
