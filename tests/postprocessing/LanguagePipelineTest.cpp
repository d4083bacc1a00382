// The clean-up of text in other languages: the English stages leave it alone,
// vocabulary corrections apply to it, and no stage loses a character of a
// script other than Latin or splits a character from its combining marks.

#include "postprocessing/PostProcessingPipeline.h"

#include "postprocessing/StageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using testing::TemporaryFolder;
using testing::visible;

struct LanguageRow {
    std::string language;
    std::string input;
    std::string expected;
};

class LanguagePipelineTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::shared_ptr<CorrectionService> corrections =
        std::make_shared<CorrectionService>(folder.path() / "corrections.json");
    const PostProcessingPipeline pipeline{corrections};
    const FullTranscriptPipeline full;
};

TEST_F(LanguagePipelineTest, EnglishStagesLeaveOtherLanguagesAloneAndVocabularyAppliesToAll) {
    const std::vector<LanguageRow> rows{
        // "um" is a German word, not a hesitation; doubled words are grammar.
        {"de", "wir treffen uns um fünf Uhr", "Wir treffen uns um fünf Uhr"},
        {"de", "sie sagt, die die kommen, sind da", "Sie sagt, die die kommen, sind da"},
        {"fr", "il a dit ah bon. et er alors", "Il a dit ah bon. Et er alors"},
        // English number words inside other text are not numbers to rewrite.
        {"es", "el grupo five six seven", "El grupo five six seven"},
        {"de", "wir nutzen quill mere seit Mai", "Wir nutzen Quillmere seit Mai"},
        {"ru", "мы используем quill mere", "Мы используем Quillmere"},
        {"ja", "quill mereを使います", "Quillmereを使います"},
        {"ko", "quill mere를 씁니다", "Quillmere를 씁니다"},
        {"zh", "我们用quill mere开会", "我们用Quillmere开会"},
        {"de", "quill merely", "Quill merely"},  // still whole words only
        // French sets ! ? : ; apart, as French is written; . and , close up as everywhere.
        {"fr", "vous venez ? oui !  on dit : demain ; bon .", "Vous venez ? Oui ! On dit : demain ; bon."},
        {"de", "kommen Sie ? ja !", "Kommen Sie? Ja!"},
        // English text is cleaned as ever.
        {"en", "we meet um at five six seven", "We meet at 5 6 7"},
        {"", "the the plan", "The plan"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pipeline.process(row.input, true, row.language), row.expected)
            << row.language << " on \"" << visible(row.input) << "\"";
    }
}

TEST_F(LanguagePipelineTest, TheWholeTranscriptPassRewritesOnlyEnglish) {
    // A self-correction and a spoken list in English words: rewritten in an
    // English transcript, left as said in a German one.
    const std::vector<std::string> run{"first the budget, second the plan, third the date",
                                       "we meet Monday, no wait, Tuesday"};
    const auto english = full.processRun(run, "en");
    const auto german = full.processRun(run, "de");
    EXPECT_NE(english, german);
    EXPECT_EQ(german, (std::vector<std::string>{"First the budget, second the plan, third the date",
                                                "we meet Monday, no wait, Tuesday"}));
}

TEST_F(LanguagePipelineTest, NoScriptLosesCharactersOrSplitsGraphemes) {
    const std::vector<LanguageRow> rows{
        {"ru", "доброе утро. как дела?", "Доброе утро. Как дела?"},
        {"uk", "ґанок і їжак", "Ґанок і їжак"},
        {"el", "καλημέρα. τι κάνεις;", "Καλημέρα. Τι κάνεις;"},
        {"ja", "今日は良い天気ですね。会議は金曜日です。", "今日は良い天気ですね。会議は金曜日です。"},
        {"zh", "我们明天开会。 好的", "我们明天开会。 好的"},
        {"ko", "안녕하세요. 회의 시작합시다.", "안녕하세요. 회의 시작합시다."},
        {"ar", "صباح الخير. كيف حالك؟", "صباح الخير. كيف حالك؟"},
        {"he", "בוקר טוב. מה שלומך?", "בוקר טוב. מה שלומך?"},
        {"hi", "नमस्ते दोस्तों। बैठक शुरू करें", "नमस्ते दोस्तों। बैठक शुरू करें"},
        {"th", "สวัสดีครับ วันนี้ประชุม", "สวัสดีครับ วันนี้ประชุม"},
        // Combining marks stay on their letters: é as e + U+0301.
        {"fr", "e\u0301te\u0301 a\u0300 Paris", "E\u0301te\u0301 a\u0300 Paris"},
        {"vi", "ti\u1EBFng vi\u00EA\u0323t. xin ch\u00E0o", "Ti\u1EBFng vi\u00EA\u0323t. Xin ch\u00E0o"},
        {"de", "straße und über", "Straße und über"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pipeline.process(row.input, true, row.language), row.expected)
            << row.language << " on \"" << visible(row.input) << "\"";
        // Taken for English by mistake, the text still keeps every character.
        EXPECT_EQ(pipeline.process(row.input, true, "en"), row.expected)
            << "as English on \"" << visible(row.input) << "\"";
        EXPECT_EQ(full.processRun({row.input}, row.language), std::vector<std::string>{row.expected})
            << row.language << " whole transcript on \"" << visible(row.input) << "\"";
    }
}

TEST_F(LanguagePipelineTest, TextThatGoesOnKeepsTheCaseTheRecognizerGaveItsFirstWord) {
    const std::vector<LanguageRow> rows{
        {"de", "Produkteinführung verschoben", "Produkteinführung verschoben"},  // a noun keeps its capital
        {"de", "und dann. gut", "und dann. Gut"},
        {"fr", "à la fin", "à la fin"},
        {"ru", "и потом", "и потом"},
        {"en", "A year", "a year"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pipeline.process(row.input, false, row.language), row.expected)
            << row.language << " on \"" << visible(row.input) << "\"";
    }
}

}  // namespace
}  // namespace quillmere
