#pragma once

// Turns a dictated enumeration into a written list, one item per line. Three
// ways of dictating are recognized: "bullet point" before each item, "item one",
// "item two", ..., or the ordinals "first", "second", "third", ... The first kind
// that reaches its threshold wins (one bullet point, two items, three ordinals).

#include "postprocessing/PostProcessingStage.h"

namespace quillmere {

class ListFormattingStage final : public PostProcessingStage {
public:
    explicit ListFormattingStage(bool isEnabled = true) : PostProcessingStage("List Formatting", isEnabled) {}
    icu::UnicodeString rewrite(const icu::UnicodeString& text) const override;
    bool appliesTo(std::string_view language) const override { return isEnglishText(language); }
};

}  // namespace quillmere
