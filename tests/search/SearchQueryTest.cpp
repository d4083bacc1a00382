// Typed text made into FTS5 queries: every term quoted, prefixes kept,
// quotes balanced, and nothing the user types read as FTS syntax.

#include "search/SearchQuery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmere::testing {
namespace {

TEST(SearchQueryTest, TypedTextBecomesQuotedTerms) {
    struct Case {
        std::string input;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"budget", R"("budget")"},
        {"  budget   review ", R"("budget" "review")"},
        {"budg*", R"("budg"*)"},
        {"budg**", R"("budg"*)"},
        {R"("exact phrase" next)", R"("exact phrase" "next")"},
        {R"(say "unbalanced phrase)", R"("say" "unbalanced phrase")"},
        {R"(a"b)", R"("a" "b")"},
        // Operators and syntax are words like any other.
        {"budget OR NOT review", R"("budget" "OR" "NOT" "review")"},
        {"NEAR(a b)", R"q("NEAR(a" "b)")q"},
        {"title:plan -draft ^start +x", R"("title:plan" "-draft" "^start" "+x")"},
        {"a*b", R"("a*b")"},
        // Nothing to look for.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {R"(" " * - ( ) ")", std::nullopt},
        {"\"\"", std::nullopt},
        // Non-Latin words and what is not UTF-8.
        {"Müller 会議", R"("Müller" "会議")"},
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ftsQuery(c.input), c.query) << c.input;
    }
}

TEST(SearchQueryTest, KeepsAtMostTheTermLimit) {
    std::string input;
    for (size_t i = 0; i < kMaxSearchTerms + 10; ++i) input += "w" + std::to_string(i) + " ";
    const auto query = ftsQuery(input);
    ASSERT_TRUE(query);
    EXPECT_NE(query->find("\"w" + std::to_string(kMaxSearchTerms - 1) + "\""), std::string::npos);
    EXPECT_EQ(query->find("\"w" + std::to_string(kMaxSearchTerms) + "\""), std::string::npos);
}

}  // namespace
}  // namespace quillmere::testing
