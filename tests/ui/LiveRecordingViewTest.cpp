// The live recording panel: placeholder, title, notes and their handle, the
// overlay while a meeting is finished, and the bar of follow-up actions.

#include "ui/live/DragHandle.h"
#include "ui/live/LevelMeters.h"
#include "ui/live/LiveRecordingView.h"
#include "ui/live/PostRecordingBar.h"
#include "ui/live/ProcessingOverlay.h"
#include "ui/meeting/NotesView.h"
#include "ui/meeting/TitleField.h"
#include "ui/meeting/TranscriptView.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/SectionHeader.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <limits>

namespace quillmere::testing {
namespace {

struct LiveRecordingViewTest : ::testing::Test {
    // The view is shown at a fixed size and events are processed, so visibility and geometry
    // checks see a real layout.
    LiveRecordingViewTest() {
        view.resize(600, 700);
        view.show();
        QApplication::processEvents();
    }
    AppHarness harness;
    std::vector<std::string> opened;
    // The callback records the titles of meetings the view asks to open.
    LiveRecordingView view{harness.app, harness.transcript, harness.library, &harness.coordinator,
                           [this](const Meeting& m) { opened.push_back(m.title); }};
};

TEST_F(LiveRecordingViewTest, APlaceholderUntilThereIsSomethingToShow) {
    EXPECT_TRUE(view.isShowingPlaceholder());
    EXPECT_TRUE(view.placeholder()->findChild<QLabel*>() != nullptr);
    QStringList texts;
    for (QLabel* label : view.placeholder()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("No active recording"));
    EXPECT_TRUE(texts.contains("Start a recording from the tray menu or press Super+Shift+R"));
    // enterState comes from the test support helpers, and the "Design review" title is that
    // meeting's.
    enterState(harness, RecordingState::recording);
    EXPECT_FALSE(view.isShowingPlaceholder());
    EXPECT_EQ(view.titleField()->label()->text(), "Design review");
    // The placeholder returns only once the state is idle and no current meeting remains.
    harness.app.setRecordingState(RecordingState::idle);
    harness.app.setCurrentMeeting(std::nullopt);
    EXPECT_TRUE(view.isShowingPlaceholder());
    // Transcribed words alone keep the panel in place of the placeholder.
    harness.transcript.handleSegmentTranscribed(AppHarness::segment("words"));
    EXPECT_FALSE(view.isShowingPlaceholder()) << "an idle state with words still shows them";
    EXPECT_FALSE(view.titleField()->isVisible()) << "no current meeting, no title";
}

TEST_F(LiveRecordingViewTest, ListeningUntilTheFirstWordsAndBothSidesLevelsWhileRecording) {
    enterState(harness, RecordingState::recording);
    EXPECT_TRUE(view.isShowingListening());
    ASSERT_NE(view.meters(), nullptr);
    EXPECT_TRUE(view.meters()->isVisibleTo(&view));

    // The levels come from the state the capture already fills.
    harness.app.setMicLevel(0.25f);
    harness.app.setSystemAudioLevel(0.0f);
    // The meter is not linear: 0.04 fills 0.2 in LevelMeterTest, and 0.25 here must fill more than
    // 0.4.
    EXPECT_GT(view.meters()->you()->filledFraction(), 0.4) << "a soft voice still moves the bar";
    EXPECT_EQ(view.meters()->others()->filledFraction(), 0.0);

    // Beside the meters: the device the other side comes from, once known.
    EXPECT_FALSE(view.meters()->othersSource()->isVisibleTo(&view));
    harness.app.setOtherSideSource("Headset");
    EXPECT_TRUE(view.meters()->othersSource()->isVisibleTo(&view));
    EXPECT_TRUE(view.meters()->othersSource()->text().contains(QStringLiteral("Headset")));

    harness.transcript.handleSegmentTranscribed(AppHarness::segment("Good morning everyone."));
    EXPECT_FALSE(view.isShowingListening()) << "the words replace the promise of them";

    // Paused hears nothing: the bars rest, and the panel says so above the words.
    harness.app.setRecordingState(RecordingState::paused);
    EXPECT_EQ(view.meters()->you()->filledFraction(), 0.0);
    EXPECT_TRUE(view.meters()->isVisibleTo(&view));
    EXPECT_TRUE(view.isShowingPaused());
    EXPECT_FALSE(view.isShowingListening());
    harness.app.setRecordingState(RecordingState::recording);
    EXPECT_FALSE(view.isShowingPaused());
    harness.app.setRecordingState(RecordingState::processing);
    EXPECT_FALSE(view.meters()->isVisibleTo(&view));
    EXPECT_FALSE(view.isShowingPaused());
}

TEST(LevelMeterTest, LevelsAreClampedAndAnUnavailableSideShowsNothing) {
    struct Case {
        float level;
        double filled;
    };
    // Levels are clamped to [0, 1] and NaN reads as 0. The 0.04 case pins the curve at 0.2.
    for (const Case& c : {Case{0.0f, 0.0}, Case{1.0f, 1.0}, Case{4.0f, 1.0}, Case{-1.0f, 0.0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0.0}, Case{0.04f, 0.2}}) {
        LevelMeter meter(QStringLiteral("You"));
        meter.setLevel(c.level);
        EXPECT_NEAR(meter.filledFraction(), c.filled, 1e-6) << c.level;
    }
    LevelMeter meter(QStringLiteral("Others"));
    meter.setLevel(0.5f);
    // Marking the meter unavailable zeroes its fill even with a level set, and it changes the
    // accessible description.
    meter.setUnavailable(true);
    EXPECT_EQ(meter.filledFraction(), 0.0);
    EXPECT_EQ(meter.accessibleDescription(), QStringLiteral("not available"));
}

TEST(OverlayContentTest, ABarOnlyOnceFinalisingReportsProgress) {
    struct Row {
        RecordingState state;
        double progress;
        bool bar;
        const char* status;
    };
    // 0.427 must read 42% and 0.29 must read 29%. Neither plain rounding (43) nor plain truncation
    // meets both, since 0.29*100 in double is just under 29. Exporting never shows a bar, even at
    // 0.5.
    const Row rows[] = {
        {RecordingState::processing, 0.0, false, "Finalizing transcript..."},
        {RecordingState::processing, 0.427, true, "Finalizing transcript... 42%"},
        {RecordingState::processing, 0.29, true, "Finalizing transcript... 29%"},
        {RecordingState::processing, 1.0, true, "Finalizing transcript... 100%"},
        {RecordingState::exporting, 0.0, false, "Exporting meeting..."},
        {RecordingState::exporting, 0.5, false, "Exporting meeting..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        const OverlayContent content = overlayContent(row.state, row.progress);
        EXPECT_EQ(content.showsBar, row.bar);
        EXPECT_EQ(content.status.toStdString(), row.status);
    }
}

TEST_F(LiveRecordingViewTest, TheOverlayCoversThePanelWhileTheMeetingIsFinished) {
    struct Row {
        RecordingState state;
        bool overlay;
        const char* status;
    };
    for (const Row& row : {Row{RecordingState::recording, false, ""}, Row{RecordingState::paused, false, ""},
                           Row{RecordingState::processing, true, "Finalizing transcript..."},
                           Row{RecordingState::exporting, true, "Exporting meeting..."}}) {
        SCOPED_TRACE(std::string(toString(row.state)));
        enterState(harness, row.state);
        EXPECT_EQ(view.overlay()->isVisible(), row.overlay);
        if (!row.overlay) continue;
        // The overlay's geometry equals the view's rect, so it covers the whole panel.
        EXPECT_EQ(view.overlay()->geometry(), view.rect());
        EXPECT_EQ(view.overlay()->statusLabel()->text().toStdString(), row.status);
        EXPECT_TRUE(view.overlay()->spinner()->isVisible()) << "progress 0: a spinner, not a 0 % bar";
        EXPECT_FALSE(view.overlay()->progressBar()->isVisible());
        QStringList texts;
        for (QLabel* label : view.overlay()->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains("This may take a moment"));
    }
    // present() with 0.5 shows a 200-pixel-wide bar at value 500, a scale of 1000 steps.
    view.overlay()->present(overlayContent(RecordingState::processing, 0.5));
    EXPECT_TRUE(view.overlay()->progressBar()->isVisible());
    EXPECT_EQ(view.overlay()->progressBar()->width(), 200);
    EXPECT_EQ(view.overlay()->progressBar()->value(), 500);
    harness.app.setRecordingState(RecordingState::idle);
    EXPECT_FALSE(view.overlay()->isVisible());
}

TEST_F(LiveRecordingViewTest, TheHandleResizesTheNotesWithinTheirLimitsAndCollapsesThem) {
    enterState(harness, RecordingState::recording);
    // Notes open expanded at 120 with an 8-pixel handle that shows the vertical resize cursor.
    EXPECT_EQ(view.notesHeight(), 120);
    EXPECT_TRUE(view.notesExpanded());
    EXPECT_EQ(view.dragHandle()->height(), 8);
    EXPECT_EQ(view.dragHandle()->cursor().shape(), Qt::SizeVerCursor);
    QApplication::processEvents();
    EXPECT_EQ(view.notesArea()->height(), 120);

    // Each offset counts from where the drag began, and up is negative: 120+50 = 170. Then -500
    // gives 620, clamped to the 400 maximum, and 30 gives 90.
    view.dragNotes(-50);  // up
    EXPECT_EQ(view.notesHeight(), 170);
    view.dragNotes(-500);
    EXPECT_EQ(view.notesHeight(), 400);
    view.dragNotes(30);  // from where the drag began: 120 - 30
    EXPECT_EQ(view.notesHeight(), 90);
    // 60 is raised to the 80 minimum and stays expanded, while 81 gives 39 and collapses. The
    // collapse line therefore lies between 39 and 60.
    view.dragNotes(60);  // 60: above the collapse line, below the minimum
    EXPECT_EQ(view.notesHeight(), 80);
    EXPECT_TRUE(view.notesExpanded());
    view.dragNotes(81);  // 39
    EXPECT_FALSE(view.notesExpanded());
    EXPECT_FALSE(view.notes()->editor()->isVisible());
    view.endDrag();

    // A new drag from collapsed notes starts from the height they had and expands them.
    view.dragNotes(-5);
    EXPECT_TRUE(view.notesExpanded());
    EXPECT_EQ(view.notesHeight(), 85);
    view.endDrag();

    // Through the pointer, as a user drags.
    const QPoint centre = view.dragHandle()->rect().center();
    QTest::mousePress(view.dragHandle(), Qt::LeftButton, {}, centre);
    // The move carries NoButton as its button and LeftButton as held, as a real drag does. Up 40
    // from 85 gives 125.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(0, -40)),
                     view.dragHandle()->mapToGlobal(QPointF(centre + QPoint(0, -40))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.dragHandle(), &move);
    QTest::mouseRelease(view.dragHandle(), Qt::LeftButton, {}, centre + QPoint(0, -40));
    EXPECT_EQ(view.notesHeight(), 125);
    // The layout applies the new height on a later event pass, so the notes area is measured after
    // it.
    QApplication::processEvents();
    EXPECT_EQ(view.notesArea()->height(), 125);
}

TEST_F(LiveRecordingViewTest, NotesAreTheStatesNotesAndCollapseToAButtonOrTheirLineCount) {
    enterState(harness, RecordingState::recording);
    NotesView* notes = view.notes();
    EXPECT_EQ(notes->editor()->placeholderText(), "Type notes here...");
    notes->editor()->setFocus();
    // Typing writes straight into the app state's notes.
    QTest::keyClicks(notes->editor(), "first");
    EXPECT_EQ(harness.app.meetingNotes(), "first");
    // Notes from elsewhere (the HTTP API) reach the editor.
    harness.app.setMeetingNotes("first\nsecond\nthird");
    EXPECT_EQ(notes->editor()->toPlainText(), "first\nsecond\nthird");

    // The header collapses the notes and shows the line count, here 3, with an up chevron.
    notes->header()->click();
    EXPECT_FALSE(view.notesExpanded());
    EXPECT_FALSE(notes->editor()->isVisible());
    EXPECT_EQ(notes->header()->countLabel()->text(), "(3 lines)");
    EXPECT_EQ(notes->header()->chevron(), "chevron.up");
    // Empty notes hide the header and show a Take notes button, which expands the editor again.
    harness.app.setMeetingNotes("");
    EXPECT_FALSE(notes->header()->isVisible());
    EXPECT_TRUE(notes->takeNotesButton()->isVisible());
    EXPECT_EQ(notes->takeNotesButton()->text(), "Take notes");
    notes->takeNotesButton()->click();
    EXPECT_TRUE(view.notesExpanded());
    EXPECT_TRUE(notes->editor()->isVisible());
    EXPECT_EQ(notes->header()->chevron(), "chevron.down");
}

TEST_F(LiveRecordingViewTest, TheTitleFieldRenamesTheRecordingEvenToTheSameTitleButNeverToBlanks) {
    enterState(harness, RecordingState::recording);
    TitleField* title = view.titleField();
    QTest::mouseClick(title->label(), Qt::LeftButton);
    ASSERT_TRUE(title->isEditing());
    EXPECT_EQ(title->editor()->text(), "Design review");
    // A blank title is refused: editing ends and the meeting keeps its old title.
    title->editor()->setText("   ");
    QTest::keyClick(title->editor(), Qt::Key_Return);
    EXPECT_FALSE(title->isEditing());
    EXPECT_EQ(harness.app.currentMeeting()->title, "Design review");

    int renames = 0;
    // Counts currentMeeting notifications, to show that an unchanged title is still applied.
    auto subscription = harness.app.observe([&](const AppState::Property& p) {
        if (p == AppState::Property::currentMeeting) ++renames;
    });
    title->startEditing();
    QTest::keyClick(title->editor(), Qt::Key_Return);
    EXPECT_EQ(renames, 1) << "an unchanged title is passed on";
    title->startEditing();
    // Surrounding spaces are trimmed before the rename.
    title->editor()->setText(" Budget talk ");
    QTest::keyClick(title->editor(), Qt::Key_Return);
    EXPECT_EQ(harness.app.currentMeeting()->title, "Budget talk");
    EXPECT_EQ(title->label()->text(), "Budget talk");
}

TEST_F(LiveRecordingViewTest, AfterExportTheBarOffersTheNextRecordingAndTheFile) {
    harness.loadModels();
    harness.startRecording("Exported");
    harness.transcript.handleSegmentTranscribed(AppHarness::segment("Something was said."));
    EXPECT_FALSE(view.postRecordingBar()->isVisible());
    harness.stopAndFinish();
    // After export the live recording destination is selected again, to show the finished meeting
    // there.
    harness.navigation.setSelectedDestination(SidebarDestination::liveRecording());
    ASSERT_TRUE(harness.app.currentMeeting() && harness.app.currentMeeting()->outputPath);
    EXPECT_FALSE(view.isShowingPlaceholder());
    EXPECT_TRUE(view.postRecordingBar()->isVisible());
    EXPECT_TRUE(view.postRecordingBar()->startButton()->isVisible());
    EXPECT_TRUE(view.postRecordingBar()->openButton()->isVisible());
    // Open passes the exported meeting to the view's callback, and Reveal goes to the harness's
    // revealer.
    view.postRecordingBar()->openButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"Exported"});
    view.postRecordingBar()->revealButton()->click();
    EXPECT_EQ(harness.revealer.revealed.size(), 1u);

    view.postRecordingBar()->startButton()->click();
    // The test clock is advanced 1600 ms before the new recording's state is checked.
    harness.loop.advance(1600ms);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);
    EXPECT_FALSE(view.postRecordingBar()->isVisible());
    // The second recording is stopped and finished as well.
    harness.stopAndFinish();
}

TEST_F(LiveRecordingViewTest, AMeetingWithoutAFileHasNoBar) {
    Meeting meeting;
    meeting.title = "Not saved";
    harness.app.setCurrentMeeting(meeting);
    harness.transcript.handleSegmentTranscribed(AppHarness::segment("words"));
    EXPECT_FALSE(view.isShowingPlaceholder());
    // A meeting with no output path has words but no bar.
    EXPECT_FALSE(view.postRecordingBar()->isVisible());
}

}  // namespace
}  // namespace quillmere::testing
