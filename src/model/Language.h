#pragma once

// The languages the speech recognizer knows, by their ISO 639-1 codes (a few
// by the recognizer's own code, such as "haw" and "jw"), and the user's choice
// among them: one fixed language, or automatic detection from the first speech
// of each recording.

#include "platform/Result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere {

struct SpokenLanguage {
    std::string_view code;  // "de"
    std::string_view name;  // "German", in English
};

// Every language the multilingual models decode, English first.
std::span<const SpokenLanguage> spokenLanguages();

// The language with this code (exact, lower-case); nullptr when unknown.
const SpokenLanguage* findSpokenLanguage(std::string_view code);

// "German" for "de"; the code itself when unknown.
std::string languageName(std::string_view code);

// What a setting, a command-line option or a request names: "auto" for
// detection, or a code. Stored as written here ("auto" or the code).
inline constexpr std::string_view kAutomaticLanguage = "auto";

// Reads a language choice: "auto" or "automatic" (any case), or a known code
// (any case, surrounding spaces ignored). Anything else fails with a message
// that lists the codes.
Result<std::string, std::string> parseLanguageChoice(std::string_view text);

// Whether `choice` (as parseLanguageChoice returns it) detects the language.
inline bool isAutomaticLanguage(std::string_view choice) { return choice == kAutomaticLanguage; }

// Every code, comma-separated, for messages and help texts.
std::string languageCodeList();

}  // namespace quillmere
