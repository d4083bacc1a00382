// The meeting detail view on the offscreen platform with the application
// state in virtual time: what it shows of a file, the title rename, the notes
// saved a second after typing stops (and never over newer notes), the
// actions, and a file changed by another program.

#include "app/SummaryQueue.h"
#include "ui/meeting/MarkdownContentView.h"
#include "ui/meeting/MarkdownText.h"
#include "ui/meeting/MeetingDetailView.h"
#include "ui/meeting/TitleField.h"
#include "ui/shell/DetailArea.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/SectionHeader.h"

#include "ui/QtTestEnvironment.h"
#include "ui/UiTestSupport.h"

#include "platform/FileSystem.h"
#include "transcripts/TranscriptMarkdown.h"
#include "ui/ViewServices.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::testing {
namespace {

// Drives MeetingDetailView against files written by the exporter, with the harness loop advanced
// explicitly so that debounces, settle delays and feedback timers fire when a test chooses.
// written exports a meeting, may append an AI Summary section, reloads the library and returns the
// listed entry, so views open the way the recent list opens them. open builds a view with the
// harness services and a save-a-copy chooser that records the suggested path and returns
// copyDestination, then shows it and processes events. Tests act through the view's widgets, the
// application state or the file itself, then compare the view, the file and the library.
struct MeetingDetailTest : ::testing::Test {
    // A meeting written the way a recording writes it, then listed (no
    // segments or notes in memory, as the recent list holds them).
    Meeting written(const std::string& title, const std::string& notes, const std::string& summary = {}) {
        // The 12 min 5 s duration is what the first test reads back as 12:05.
        Meeting meeting = meetingAt(title, januaryFifteenth() - 1h, 12min + 5s);
        meeting.meetingApp = "Zoom";
        // Two segments, at 5 s and 12 s. The second contains emphasis markers, which the
        // transcript text keeps as typed.
        meeting.segments = {AppHarness::segment("Let us start with the budget.", SpeakerLabel::you(), false, 5),
                            AppHarness::segment("Sounds *good*.", SpeakerLabel::others(), false, 12)};
        meeting.notes = notes;
        const auto path = harness.exporter.exportMeeting(meeting, harness.transcripts());
        EXPECT_TRUE(path.ok());
        if (!summary.empty()) {
            // Appending after export puts the summary section last in the file, where the view
            // reads it as the AI summary.
            std::ofstream(path.value(), std::ios::app) << "\n## AI Summary\n\n" << summary << "\n";
        }
        harness.library.reloadRecentMeetings();
        // Returns the library's own entry for the written path, so ids and fields are the ones the
        // listing produces. If the path is not listed, a failure is recorded and the in-memory
        // meeting is returned instead.
        for (const Meeting& listed : harness.library.recentMeetings()) {
            if (listed.outputPath == path.value()) return listed;
        }
        ADD_FAILURE() << "not listed";
        return meeting;
    }
    std::unique_ptr<MeetingDetailView> open(const Meeting& meeting) {
        auto view = std::make_unique<MeetingDetailView>(
            MeetingDetailView::Services{harness.app, harness.library, harness.models, harness.loop, harness.formatters,
                                        [this](QWidget*, const std::filesystem::path& suggested) {
                                            suggestedCopy = suggested;
                                            return copyDestination;
                                        }},
            meeting);
        view->resize(640, 700);
        view->show();
        // Runs the events posted by show, so layout and first display are done before the caller
        // checks widgets.
        QApplication::processEvents();
        return view;
    }
    // Reads the notes section back from the file rather than the view, so tests see what was
    // actually saved.
    std::string fileNotes(const Meeting& meeting) const { return harness.storage.parseNotes(*meeting.outputPath); }
    void type(MeetingDetailView& view, const QString& text) {
        // Focus plus a cursor at the end make the key clicks append to the existing notes, as a
        // user typing would.
        view.notesEditor()->setFocus();
        view.notesEditor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(view.notesEditor(), text);
    }

