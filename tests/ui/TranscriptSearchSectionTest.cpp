// The sidebar's "In transcripts and notes" on the offscreen platform, over a
// real index of the test's transcript folder.

#include "ui/sidebar/TranscriptSearchSection.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"

#include "search/SearchService.h"
#include "ui/ViewServices.h"

#include <QLabel>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

// SetUp exports one meeting and indexes the transcript folder, then runs the loop so the index is
// ready before any query. The size gives list rows a real rectangle to click.
struct TranscriptSearchSectionTest : ::testing::Test {
    void SetUp() override {
        // The meeting starts one hour before januaryFifteenth() and lasts ten minutes.
        Meeting meeting = meetingAt("Budget review", januaryFifteenth() - 1h, 10min);
        // The second segment is at 65 s, which appears as 01:05 in its hit. "forecast" occurs in
        // that segment and in the notes, giving two hits.
        meeting.segments = {AppHarness::segment("Let us start.", SpeakerLabel::you(), false, 5),
                            AppHarness::segment("The forecast looks fine.", SpeakerLabel::others(), false, 65)};
        meeting.notes = "Forecast again next week.";
        ASSERT_TRUE(harness.exporter.exportMeeting(meeting, harness.transcripts()).ok());
        search.reconcile(harness.transcripts());
        harness.loop.runPending();
        section.resize(240, 400);
    }

    AppHarness harness;
    // The index database lives in the transcripts folder's parent folder.
    SearchService search{SearchService::Services{harness.loop, harness.transcripts().parent_path() / "search.sqlite"}};
    std::vector<SearchHit> opened;
    // Opening a hit only records it, so the test can check which hit was opened.
    TranscriptSearchSection section{
        TranscriptSearchSection::Services{search, [this](const SearchHit& hit) { opened.push_back(hit); }}};
};

TEST_F(TranscriptSearchSectionTest, ShowsHitsOnceTypingPausesAndOpensTheOneChosen) {
    EXPECT_FALSE(section.isVisible());
    // Two quick edits in a row: the search waits for typing to pause. QTRY_COMPARE_WITH_TIMEOUT
    // then processes events until two rows appear or 2000 ms have passed.
    section.setQuery(QStringLiteral("forec"));
    section.setQuery(QStringLiteral("forecast"));
    EXPECT_EQ(section.model().rowCount(), 0) << "not before typing pauses";
    QTRY_COMPARE_WITH_TIMEOUT(section.model().rowCount(), 2, 2000);
    EXPECT_TRUE(section.isVisible());
    EXPECT_FALSE(section.message()->isVisible());

    const QModelIndex first = section.model().index(0, 0);
    const QModelIndex second = section.model().index(1, 0);
    const QString both = first.data(SearchHitListModel::kDetailRole).toString() + "|" +
                         second.data(SearchHitListModel::kDetailRole).toString();
    EXPECT_TRUE(both.contains(QStringLiteral("Budget review · 01:05 Others"))) << both.toStdString();
    EXPECT_TRUE(both.contains(QStringLiteral("Budget review · notes"))) << both.toStdString();
    // The snippet marks the matched text in bold.
    EXPECT_TRUE(first.data(SearchHitListModel::kSnippetRole).toString().contains(QStringLiteral("<b>")));

    const QRect row = section.list()->visualRect(first);
    // The click lands at the centre of the first row's rectangle.
    QTest::mouseClick(section.list()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].file, section.model().hits()[0].file);

    section.setQuery(QStringLiteral("nothing-said"));
    // searchNow runs the search at once instead of waiting for the pause.
    section.searchNow();
    EXPECT_EQ(section.model().rowCount(), 0);
    EXPECT_TRUE(section.message()->isVisible());
    // An empty query hides the whole section.
    section.setQuery(QString());
    EXPECT_FALSE(section.isVisible());
}

TEST_F(TranscriptSearchSectionTest, WhatTheUserTypesIsOnlyText) {
    struct Case {
        const char* typed;
        int hits;
    };
    // Each input has quotes, OR, NEAR or brackets that a query syntax would read as operators. The
    // counts show that each input is searched as words: inputs that still contain "forecast" find
    // both hits, and the rest find none without an error.
    for (const Case& c : {Case{"\"forecast", 2}, Case{"forecast OR", 0}, Case{"NEAR(forecast", 0},
                          Case{"forecast*)", 2}, Case{"(((", 0}}) {
        section.setQuery(QString::fromUtf8(c.typed));
        section.searchNow();
        EXPECT_EQ(section.model().rowCount(), c.hits) << c.typed;
        if (c.hits == 0) {
            EXPECT_EQ(section.message()->text(), "No matches in transcripts or notes.") << c.typed;
        }
    }
}

}  // namespace
}  // namespace quillmere::testing
