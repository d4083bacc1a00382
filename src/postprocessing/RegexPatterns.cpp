#include "postprocessing/RegexPatterns.h"

#include "platform/Log.h"
#include "postprocessing/UnicodeText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmere {

const icu::RegexPattern& compileBuiltInPattern(std::string_view name, std::u16string_view pattern, uint32_t flags) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(pattern.data(), static_cast<int32_t>(pattern.size()));
    // Never destroyed: worker threads may still use it while the process exits.
    const icu::RegexPattern* compiled = icu::RegexPattern::compile(source, flags, where, status);
    if (U_FAILURE(status) || compiled == nullptr) {
        const std::string message = "Built-in pattern " + std::string(name) + " \"" + toUtf8(source) +
                                    "\" does not compile: " + u_errorName(status) + " at offset " +
                                    std::to_string(where.offset);
        Logger("PostProcess").error("{}", message);
        std::fprintf(stderr, "quillmere: %s\n", message.c_str());
        std::abort();
    }
    return *compiled;
}

const icu::RegexPattern& RegexPatterns::brackets() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern("brackets", u"\\[.*?\\]");
    return pattern;
}

const icu::RegexPattern& RegexPatterns::parentheses() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern("parentheses", u"\\(.*?\\)");
    return pattern;
}

const icu::RegexPattern& RegexPatterns::multiSpace() {
    static const icu::RegexPattern& pattern = compileBuiltInPattern("multiSpace", u"\\s{2,}");
    return pattern;
}

}  // namespace quillmere