    AppHarness harness;
    // What the save-a-copy chooser returns; empty means the user cancelled.
    std::optional<std::filesystem::path> copyDestination;
    // The last path the view suggested to the chooser.
    std::filesystem::path suggestedCopy;
};

TEST_F(MeetingDetailTest, ShowsTheMeetingItsNotesSummaryAndTranscript) {
    const Meeting meeting = written("Budget review", "Ask about Q3\nSend the slides", "- Budget agreed\n- **Q3** open");
    auto view = open(meeting);
    EXPECT_EQ(view->titleField()->label()->text(), "Budget review");
    EXPECT_EQ(view->dateLabel()->text(), "Jan 15, 1:05 PM");
    EXPECT_EQ(view->durationLabel()->text(), "12:05");
    EXPECT_EQ(view->applicationLabel()->text(), "Zoom");
    EXPECT_TRUE(view->applicationLabel()->isVisible());

    ASSERT_TRUE(view->transcriptContent());
    // rfind at position 0 checks that the content starts with the transcript heading followed by
    // the first segment.
    EXPECT_EQ(view->transcriptContent()->rfind("## Transcript\n\n**You** [00:05]\nLet us start", 0), 0u);
    EXPECT_EQ(view->transcriptView()->markdownText(),
              "## Transcript\n\n**You** [00:05]\nLet us start with the budget.\n\n**Others** [00:12]\nSounds *good*.");
    EXPECT_TRUE(view->transcriptView()->isVisible());
    EXPECT_FALSE(view->spinner()->isVisible());

    EXPECT_EQ(view->notesEditor()->toPlainText(), "Ask about Q3\nSend the slides");
    EXPECT_EQ(view->notesEditor()->placeholderText(), "Add notes...");
    EXPECT_GE(view->notesEditor()->height(), 80);
    EXPECT_LE(view->notesEditor()->height(), 200);
    EXPECT_EQ(view->aiSummary(), "- Budget agreed\n- **Q3** open");
    EXPECT_TRUE(view->summaryView()->isVisible());
    EXPECT_EQ(view->summaryHeader()->text(), "AI Summary");

    EXPECT_TRUE(view->copyButton()->isEnabled());
    EXPECT_TRUE(view->saveCopyButton()->isEnabled());
    EXPECT_TRUE(view->revealButton()->isEnabled());
    EXPECT_FALSE(view->resumeButton()->isEnabled()) << "no model loaded";
    // Resume follows the application state: it turns on once models are loaded and off again while
    // recording.
    harness.loadModels();
    EXPECT_TRUE(view->resumeButton()->isEnabled());
    enterState(harness, RecordingState::recording);
    EXPECT_FALSE(view->resumeButton()->isEnabled());
}

// "Summarize": why it cannot run, "Summarize again" over a summary, the
// progress while the meeting is summarized, and Cancel.
TEST_F(MeetingDetailTest, SummarizeShowsWhyItWaitsItsProgressAndCancels) {
    bool hasModel = false;
    std::vector<std::function<void()>> jobs;
    // The summarizing step returns success at once, and queued jobs are stored in jobs instead of
    // being run. Model availability reads hasModel, so the test decides when the queued job runs
    // and whether a model exists.
    SummaryQueue queue(SummaryQueue::Services{
        harness.loop, harness.app,
        [](const std::filesystem::path&, const std::atomic<bool>&, const std::atomic<bool>&,
           const SummaryQueue::Progress&) -> Result<void, MeetingFileSummaryError> { return {}; },
        [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); },
        harness.folder.path() / "summary-queue.json", [&hasModel] { return hasModel; }});
    const Meeting meeting = written("Budget review", "", "An earlier summary.");
    const Meeting plain = written("Standup", "");
    // Built directly rather than through open, so the queue can be passed; the chooser is left
    // empty.
    auto view = std::make_unique<MeetingDetailView>(
        MeetingDetailView::Services{
            harness.app, harness.library, harness.models, harness.loop, harness.formatters, {}, &queue},
        meeting);
    view->resize(640, 700);
    view->show();
    QApplication::processEvents();
    QPushButton* summarize = view->summarizeButton();
    ASSERT_NE(summarize, nullptr);

    // The meeting already has a summary, so the button offers to summarize again.
    EXPECT_EQ(summarize->text(), "Summarize again");
    EXPECT_FALSE(summarize->isEnabled()) << "no summary model";
    EXPECT_NE(summarize->toolTip().indexOf("summary model"), -1);
    EXPECT_EQ(view->summaryProgressLabel()->text(), summarize->toolTip()) << "the reason shows beside it";
    EXPECT_TRUE(view->summaryProgressLabel()->isVisible());
    EXPECT_FALSE(view->cancelSummaryButton()->isVisible());

    hasModel = true;
    // With a model present, recording is the remaining block: the tooltip names it, and returning
    // to idle turns the button on and hides the reason.
    enterState(harness, RecordingState::recording);
    EXPECT_FALSE(summarize->isEnabled());
    EXPECT_EQ(summarize->toolTip(), "Waiting for the recording to end");
    enterState(harness, RecordingState::idle);
    ASSERT_TRUE(summarize->isEnabled());
    EXPECT_FALSE(view->summaryProgressLabel()->isVisible());

