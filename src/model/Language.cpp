#include "model/Language.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillmere {
namespace {

constexpr std::array kLanguages{
    SpokenLanguage{"en", "English"},     SpokenLanguage{"zh", "Chinese"},    SpokenLanguage{"de", "German"},
    SpokenLanguage{"es", "Spanish"},     SpokenLanguage{"ru", "Russian"},    SpokenLanguage{"ko", "Korean"},
    SpokenLanguage{"fr", "French"},      SpokenLanguage{"ja", "Japanese"},   SpokenLanguage{"pt", "Portuguese"},
    SpokenLanguage{"tr", "Turkish"},     SpokenLanguage{"pl", "Polish"},     SpokenLanguage{"ca", "Catalan"},
    SpokenLanguage{"nl", "Dutch"},       SpokenLanguage{"ar", "Arabic"},     SpokenLanguage{"sv", "Swedish"},
    SpokenLanguage{"it", "Italian"},     SpokenLanguage{"id", "Indonesian"}, SpokenLanguage{"hi", "Hindi"},
    SpokenLanguage{"fi", "Finnish"},     SpokenLanguage{"vi", "Vietnamese"}, SpokenLanguage{"he", "Hebrew"},
    SpokenLanguage{"uk", "Ukrainian"},   SpokenLanguage{"el", "Greek"},      SpokenLanguage{"ms", "Malay"},
    SpokenLanguage{"cs", "Czech"},       SpokenLanguage{"ro", "Romanian"},   SpokenLanguage{"da", "Danish"},
    SpokenLanguage{"hu", "Hungarian"},   SpokenLanguage{"ta", "Tamil"},      SpokenLanguage{"no", "Norwegian"},
    SpokenLanguage{"th", "Thai"},        SpokenLanguage{"ur", "Urdu"},       SpokenLanguage{"hr", "Croatian"},
    SpokenLanguage{"bg", "Bulgarian"},   SpokenLanguage{"lt", "Lithuanian"}, SpokenLanguage{"la", "Latin"},
    SpokenLanguage{"mi", "Māori"},       SpokenLanguage{"ml", "Malayalam"},  SpokenLanguage{"cy", "Welsh"},
    SpokenLanguage{"sk", "Slovak"},      SpokenLanguage{"te", "Telugu"},     SpokenLanguage{"fa", "Persian"},
    SpokenLanguage{"lv", "Latvian"},     SpokenLanguage{"bn", "Bengali"},    SpokenLanguage{"sr", "Serbian"},
    SpokenLanguage{"az", "Azerbaijani"}, SpokenLanguage{"sl", "Slovenian"},  SpokenLanguage{"kn", "Kannada"},
    SpokenLanguage{"et", "Estonian"},    SpokenLanguage{"mk", "Macedonian"}, SpokenLanguage{"br", "Breton"},
    SpokenLanguage{"eu", "Basque"},      SpokenLanguage{"is", "Icelandic"},  SpokenLanguage{"hy", "Armenian"},
    SpokenLanguage{"ne", "Nepali"},      SpokenLanguage{"mn", "Mongolian"},  SpokenLanguage{"bs", "Bosnian"},
    SpokenLanguage{"kk", "Kazakh"},      SpokenLanguage{"sq", "Albanian"},   SpokenLanguage{"sw", "Swahili"},
    SpokenLanguage{"gl", "Galician"},    SpokenLanguage{"mr", "Marathi"},    SpokenLanguage{"pa", "Punjabi"},
    SpokenLanguage{"si", "Sinhala"},     SpokenLanguage{"km", "Khmer"},      SpokenLanguage{"sn", "Shona"},
    SpokenLanguage{"yo", "Yoruba"},      SpokenLanguage{"so", "Somali"},     SpokenLanguage{"af", "Afrikaans"},
    SpokenLanguage{"oc", "Occitan"},     SpokenLanguage{"ka", "Georgian"},   SpokenLanguage{"be", "Belarusian"},
    SpokenLanguage{"tg", "Tajik"},       SpokenLanguage{"sd", "Sindhi"},     SpokenLanguage{"gu", "Gujarati"},
    SpokenLanguage{"am", "Amharic"},     SpokenLanguage{"yi", "Yiddish"},    SpokenLanguage{"lo", "Lao"},
    SpokenLanguage{"uz", "Uzbek"},       SpokenLanguage{"fo", "Faroese"},    SpokenLanguage{"ht", "Haitian Creole"},
    SpokenLanguage{"ps", "Pashto"},      SpokenLanguage{"tk", "Turkmen"},    SpokenLanguage{"nn", "Norwegian Nynorsk"},
    SpokenLanguage{"mt", "Maltese"},     SpokenLanguage{"sa", "Sanskrit"},   SpokenLanguage{"lb", "Luxembourgish"},
    SpokenLanguage{"my", "Burmese"},     SpokenLanguage{"bo", "Tibetan"},    SpokenLanguage{"tl", "Tagalog"},
    SpokenLanguage{"mg", "Malagasy"},    SpokenLanguage{"as", "Assamese"},   SpokenLanguage{"tt", "Tatar"},
    SpokenLanguage{"haw", "Hawaiian"},   SpokenLanguage{"ln", "Lingala"},    SpokenLanguage{"ha", "Hausa"},
    SpokenLanguage{"ba", "Bashkir"},     SpokenLanguage{"jw", "Javanese"},   SpokenLanguage{"su", "Sundanese"},
};

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

std::span<const SpokenLanguage> spokenLanguages() { return kLanguages; }

const SpokenLanguage* findSpokenLanguage(std::string_view code) {
    for (const auto& language : kLanguages) {
        if (language.code == code) return &language;
    }
    return nullptr;
}

std::string languageName(std::string_view code) {
    const SpokenLanguage* language = findSpokenLanguage(code);
    return std::string(language != nullptr ? language->name : code);
}

std::string languageCodeList() {
    std::string list;
    for (const auto& language : kLanguages) {
        if (!list.empty()) list += ", ";
        list += language.code;
    }
    return list;
}

Result<std::string, std::string> parseLanguageChoice(std::string_view text) {
    const std::string choice = lowered(trimmed(text));
    if (choice == kAutomaticLanguage || choice == "automatic") return std::string(kAutomaticLanguage);
    if (findSpokenLanguage(choice) != nullptr) return choice;
    return fail("Unknown language \"" + std::string(text) + "\". Use auto, or one of: " + languageCodeList());
}

}  // namespace quillmere
