#pragma once

// Applies spoken self-corrections and drops the retracted words:
//   1. "X, no, Y"                          becomes Y
//   2. "X I mean Y"                        becomes Y (one or two words each side)
//   3. "actually make that", "change that to" are deleted
//   4. "wait, not X but Y"                 becomes Y
//   5. "scratch that", "delete that", "never mind" are deleted together with
//      the rest of their sentence before them.
// Rules apply in this order, each in one left-to-right pass, without clean-up
// (later stages collapse the spaces a deletion leaves).

#include "postprocessing/PostProcessingStage.h"

namespace quillmere {

class SelfCorrectionStage final : public PostProcessingStage {
public:
    explicit SelfCorrectionStage(bool isEnabled = true) : PostProcessingStage("Self-Correction", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
};

namespace detail {
// Rule 1 in its linear form, and as the expression "\b(\w+)\s*,?\s*no\s*,?\s+(\w+)\b"
// states it (quadratic over long whitespace runs), for comparison in tests.
icu::UnicodeString replaceNoCorrections(const icu::UnicodeString& text);
icu::UnicodeString replaceNoCorrectionsAsWritten(const icu::UnicodeString& text);
// Rule 5 as the single expression "[^.!?]*\b(?:scratch that|delete that|never
// mind)\b" (case-insensitive) states it. Backtracking makes that expression
// quadratic on long text without sentence ends, so the stage computes the same
// result in linear time; this form stays for comparison in tests.
icu::UnicodeString deleteRetractedSentencesByPattern(const icu::UnicodeString& text);
icu::UnicodeString deleteRetractedSentences(const icu::UnicodeString& text);
}  // namespace detail

}  // namespace quillmere