    // Another meeting is summarized first: this one waits behind it.
    queue.add(*plain.outputPath);
    summarize->click();
    // The other meeting is first, so this one is second. The button gives way to Cancel, and the
    // label says why it waits.
    EXPECT_EQ(queue.position(*meeting.outputPath), 2U);
    EXPECT_FALSE(summarize->isVisible());
    EXPECT_TRUE(view->cancelSummaryButton()->isVisible());
    EXPECT_EQ(view->summaryProgressLabel()->text(), "Waiting for the summary of another meeting");

    // Only one job was handed to the runner, and running it makes this meeting current in the
    // application state.
    ASSERT_EQ(jobs.size(), 1U);
    jobs[0]();  // the other meeting is done: this one runs
    // The view follows setSummaries: parts done and total give "2 of 5 parts", and the waiting
    // flag replaces the whole text with the paused message.
    AppState::Summaries shown = harness.app.summaries();
    ASSERT_EQ(shown.current, meeting.outputPath);
    EXPECT_EQ(view->summaryProgressLabel()->text(), "Summarizing\u2026");
    shown.partsDone = 2;
    shown.partsTotal = 5;
    harness.app.setSummaries(shown);
    EXPECT_EQ(view->summaryProgressLabel()->text(), "Summarizing\u2026 2 of 5 parts");
    shown.waitingForRecording = true;
    harness.app.setSummaries(shown);
    EXPECT_EQ(view->summaryProgressLabel()->text(), "Summary paused until the recording ends");

    // Cancel removes the meeting from the queue, so position yields nothing, and the Summarize
    // button comes back.
    view->cancelSummaryButton()->click();
    EXPECT_FALSE(queue.position(*meeting.outputPath));
    EXPECT_TRUE(summarize->isVisible());
    EXPECT_FALSE(view->cancelSummaryButton()->isVisible());

    // A meeting without a summary offers "Summarize".
    auto other = std::make_unique<MeetingDetailView>(
        MeetingDetailView::Services{
            harness.app, harness.library, harness.models, harness.loop, harness.formatters, {}, &queue},
        plain);
    // Qt events and the harness loop both run before the new view's button text is read.
    QApplication::processEvents();
    harness.loop.runPending();
    QApplication::processEvents();
    EXPECT_EQ(other->summarizeButton()->text(), "Summarize");
}

TEST_F(MeetingDetailTest, ASegmentAskedForIsScrolledToAndHighlightedOnceTheFileIsRead) {
    Meeting meeting = meetingAt("Long", januaryFifteenth() - 2h, 1h);
    // 120 two-line segments, 10 s apart, so segment 90 lies far down the transcript.
    for (int i = 0; i < 120; ++i) {
        meeting.segments.push_back(AppHarness::segment("Sentence number " + std::to_string(i) + ".\nA second line.",
                                                       i % 2 == 0 ? SpeakerLabel::you() : SpeakerLabel::others(), false,
                                                       10.0 * i));
    }
    const auto path = harness.exporter.exportMeeting(meeting, harness.transcripts());
    ASSERT_TRUE(path.ok());
    // Setting the path and clearing the segments makes the view read the transcript from the file,
    // as it would for a listed meeting.
    meeting.outputPath = path.value();
    meeting.segments.clear();

    auto view = open(meeting);
    view->showSegment(90);
    QApplication::processEvents();
    const std::string shown = view->transcriptView()->markdownText().toStdString();
    // segmentHeaderLines gives one header line per segment; a highlight runs from a segment's
    // header to the next segment's header.
    const auto headers = segmentHeaderLines(shown);
    ASSERT_EQ(headers.size(), 120u);
    EXPECT_EQ(view->transcriptView()->highlightedLines(),
              std::make_pair(static_cast<int>(headers[90]), static_cast<int>(headers[91])));
    // The segment's first line is in view.
    const QTextBlock block = view->transcriptView()->document()->findBlock(
        static_cast<int>(view->transcriptView()->toPlainText().indexOf(QStringLiteral("Sentence number 90."))));
    ASSERT_TRUE(block.isValid());
    const int top =
        static_cast<int>(view->transcriptView()->document()->documentLayout()->blockBoundingRect(block).top());
    const QPoint inScroll = view->transcriptView()->viewport()->mapTo(view->scrollArea()->viewport(), QPoint(0, top));
    EXPECT_GE(inScroll.y(), 0);
    EXPECT_LT(inScroll.y(), view->scrollArea()->viewport()->height());

    // A segment the transcript does not have changes nothing.
    view->showSegment(500);
    QApplication::processEvents();
    // The earlier highlight stays in place.
    EXPECT_EQ(view->transcriptView()->highlightedLines().first, static_cast<int>(headers[90]));
}

