#pragma once

// The contract every text stage follows: a fixed name, a fixed enabled flag and
// a rewrite that never fails (a stage with nothing to do returns its input).
// Stages hold no mutable state, so one object serves many threads at once.

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace quillmere {

// Joins the texts of one speaker's run in the full-transcript pass: U+FFFE, a
// noncharacter that no stage treats as a letter, digit, whitespace or sentence end.
inline constexpr char16_t kSegmentDelimiter = u'\uFFFE';
inline constexpr std::string_view kSegmentDelimiterUtf8 = "\xEF\xBF\xBE";

// Whether text in `language` (a code; empty: unknown, as from a model that
// knows only English) is English.
inline bool isEnglishText(std::string_view language) { return language.empty() || language == "en"; }

class PostProcessingStage {
public:
    PostProcessingStage(std::string name, bool isEnabled) : name_(std::move(name)), isEnabled_(isEnabled) {}
    virtual ~PostProcessingStage() = default;
    PostProcessingStage(const PostProcessingStage&) = delete;
    PostProcessingStage& operator=(const PostProcessingStage&) = delete;

    const std::string& name() const { return name_; }
    bool isEnabled() const { return isEnabled_; }
    // Whether the stage rewrites text in `language` (a code such as "de";
    // empty when unknown, taken as English). Stages built on English words run
    // on English only; the rest on every language.
    virtual bool appliesTo(std::string_view language) const {
        (void)language;
        return true;
    }

    // UTF-8 in and out; ill-formed input is repaired to U+FFFD first.
    std::string process(std::string_view text) const;

    // The rewrite itself. Pipelines chain stages here so the text is converted
    // from and to UTF-8 only once.
    virtual icu::UnicodeString rewrite(const icu::UnicodeString& text) const = 0;
    // The rewrite of text in `language`, for a stage whose rules differ by
    // language; the plain rewrite otherwise.
    virtual icu::UnicodeString rewriteIn(const icu::UnicodeString& text, std::string_view language) const {
        (void)language;
        return rewrite(text);
    }

private:
    std::string name_;
    bool isEnabled_;
};

}  // namespace quillmere
