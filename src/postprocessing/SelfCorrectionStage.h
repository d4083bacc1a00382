#pragma once

// Applies spoken self-corrections and drops the retracted words. Each rule
// fires only where the words are plainly a correction, never on ordinary use
// of "no", "I mean", "make that" or "never mind":
//   1. "X, no, Y"                      becomes Y (the "no" set off by commas)
//   2. "X, I mean Y"                   becomes Y, where Y is one or two words
//                                      ending a clause and X as many words; not
//                                      "I mean, ..." nor "I mean it"
//   3. "X, actually make that Y"       becomes Y (also "X actually make that",
//      "X, change that to Y"           and, between words alike, "X, make that Y")
//   4. "wait, not X but Y"             becomes Y; "X, wait, not X but Y" too
//   5. "scratch that", "delete that", "never mind", standing as a clause of
//      their own, retract the clause before them (the sentence before them when
//      they start a sentence).
// Rules apply in this order, each in one left-to-right pass, without clean-up
// of spacing (later stages collapse the spaces a deletion leaves).

#include "postprocessing/PostProcessingStage.h"

namespace quillmere {

class SelfCorrectionStage final : public PostProcessingStage {
public:
    explicit SelfCorrectionStage(bool isEnabled = true) : PostProcessingStage("Self-Correction", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
    bool appliesTo(std::string_view language) const override { return isEnglishText(language); }
};

}  // namespace quillmere