// The times of the summary's decisions and action items are links: a click
// scrolls the transcript to the line said then (the last to start at or
// before it) and marks it.
TEST_F(MeetingDetailTest, ClickingATimeInTheSummaryScrollsToThatTranscriptLine) {
    Meeting meeting = meetingAt("Long", januaryFifteenth() - 2h, 1h);
    // Each segment starts 0.6 s past a multiple of 10 s, so matching must work on whole seconds as
    // the headers show them. 15:00 reaches segment 90 at 900.6 s, 00:00 reaches segment 0 at 0.6
    // s, and 14:59 stays on segment 89.
    for (int i = 0; i < 120; ++i) {
        meeting.segments.push_back(AppHarness::segment("Sentence number " + std::to_string(i) + ".",
                                                       i % 2 == 0 ? SpeakerLabel::you() : SpeakerLabel::others(), false,
                                                       10.0 * i + 0.6));
    }
    const auto path = harness.exporter.exportMeeting(meeting, harness.transcripts());
    ASSERT_TRUE(path.ok());
    // Two lines carry only a time, and one line also carries a link from the text, to check that
    // only the time becomes clickable there.
    std::ofstream(path.value(), std::ios::app) << "\n## AI Summary\n\nThe team met.\n\n### Decisions\n\n"
                                                  "- Keep the plan. [15:00]\n- See [the page](https://example.com) "
                                                  "[14:59]\n- Start over. [00:00]\n";
    meeting.outputPath = path.value();
    meeting.segments.clear();
    auto view = open(meeting);
    const auto headers = segmentHeaderLines(view->transcriptView()->markdownText().toStdString());
    ASSERT_EQ(headers.size(), 120u);

    // Finds the time in the summary's plain text and scrolls the summary into view. It then checks
    // that the anchor two characters into the five-character time is a transcript time, and clicks
    // there.
    const auto click = [&](const QString& time) {
        MarkdownContentView* summary = view->summaryView();
        const int at = static_cast<int>(summary->toPlainText().indexOf(time));
        ASSERT_GE(at, 0) << time.toStdString();
        view->scrollArea()->ensureWidgetVisible(summary);
        QApplication::processEvents();
        QTextCursor cursor(summary->document());
        cursor.setPosition(at + 2);
        const QPoint point = summary->cursorRect(cursor).center();
        ASSERT_TRUE(transcriptTimeOfLink(summary->anchorAt(point))) << summary->anchorAt(point).toStdString();
        QTest::mouseClick(summary->viewport(), Qt::LeftButton, {}, point);
        QApplication::processEvents();
    };
    // Uses the same mapping into the scroll area's viewport as the previous test to decide whether
    // a segment's first line is visible.
    const auto inView = [&](int segment) {
        const QTextBlock block = view->transcriptView()->document()->findBlock(static_cast<int>(
            view->transcriptView()->toPlainText().indexOf("Sentence number " + QString::number(segment) + ".")));
        const int top =
            static_cast<int>(view->transcriptView()->document()->documentLayout()->blockBoundingRect(block).top());
        const int y = view->transcriptView()->viewport()->mapTo(view->scrollArea()->viewport(), QPoint(0, top)).y();
        return y >= 0 && y < view->scrollArea()->viewport()->height();
    };
    const struct {
        QString time;
        int segment;
    } cases[] = {
        {QStringLiteral("15:00"), 90},  // said at 900.6 s, written [15:00]
        {QStringLiteral("14:59"), 89},
        {QStringLiteral("00:00"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.toStdString());
        click(c.time);
        // headers[segment + 1] exists for every case, since the largest segment is 90 of 120.
        const auto segment = static_cast<size_t>(c.segment);
        EXPECT_EQ(view->transcriptView()->highlightedLines(),
                  std::make_pair(static_cast<int>(headers[segment]), static_cast<int>(headers[segment + 1])));
        EXPECT_TRUE(inView(c.segment));
    }
    // The text's own link shows as label plus target in parentheses, beside its time.
    EXPECT_TRUE(view->summaryView()->toPlainText().contains("See the page (https://example.com) 14:59"));
}

TEST_F(MeetingDetailTest, ShowsTheLanguageSpokenAndATranslation) {
    Meeting german = meetingAt("Jour fixe", januaryFifteenth(), 0s);
    german.language = "de";
    auto view = open(german);
    EXPECT_EQ(view->languageLabel()->text(), "German");
    EXPECT_TRUE(view->languageLabel()->isVisible());
    Meeting translated = meetingAt("Teiki", januaryFifteenth(), 0s);
    translated.language = "ja";
    translated.translatedToEnglish = true;
    // A translated meeting shows the spoken language, an arrow, and English.
    EXPECT_EQ(open(translated)->languageLabel()->text(), "Japanese \u2192 English");
}

TEST_F(MeetingDetailTest, ImprovingTheTranscriptShowsItsProgressOnThatMeetingOnly) {
    const Meeting meeting = written("Budget", "");
    const Meeting other = written("Hiring", "");
    auto view = open(meeting);
    auto otherView = open(other);
    EXPECT_TRUE(view->improvingLabel()->isHidden());
    // 0.42 appears as 42%. The state names one file, so only the view of that file shows the
    // label.
    harness.app.setTranscriptImprovement(AppState::TranscriptImprovement{*meeting.outputPath, 0.42});
    EXPECT_FALSE(view->improvingLabel()->isHidden());
    EXPECT_EQ(view->improvingLabel()->text(), QString::fromUtf8("Improving transcript\u2026 42%"));
    EXPECT_TRUE(otherView->improvingLabel()->isHidden());
    harness.app.setTranscriptImprovement(std::nullopt);
    EXPECT_TRUE(view->improvingLabel()->isHidden());
}

TEST_F(MeetingDetailTest, WithoutAFileThereIsNoTranscriptAndTheFileActionsAreOff) {
    Meeting meeting = meetingAt("Unsaved", januaryFifteenth(), 0s);
    // Without an end time the duration is unknown and shows as --:--.
    meeting.endTime.reset();
    auto view = open(meeting);
    EXPECT_FALSE(view->transcriptContent());
    EXPECT_FALSE(view->spinner()->isVisible());
    EXPECT_FALSE(view->transcriptView()->isVisible());
    EXPECT_EQ(view->durationLabel()->text(), "--:--");
    EXPECT_FALSE(view->applicationLabel()->isVisible());
    EXPECT_FALSE(view->languageLabel()->isVisible());  // files of older releases name none
    EXPECT_FALSE(view->copyButton()->isEnabled());
    EXPECT_FALSE(view->saveCopyButton()->isEnabled());
    EXPECT_FALSE(view->revealButton()->isEnabled());
    EXPECT_FALSE(view->summaryView()->isVisible());
    // Notes typed without a file are still taken by the view after the one-second wait;
    // meetingNotes reads them from the view.
    type(*view, "still accepted");
    harness.loop.advance(2s);
    EXPECT_EQ(view->meetingNotes(), "still accepted");
}

TEST_F(MeetingDetailTest, NotesAreWrittenOnceASecondAfterTheLastKeystroke) {
    const Meeting meeting = written("Planning", "old notes");
    auto view = open(meeting);
    view->notesEditor()->selectAll();
    // selectAll followed by key clicks replaces the old notes with "new".
    QTest::keyClicks(view->notesEditor(), "new");
    harness.loop.advance(600ms);
    // Typing again at 600 ms restarts the one-second wait. The save comes 1000 ms after the second
    // burst: nothing at 999 ms, written at 1000 ms.
    type(*view, " notes");
    EXPECT_TRUE(view->isNotesSavePending());
    harness.loop.advance(999ms);
    EXPECT_EQ(fileNotes(meeting), "old notes") << "still typing: nothing written";
    harness.loop.advance(1ms);
    EXPECT_FALSE(view->isNotesSavePending());
    EXPECT_EQ(fileNotes(meeting), "new notes");
    // Loading a meeting's notes is not an edit: opening it writes nothing.
    const auto modified = std::filesystem::last_write_time(*meeting.outputPath);
    auto again = open(meeting);
    harness.loop.advance(5s);
    EXPECT_EQ(std::filesystem::last_write_time(*meeting.outputPath), modified);
}

TEST_F(MeetingDetailTest, ASaveStillWaitingIsWrittenWhenTheViewGoes) {
    const Meeting meeting = written("Planning", "");
    auto view = open(meeting);
    type(*view, "typed and left");
    // Destroying the view writes the pending notes at once, without the loop being advanced.
    view.reset();
    EXPECT_EQ(fileNotes(meeting), "typed and left");
}

TEST_F(MeetingDetailTest, NotesChangedByAnotherProgramAreNeverOverwrittenWithOlderText) {
    const Meeting meeting = written("Planning", "shared notes");
    auto view = open(meeting);
    type(*view, " plus mine");
    // Another program saves the file meanwhile.
    const std::string theirs = replacingNotesSection(readFile(*meeting.outputPath).value(), "their newer notes");
    ASSERT_TRUE(writeFileAtomically(*meeting.outputPath, theirs).ok());
    // When the wait ends, the view finds the file changed under it, leaves the file as the other
    // program wrote it, and raises a conflict.
    harness.loop.advance(1s);
    EXPECT_EQ(readFile(*meeting.outputPath).value(), theirs);
    ASSERT_TRUE(view->notesConflict());
    EXPECT_TRUE(view->conflictBar()->isVisible());
    EXPECT_EQ(view->notesEditor()->toPlainText(), "shared notes plus mine") << "the user's text stays in the editor";
    // More typing does not write either, until the user chooses.
    type(*view, "!");
    harness.loop.advance(2s);
    EXPECT_EQ(readFile(*meeting.outputPath).value(), theirs);

    // Relies on findChildren order: the first button keeps the user's notes, and the second, used
    // in the next test, takes the file's notes.
    auto* keep = view->conflictBar()->findChildren<QPushButton*>().at(0);
    EXPECT_EQ(keep->text(), "Keep My Notes");
    keep->click();
    // Keeping writes the editor's text, including the later !, over the other program's notes.
    EXPECT_EQ(fileNotes(meeting), "shared notes plus mine!");
    EXPECT_FALSE(view->conflictBar()->isVisible());
}

TEST_F(MeetingDetailTest, TheUserCanTakeTheFilesNotesInstead) {
    const Meeting meeting = written("Planning", "shared notes");
    auto view = open(meeting);
    type(*view, " plus mine");
    ASSERT_TRUE(
        writeFileAtomically(*meeting.outputPath, replacingNotesSection(readFile(*meeting.outputPath).value(), "theirs"))
            .ok());
    // reloadFromDisk sees the change before any save runs and raises the conflict then.
    view->reloadFromDisk();
    ASSERT_TRUE(view->notesConflict()) << "seen when the file is read again, before any save";
    auto* take = view->conflictBar()->findChildren<QPushButton*>().at(1);
    EXPECT_EQ(take->text(), "Use the File's Notes");
    take->click();
    // Taking the file's notes replaces the editor text without counting as an edit, so no save is
    // pending and the file keeps "theirs".
    EXPECT_EQ(view->notesEditor()->toPlainText(), "theirs");
    harness.loop.advance(2s);
    EXPECT_EQ(fileNotes(meeting), "theirs");
    EXPECT_FALSE(view->isNotesSavePending());
}

TEST_F(MeetingDetailTest, AFileEditedElsewhereIsReadAgain) {
    const Meeting meeting = written("Planning", "first notes");
    auto view = open(meeting);
    std::string text = readFile(*meeting.outputPath).value();
    text = replacingNotesSection(text, "edited in another editor");
    // 14 is the length of "Sounds *good*.", so exactly that text is replaced.
    text.replace(text.find("Sounds *good*."), 14, "Sounds great.");
    text += "\n## AI Summary\n\nA summary came later.\n";
    ASSERT_TRUE(writeFileAtomically(*meeting.outputPath, text).ok());

    // The file watcher reports the change; the view reads the file once it settled.
    QElapsedTimer waited;
    waited.start();
    // The watcher reports through Qt events, and the view then waits kFileChangeSettle on the
    // harness loop, so each round runs both. The 5 s wall-clock bound ends the loop if the change
    // is never seen.
    while (view->aiSummary().empty() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        harness.loop.advance(MeetingDetailView::kFileChangeSettle);
    }
    EXPECT_EQ(view->aiSummary(), "A summary came later.");
    EXPECT_EQ(view->notesEditor()->toPlainText(), "edited in another editor");
    EXPECT_NE(view->transcriptView()->markdownText().indexOf("Sounds great."), -1);
    EXPECT_FALSE(view->notesConflict());
    harness.loop.advance(2s);
    EXPECT_EQ(readFile(*meeting.outputPath).value(), text) << "reading it again wrote nothing";

    // A second change is seen too: the replaced file is watched again.
    text = replacingNotesSection(text, "second edit");
    ASSERT_TRUE(writeFileAtomically(*meeting.outputPath, text).ok());
    waited.restart();
    while (view->meetingNotes() != "second edit" && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        harness.loop.advance(MeetingDetailView::kFileChangeSettle);
    }
    EXPECT_EQ(view->meetingNotes(), "second edit");
}

TEST_F(MeetingDetailTest, AnUnreadableFileSaysSoAndLeavesCopyOff) {
    const Meeting meeting = written("Broken", "");
    // The appended bytes make the file unreadable to the view. It then shows a message in place of
    // the transcript and leaves copying off.
    std::ofstream(*meeting.outputPath, std::ios::app) << "\xFF\xFE\n";
    auto view = open(meeting);
    EXPECT_FALSE(view->transcriptContent());
    EXPECT_FALSE(view->copyButton()->isEnabled());
    EXPECT_FALSE(view->spinner()->isVisible());
    EXPECT_TRUE(view->transcriptMessage()->isVisible());
    EXPECT_TRUE(view->transcriptMessage()->text().startsWith("The transcript file cannot be read."));
}

TEST_F(MeetingDetailTest, RenamingRewritesTheTitleLineAndKeepsTheMeetingSelected) {
    const Meeting meeting = written("Old title", "");
    // Selecting the meeting first lets the test check that the selection follows the renamed
    // meeting.
    harness.navigation.setSelectedDestination(SidebarDestination::meeting(meeting.id));
    auto view = open(meeting);
    QTest::mouseClick(view->titleField()->label(), Qt::LeftButton);
    ASSERT_TRUE(view->titleField()->isEditing());
    QLineEdit* editor = view->titleField()->editor();
    EXPECT_EQ(editor->text(), "Old title");
    EXPECT_EQ(editor->placeholderText(), "Meeting title");
    // Surrounding spaces and the newline are trimmed, as the label shows.
    editor->setText("  New title \n");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(view->titleField()->isEditing());
    EXPECT_EQ(view->titleField()->label()->text(), "New title");
    EXPECT_EQ(harness.storage.parseMetadata(*meeting.outputPath)->title, "New title");
    ASSERT_EQ(harness.library.recentMeetings().size(), 1u);
    EXPECT_EQ(harness.library.recentMeetings()[0].title, "New title");
    // Compares against the id of the entry listed after the rename, which the selection must now
    // point to.
    EXPECT_EQ(*harness.navigation.selectedDestination(),
              SidebarDestination::meeting(harness.library.recentMeetings()[0].id));
}

TEST_F(MeetingDetailTest, AnEmptyOrUnchangedTitleIsDroppedAndEscapeCancels) {
    const Meeting meeting = written("Kept", "");
    auto view = open(meeting);
    const auto modified = std::filesystem::last_write_time(*meeting.outputPath);
    // Blank, identical and identical-with-spaces titles all end the edit without a rename.
    for (const char* text : {"   ", "Kept", " Kept "}) {
        SCOPED_TRACE(text);
        view->titleField()->startEditing();
        view->titleField()->editor()->setText(text);
        view->titleField()->editor()->clearFocus();  // leaving the field ends the edit too
        QTest::keyClick(view->titleField()->editor(), Qt::Key_Return);
        EXPECT_FALSE(view->titleField()->isEditing());
        EXPECT_EQ(view->titleField()->label()->text(), "Kept");
    }
    view->titleField()->startEditing();
    view->titleField()->editor()->setText("Not wanted");
    QTest::keyClick(view->titleField()->editor(), Qt::Key_Escape);
    EXPECT_FALSE(view->titleField()->isEditing());
    EXPECT_EQ(view->titleField()->label()->text(), "Kept");
    // None of the ended edits touched the file.
    EXPECT_EQ(std::filesystem::last_write_time(*meeting.outputPath), modified);
}

TEST_F(MeetingDetailTest, CopyPutsTheWholeBodyOnTheClipboardAndSaysSoForTwoSeconds) {
    const Meeting meeting = written("Copied", "my notes");
    auto view = open(meeting);
    view->copyButton()->click();
    // The clipboard holds the full transcriptContent, notes section included.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *view->transcriptContent());
    EXPECT_NE(QGuiApplication::clipboard()->text().indexOf("## Notes\n\nmy notes"), -1);
    EXPECT_TRUE(view->copiedFeedback());
    EXPECT_EQ(view->copyButton()->text(), "Copied!");
    // Copied! lasts exactly 2000 ms of loop time: still shown at 1999, back to the normal label at
    // 2000.
    harness.loop.advance(1999ms);
    EXPECT_EQ(view->copyButton()->text(), "Copied!");
    harness.loop.advance(1ms);
    EXPECT_EQ(view->copyButton()->text(), "Copy Transcript");
}

TEST_F(MeetingDetailTest, SaveACopyWritesWhereTheUserChoseAndRevealAsksTheFileManager) {
    const Meeting meeting = written("Copied", "");
    auto view = open(meeting);
    view->saveCopyButton()->click();  // cancelled
    // The suggested name is the meeting file's own name.
    EXPECT_EQ(suggestedCopy.filename(), meeting.outputPath->filename());
    copyDestination = harness.folder.path() / "copy.md";
    view->saveCopyButton()->click();
    EXPECT_EQ(readFile(*copyDestination).value(), readFile(*meeting.outputPath).value());
    // A destination inside a folder that does not exist fails, and the failure is reported through
    // the application's error message with a fixed prefix.
    copyDestination = harness.folder.path() / "missing-folder" / "copy.md";
    view->saveCopyButton()->click();
    ASSERT_TRUE(harness.app.errorMessage());
    EXPECT_EQ(harness.app.errorMessage()->rfind("Could not save a copy of the transcript: ", 0), 0u);

    view->revealButton()->click();
    // Reveal hands the meeting's path to the harness revealer, which records each path it is
    // given.
    ASSERT_EQ(harness.revealer.revealed.size(), 1u);
    EXPECT_EQ(harness.revealer.revealed[0], *meeting.outputPath);
}

TEST_F(MeetingDetailTest, ResumeContinuesTheMeetingWithItsTranscriptAndNotes) {
    harness.loadModels();
    const Meeting meeting = written("Resumed", "carry on");
    auto view = open(meeting);
    view->resumeButton()->click();
    // 1600 ms of loop time passes before checking that recording started with the file's two
    // segments and its notes.
    harness.loop.advance(1600ms);
    EXPECT_EQ(harness.app.recordingState(), RecordingState::recording);
    EXPECT_EQ(harness.transcript.segments().size(), 2u);
    EXPECT_EQ(harness.app.meetingNotes(), "carry on");
    harness.stopAndFinish();
}

TEST_F(MeetingDetailTest, CollapsedSectionsCountTheirLines) {
    const Meeting meeting = written("Counted", "one\ntwo", "Summary");
    auto view = open(meeting);
    EXPECT_TRUE(view->isNotesExpanded());
    EXPECT_FALSE(view->notesHeader()->countLabel()->isVisible());
    EXPECT_EQ(view->notesHeader()->chevron(), "chevron.down");
    view->notesHeader()->click();
    EXPECT_FALSE(view->isNotesExpanded());
    EXPECT_FALSE(view->notesEditor()->isVisible());
    // The count is of lines in the notes: "one" and "two" give 2, shown only while the section is
    // collapsed.
    EXPECT_EQ(view->notesHeader()->countLabel()->text(), "(2 lines)");
    EXPECT_TRUE(view->notesHeader()->countLabel()->isVisible());
    EXPECT_EQ(view->notesHeader()->chevron(), "chevron.right");
    view->summaryHeader()->click();
    EXPECT_FALSE(view->isSummaryExpanded());
    EXPECT_FALSE(view->summaryView()->isVisible());
    view->notesHeader()->click();
    EXPECT_TRUE(view->notesEditor()->isVisible());

    // No count without notes.
    const Meeting empty = written("Empty", "");
    auto other = open(empty);
    // Collapsing empty notes shows no count.
    other->notesHeader()->click();
    EXPECT_FALSE(other->notesHeader()->countLabel()->isVisible());
}

TEST(DetailAreaMeetingTest, AMeetingListedAnewKeepsItsViewAndTheNotesBeingTyped) {
    AppHarness harness;
    Meeting meeting = meetingAt("Listed", januaryFifteenth() - 2h, 30min);
    const auto path = harness.exporter.exportMeeting(meeting, harness.transcripts());
    ASSERT_TRUE(path.ok());
    harness.library.reloadRecentMeetings();
    // DetailArea picks its page from the navigation selection, which is set on the next line.
    DetailArea detail(detailServices(harness));
    harness.navigation.setSelectedDestination(SidebarDestination::meeting(harness.library.recentMeetings()[0].id));
    ASSERT_EQ(detail.currentPage(), DetailArea::Page::meeting);
    MeetingDetailView* view = detail.meetingView();
    ASSERT_NE(view, nullptr);
    // setPlainText counts as an edit here, so a save is waiting, as the final check shows.
    view->notesEditor()->setPlainText("typing");
    harness.library.reloadRecentMeetings();  // new ids for the same files
    // The view is kept across a reload even though ids change, so unsaved typing survives.
    EXPECT_EQ(detail.meetingView(), view);
    EXPECT_EQ(view->notesEditor()->toPlainText(), "typing");
    // Another selection: the view goes, its waiting notes are written.
    harness.navigation.setSelectedDestination(SidebarDestination::settings());
    EXPECT_EQ(detail.meetingView(), nullptr);
    // The old view is only deleted once deferred deletes are sent, and its destruction writes the
    // waiting notes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(harness.storage.parseNotes(path.value()), "typing");
}

}  // namespace
}  // namespace quillmere::testing
