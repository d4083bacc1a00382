// The index on a real folder: what a query finds, how the index follows the
// files, and how it recovers from a damaged, old or unwritable index file.

#include "search/SearchIndex.h"

#include "search/SearchIndexSupport.h"
#include "search/SearchReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace quillmere::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test starts with two files. Budget.md has segments at 5, 72 and 3725 seconds plus notes,
// and "forecast" is in a segment and in the notes. Standup.md has one segment containing
// "budgeting".
class SearchIndexTest : public SearchFolderTest {
protected:
    void SetUp() override {
        SearchFolderTest::SetUp();
        writeMeeting("Budget.md", "Budget Review",
                     {segment(5, SpeakerLabel::you(), "Let us start with the budget for the café."),
                      segment(72, SpeakerLabel::named("Ana"), "The quarterly forecast looks fine."),
                      segment(3725, SpeakerLabel::others(), "We should budget more for travel.")},
                     "Ask Ana about the FORECAST numbers.");
        writeMeeting("Standup.md", "Daily standup",
                     {segment(1, SpeakerLabel::you(), "Yesterday I fixed the budgeting tool.")});
    }

    // Runs reconcile on the fixture folder and reports a failure with its message. On failure it
    // returns an empty report, so later expectations still run.
    ReconcileReport reconcile(SearchIndex& index) {
        auto report = index.reconcile(folder);
        EXPECT_TRUE(report.ok()) << (report ? "" : report.error().message);
        return report ? *report : ReconcileReport{};
    }
};

TEST_F(SearchIndexTest, FindsWordsPhrasesAndPrefixesFoldingCaseAndDiacritics) {
    // Index and reader are separate objects on the same file; the reader sees what reconcile
    // wrote.
    SearchIndex index(indexFile);
    const ReconcileReport report = reconcile(index);
    EXPECT_EQ(report.indexed, 2u);
    SearchReader reader(indexFile);

    // Order is not asserted for these two hits. Case folds, so "FORECAST" in the notes matches.
    EXPECT_THAT(described(reader.search("forecast", 10)),
                ::testing::UnorderedElementsAre("Budget transcript The quarterly [forecast] looks fine.",
                                                "Budget notes Ask Ana about the [FORECAST] numbers."));
    // The phrase matches across diacritics, with "cafe" finding "café", and the whole phrase is
    // marked as one span.
    EXPECT_THAT(described(reader.search("\"budget for the cafe\"", 10)),
                ElementsAre("Budget transcript Let us start with the [budget for the café]."));
    EXPECT_THAT(described(reader.search("budg*", 10)), Contains(HasSubstr("[budgeting]")));
    // The four hits for "budg*" are the Budget title, Budget's segments at 5 and 3725 seconds, and
    // Standup's "budgeting" segment. All fall within the limit of 10.
    EXPECT_EQ(reader.search("budg*", 10)->size(), 4u);  // the title, two segments, the other meeting
    EXPECT_THAT(described(reader.search("CAFE", 10)), ElementsAre(HasSubstr("[café]")));
    // Both bare words must match in one entry. Only the 3725-second segment has "budget" and
    // "travel", and each is marked.
    EXPECT_THAT(described(reader.search("budget travel", 10)),
                ElementsAre("Budget transcript We should [budget] more for [travel]."));
    EXPECT_THAT(described(reader.search("nothing-like-this", 10)), IsEmpty());
    // The second argument caps the result: four matches with a limit of 2 give two hits.
    EXPECT_EQ(reader.search("budg*", 2)->size(), 2u);

    // A transcript hit carries the segment, its time and its speaker.
    const auto hits = reader.search("travel", 10);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().title, "Budget Review");
    EXPECT_EQ(hits->front().file, folder / "Budget.md");
    // segment is zero-based, so the third segment is 2. SpeakerLabel::others() reads back as
    // "Others".
    EXPECT_EQ(hits->front().segment, 2);
    EXPECT_EQ(hits->front().time, 3725.0);
    EXPECT_EQ(hits->front().speaker, "Others");
}

TEST_F(SearchIndexTest, RanksTheClosestMatchFirst) {
    // "travel" matches three entries: Budget's 3725-second segment, plus Travel.md's title and its
    // segment that repeats the word. A hit from Travel.md must come first.
    writeMeeting("Travel.md", "Travel", {segment(1, SpeakerLabel::you(), "travel travel travel")});
    SearchIndex index(indexFile);
    reconcile(index);
    const auto hits = SearchReader(indexFile).search("travel", 10);
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ(hits->at(0).file.stem(), "Travel");
}

