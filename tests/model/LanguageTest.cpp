#include "model/Language.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quillmere {
namespace {

using ::testing::HasSubstr;

TEST(LanguageChoice, ReadsAutomaticAndKnownCodesInAnyCase) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"auto", "auto"}, {"Automatic", "auto"}, {" AUTO ", "auto"}, {"de", "de"},    {"DE", "de"},
        {" fr\n", "fr"},  {"haw", "haw"},        {"yue", ""},  // large-v3's Cantonese is not offered
        {"", ""},         {"deu", ""},           {"de-DE", ""},      {"english", ""},
    };
    for (const auto& [input, expected] : rows) {
        auto choice = parseLanguageChoice(input);
        if (expected.empty()) {
            ASSERT_FALSE(choice.ok()) << input;
            // The refusal says what would do.
            EXPECT_THAT(choice.error(), HasSubstr("auto"));
            EXPECT_THAT(choice.error(), HasSubstr("en, zh, de"));
        } else {
            ASSERT_TRUE(choice.ok()) << input;
            EXPECT_EQ(*choice, expected) << input;
        }
    }
}

TEST(LanguageChoice, EveryCodeIsDistinctNamedAndFound) {
    std::set<std::string_view> codes;
    for (const auto& language : spokenLanguages()) {
        EXPECT_TRUE(codes.insert(language.code).second) << language.code;
        EXPECT_FALSE(language.name.empty());
        EXPECT_EQ(findSpokenLanguage(language.code), &language);
        EXPECT_NE(languageCodeList().find(std::string(language.code)), std::string::npos);
    }
    EXPECT_EQ(spokenLanguages().size(), 99u);  // Whisper's multilingual models before large-v3
    EXPECT_EQ(spokenLanguages().front().code, "en");
    EXPECT_EQ(languageName("de"), "German");
    EXPECT_EQ(languageName("xx"), "xx");
}

}  // namespace
}  // namespace quillmere