TEST_F(SearchIndexTest, WhatUsersTypeIsNeverAnError) {
    SearchIndex index(indexFile);
    reconcile(index);
    SearchReader reader(indexFile);
    // 10,000 characters give one huge word. The repeated text gives about a thousand "budget OR"
    // pairs, far past the term limit. Both must still return ok.
    const std::string longQuery(10'000, 'x');
    std::string manyWords;
    while (manyWords.size() < 10'000) manyWords += "budget OR ";
    // These inputs cover unbalanced quotes, FTS5 operators and NEAR, column filters, caret and
    // prefix syntax, control bytes, invalid UTF-8 and stray parentheses. Each must return ok, with
    // or without hits.
    for (const std::string& input :
         {longQuery, manyWords, std::string("\"budget"), std::string("budget\""), std::string("\"\"\""),
          std::string("NEAR(budget travel, 2)"), std::string("budget AND"), std::string("-budget"),
          std::string("title:budget"), std::string("{title}: budget"), std::string("^budget"), std::string("budget*)"),
          std::string("* * *"), std::string("\x01\x02"), std::string("\xff\xfe"), std::string("(((("),
          std::string("budget NOT")}) {
        const auto hits = reader.search(input, 10);
        EXPECT_TRUE(hits.ok()) << input.substr(0, 40) << ": " << (hits ? "" : hits.error().message);
    }
    EXPECT_EQ(reader.search("budget AND", 10)->size(), 0u);  // "AND" is a word here, and not in the text
    // The lone opening quote is closed, leaving the exact word "budget". It matches the Budget
    // title and two Budget segments, but not "budgeting", for three hits.
    EXPECT_EQ(reader.search("\"budget", 10)->size(), 3u);
}

TEST_F(SearchIndexTest, ReconcileReadsOnlyWhatChangedAndFollowsTheFolder) {
    SearchIndex index(indexFile);
    reconcile(index);
    SearchReader reader(indexFile);

    // A second reconcile with nothing changed reads no file: both count as unchanged.
    const ReconcileReport unchanged = reconcile(index);
    EXPECT_EQ(unchanged.unchanged, 2u);
    EXPECT_EQ(unchanged.indexed, 0u);

    // Three changes before one reconcile: Standup rewritten, Budget deleted, New added. That gives
    // two indexed and one removed. The already open reader no longer finds Budget's words.
    writeMeeting("Standup.md", "Daily standup", {segment(1, SpeakerLabel::you(), "The deployment went well.")});
    std::filesystem::remove(folder / "Budget.md");
    writeMeeting("New.md", "New one", {segment(1, SpeakerLabel::you(), "A fresh deployment plan.")});
    const ReconcileReport changed = reconcile(index);
    EXPECT_EQ(changed.indexed, 2u);
    EXPECT_EQ(changed.removed, 1u);
    EXPECT_EQ(changed.unchanged, 0u);
    EXPECT_THAT(described(reader.search("budget", 10)), IsEmpty());
    EXPECT_EQ(reader.search("deployment", 10)->size(), 2u);

    // Another folder: the index holds only its files.
    const auto other = dir_ / "elsewhere";
    std::filesystem::create_directories(other);
    // Reconciling another folder replaces the index contents. Only Moved.md is left, and its hit
    // carries the new path.
    std::filesystem::copy_file(folder / "New.md", other / "Moved.md");
    ASSERT_TRUE(index.reconcile(other).ok());
    EXPECT_THAT(described(reader.search("deployment", 10)), ElementsAre(HasSubstr("Moved transcript")));
    EXPECT_EQ(*index.fileCount(), 1u);
    // A folder that is gone leaves an empty index.
    ASSERT_TRUE(index.reconcile(dir_ / "missing").ok());
    EXPECT_EQ(*index.fileCount(), 0u);
}

TEST_F(SearchIndexTest, UpdateAndRemoveFollowOneFile) {
    SearchIndex index(indexFile);
    reconcile(index);
    SearchReader reader(indexFile);
    // update re-reads one file: the old "budgeting" segment goes away. remove then drops the
    // file's entries.
    const auto path = writeMeeting("Standup.md", "Daily standup", {segment(1, SpeakerLabel::you(), "Retro later.")});
    ASSERT_TRUE(index.update(path).ok());
    EXPECT_THAT(described(reader.search("retro", 10)), ElementsAre("Standup transcript [Retro] later."));
    EXPECT_THAT(described(reader.search("budgeting", 10)), IsEmpty());
    ASSERT_TRUE(index.remove(path).ok());
    EXPECT_THAT(described(reader.search("retro", 10)), IsEmpty());

    // A file that is gone when its change is told is removed too.
    ASSERT_TRUE(index.update(path).ok());
    writeMeeting("Gone.md", "Gone", {segment(1, SpeakerLabel::you(), "Vanishing words.")});
    ASSERT_TRUE(index.update(folder / "Gone.md").ok());
    std::filesystem::remove(folder / "Gone.md");
    // After the file is deleted, update must remove its entries, so "vanishing" finds nothing.
    ASSERT_TRUE(index.update(folder / "Gone.md").ok());
    EXPECT_THAT(described(reader.search("vanishing", 10)), IsEmpty());
    // Neither other files nor hidden ones are indexed.
    ASSERT_TRUE(writeFileAtomically(folder / "notes.txt", "---\ntitle: x\n---\nhidden words\n").ok());
    ASSERT_TRUE(writeFileAtomically(folder / ".draft.md", "---\ntitle: x\n---\nhidden words\n").ok());
    // notes.txt lacks the .md extension and .draft.md starts with a dot. Neither enters the index
    // through update or through the reconcile below.
    ASSERT_TRUE(index.update(folder / "notes.txt").ok());
    ASSERT_TRUE(index.update(folder / ".draft.md").ok());
    reconcile(index);
    EXPECT_THAT(described(reader.search("hidden", 10)), IsEmpty());
}

TEST_F(SearchIndexTest, OddFilesNeitherStopNorLeakIntoTheIndex) {
    // A name that is not UTF-8, a file that cannot be read, a link out of the folder.
    writeMeeting("Caf\xe9.md", "Latin-1 name", {segment(1, SpeakerLabel::you(), "Oddly named words.")});
    const auto locked = writeMeeting("Locked.md", "Locked", {segment(1, SpeakerLabel::you(), "Locked away words.")});
    ::chmod(locked.c_str(), 0);
    const auto outside = dir_ / "outside.md";
    ASSERT_TRUE(writeFileAtomically(outside, "---\ntitle: Outside\n---\n\n## Notes\n\nOutside words.\n").ok());
    // The link points outside the folder; its target's words must not reach the index.
    std::filesystem::create_symlink(outside, folder / "Link.md");

    SearchIndex index(indexFile);
    const ReconcileReport report = reconcile(index);
    SearchReader reader(indexFile);
    const auto odd = reader.search("oddly", 10);
    ASSERT_EQ(odd->size(), 1u);
    EXPECT_EQ(odd->front().file, folder / "Caf\xe9.md");
    EXPECT_THAT(described(reader.search("outside", 10)), IsEmpty());
    if (::geteuid() != 0) {
        // Only the locked file counts as failed; the odd name and the link do not.
        EXPECT_EQ(report.failed, 1u);
        EXPECT_THAT(described(reader.search("locked", 10)), IsEmpty());
        // Tried again once it can be read.
        ::chmod(locked.c_str(), 0644);
        reconcile(index);
        EXPECT_EQ(reader.search("locked", 10)->size(), 1u);
    }
    // Nothing was written into the transcript folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Five entries are expected: Budget.md, Standup.md, the Latin-1 name, Locked.md and Link.md.
    // Any other entry would be something written into the folder.
    EXPECT_EQ(names.size(), 5u);
}

TEST_F(SearchIndexTest, NotesOfOtherToolsAreSearchableOnlyWhenAskedFor) {
    ASSERT_TRUE(writeFileAtomically(folder / "Shopping.md", "# Shopping\n\nmilk and eggs\n").ok());
    SearchIndex index(indexFile);
    reconcile(index);
    SearchReader reader(indexFile);
    // Shopping.md has no front matter, so it is skipped by default.
    EXPECT_THAT(described(reader.search("eggs", 10)), IsEmpty());
    EXPECT_EQ(reconcile(index).indexed, 0u) << "not read again while unchanged";
    index.setIncludeOtherMarkdown(true);
    // The count of 3 shows that turning the option on makes both meeting files be read again,
    // along with Shopping.md.
    EXPECT_EQ(reconcile(index).indexed, 3u);
    EXPECT_THAT(described(reader.search("eggs", 10)), ElementsAre("Shopping notes Shopping\n\nmilk and [eggs]"));
    index.setIncludeOtherMarkdown(false);
    // Turning the option off drops the note's entries while the meetings stay searchable.
    reconcile(index);
    EXPECT_THAT(described(reader.search("eggs", 10)), IsEmpty());
    EXPECT_EQ(reader.search("forecast", 10)->size(), 2u);
}

TEST_F(SearchIndexTest, AHugeFileIsSearchableAsFarAsTheLimit) {
    std::string text = "---\ntitle: Huge\ndate: 2025-01-01T10:00:00Z\n---\n\n## Notes\n\nopening words\n";
    const std::string line = "filler filler filler filler filler filler filler filler filler filler\n";
    while (text.size() < 50u * 1024 * 1024) text += line;
    text += "closing words\n";
    ASSERT_TRUE(writeFileAtomically(folder / "Huge.md", text).ok());
    SearchIndex index(indexFile);
    reconcile(index);
    SearchReader reader(indexFile);
    EXPECT_EQ(reader.search("opening", 10)->size(), 1u);
    EXPECT_EQ(reader.search("closing", 10)->size(), 0u);
}

// Replaces the file's contents with exactly these bytes, truncating anything longer.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST_F(SearchIndexTest, ADamagedOldOrReadOnlyIndexIsMadeAnew) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    // Each case damages a working index a different way: random bytes, a truncated file, an empty
    // file, user_version set to 0 with a foreign table, or a read-only mode.
    const Case cases[] = {
        {"garbage", [](const auto& file) { writeBytes(file, std::string(10'000, 'g')); }},
        {"cut short",
         [](const auto& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3); }},
        {"empty", [](const auto& file) { writeBytes(file, ""); }},
        {"older schema",
         [](const auto& file) {
             sqlite3* db = nullptr;
             sqlite3_open(file.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version = 0; CREATE TABLE IF NOT EXISTS old(x);", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"read-only", [](const auto& file) { ::chmod(file.c_str(), 0444); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the data directory gives each case a fresh index. The inner scope builds the
        // index and closes it before the damage is applied.
        std::filesystem::remove_all(indexFile.parent_path());
        {
            SearchIndex index(indexFile);
            reconcile(index);
        }
        // The WAL and shared-memory side files are deleted so only the damaged main file is left
        // for the next open.
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(indexFile.string() + suffix);
        c.damage(indexFile);
        SearchIndex index(indexFile);
        // open must succeed by making the index anew. After reconcile, "forecast" again finds
        // Budget's two entries.
        ASSERT_TRUE(index.open().ok());
        reconcile(index);
        EXPECT_EQ(SearchReader(indexFile).search("forecast", 10)->size(), 2u);
    }
}

TEST_F(SearchIndexTest, AnIndexThatCannotBeMadeFailsWithoutTouchingTheFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    const auto data = indexFile.parent_path();
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0555);
    SearchIndex index(indexFile);
    EXPECT_FALSE(index.open().ok());
    EXPECT_FALSE(index.reconcile(folder).ok());
    EXPECT_FALSE(SearchReader(indexFile).search("budget", 10).ok());
    ::chmod(data.c_str(), 0755);
}

TEST_F(SearchIndexTest, AReaderFollowsAnIndexMadeAnew) {
    SearchIndex first(indexFile);
    reconcile(first);
    SearchReader reader(indexFile);
    EXPECT_EQ(reader.search("forecast", 10)->size(), 2u);
    // A reader on a file that does not exist fails rather than returning no hits.
    EXPECT_FALSE(SearchReader(dir_ / "none.sqlite").search("forecast", 10).ok());

    writeBytes(indexFile.string() + "-new", "");
    std::filesystem::remove(folder / "Budget.md");
    // A new empty file replaces the index under the reader's path. The second index fills it from
    // the folder without Budget.md. The same reader must see the new contents: no "forecast", and
    // only Standup's "budgeting".
    std::filesystem::rename(indexFile.string() + "-new", indexFile);  // a new, empty file in its place
    SearchIndex second(indexFile);
    reconcile(second);
    EXPECT_EQ(reader.search("forecast", 10)->size(), 0u);
    EXPECT_EQ(reader.search("budgeting", 10)->size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing
