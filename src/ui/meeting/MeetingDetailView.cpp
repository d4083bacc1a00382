/*
 * Shows one meeting's page: a header with an editable title, facts and action buttons; a
 * collapsible notes editor; an AI summary with its Summarize row; and the transcript rendered as
 * markdown. The constructor builds every widget first, because each refresh method writes to those
 * widgets; then it subscribes to AppState and SpeechModels and loads. load() sets up a
 * MeetingFileWatch whose changes call reloadFromDisk(), and the library's asynchronous read
 * arrives in applyContent(), which fills the transcript, the summary and NotesSync. Notes flow
 * both ways through notes_: editor edits go out through notesSaver(), and NotesSync calls back
 * into showNotesInEditor() and refreshNotes(). A jump to a transcript segment is held in
 * pendingSegment_ until the transcript content has arrived.
 */
#include "ui/meeting/MeetingDetailView.h"

#include "app/AppState.h"
#include "app/SpeechModels.h"
#include "app/SummaryQueue.h"
#include "library/MeetingLibrary.h"
#include "model/DateFormatters.h"
#include "model/DurationText.h"
#include "model/Language.h"
#include "platform/FileSystem.h"
#include "summary/SummaryModels.h"
#include "ui/meeting/MarkdownContentView.h"
#include "ui/meeting/TitleField.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/RoundedPanel.h"
#include "ui/widgets/SectionHeader.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quillmere {
namespace {

// Padding on each side of the column, also counted into its maximum width.
constexpr int kMargin = 24;
// The longest line of the page, in average characters of the body font.
constexpr int kReadableCharacters = 100;
// Height range of the notes editor: it grows with its text between these bounds and scrolls beyond
// the upper one.
constexpr int kNotesMinimumHeight = 80;
constexpr int kNotesMaximumHeight = 200;

// Shows or hides a section's body, its height eased in and out.
void setExpanded(QWidget* body, bool expanded, int duration) {
    // Deleting a running animation also removes its connections, so its finished handler cannot
    // later override this call; a second click in mid-animation starts from the body's current
    // height.
    delete body->findChild<QVariantAnimation*>(QStringLiteral("expansion"), Qt::FindDirectChildrenOnly);
    // Clears a height cap left by an interrupted animation, so an instant toggle leaves no cap
    // behind.
    body->setMaximumHeight(QWIDGETSIZE_MAX);
    // A zero duration (animations turned off) just shows or hides the body.
    if (duration == 0) {
        body->setVisible(expanded);
        return;
    }
    auto* animation = new QVariantAnimation(body);
    animation->setObjectName(QStringLiteral("expansion"));
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Expanding grows from 0 to the body's preferred height; collapsing shrinks from its current
    // height to 0.
    animation->setStartValue(expanded ? 0 : body->height());
    animation->setEndValue(expanded ? body->sizeHint().height() : 0);
    // Caps the height at the start value before the body is shown, so an expanding body does not
    // appear at full height for a frame.
    body->setMaximumHeight(expanded ? 0 : body->height());
    // The body stays visible throughout the animation; a collapsing body is hidden only in the
    // finished handler.
    body->setVisible(true);
    QObject::connect(animation, &QVariantAnimation::valueChanged, body,
                     [body](const QVariant& value) { body->setMaximumHeight(value.toInt()); });
    QObject::connect(animation, &QVariantAnimation::finished, body, [body, animation, expanded] {
        // Lifts the cap so the body can follow later changes in its content, then sets the final
        // visibility and frees the animation.
        body->setMaximumHeight(QWIDGETSIZE_MAX);
        body->setVisible(expanded);
        animation->deleteLater();
    });
    animation->start();
}

QLabel* iconLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Clicks pass through the icon to the widget beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The default copy destination chooser: a cancelled dialog returns an empty string, which becomes
// nullopt.
std::optional<std::filesystem::path> askForCopyDestination(QWidget* parent, const std::filesystem::path& suggested) {
    const QString chosen =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Save a Copy"), QString::fromStdString(suggested.string()),
                                     QStringLiteral("Markdown text (*.md);;Text files (*.txt)"));
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

}  // namespace

// notesSaver() is called in the initializer and reads meeting_ and services_. The listener's first
// callback puts notes into the editor; its second updates the notes header, conflict bar and error
// line.
MeetingDetailView::MeetingDetailView(Services services, Meeting meeting, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      meeting_(std::move(meeting)),
      notes_(services_.loop, notesSaver(),
             NotesSync::Listener{[this](const std::string& notes) { showNotesInEditor(notes); },
                                 [this] { refreshNotes(); }}) {
    setObjectName(QStringLiteral("meetingDetail"));
    setAccessibleName(QStringLiteral("Meeting"));
    // A chooser passed in through Services is kept; only a missing one falls back to the file
    // dialog.
    if (!services_.chooseCopyDestination) services_.chooseCopyDestination = askForCopyDestination;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The page resizes with the scroll area and never scrolls sideways, because the column narrows
    // instead.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);

    // The page keeps a readable measure on a wide window, in the middle.
    auto* page = new QWidget(scroll_);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    auto* column = new QWidget(page);
    column->setAutoFillBackground(false);
    // For example, with an average character width of 7 px the column is at most 7 × 100 + 2 × 24
    // = 748 px wide.
    column->setMaximumWidth(fontMetrics().averageCharWidth() * kReadableCharacters + 2 * kMargin);
    // The column's stretch of 1000 against 1 on each side gives it almost all the width until it
    // reaches its maximum; after that, the two equal stretches centre it.
    centre->addStretch(1);
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(12);
    layout->addWidget(buildHeader(column));
    layout->addWidget(divider(column));
    layout->addWidget(buildNotes(column));
    layout->addWidget(buildSummary(column));
    // Without a summary queue there is no Summarize row; refreshSummarizing() then returns early,
    // because summarize_ stays null.
    if (services_.summaries != nullptr) layout->addWidget(buildSummarizeRow(column));
    layout->addWidget(divider(column));
    // Hidden until refreshImprovement() finds that this meeting's transcript is being improved.
    improving_ = new QLabel(column);
    improving_->setObjectName(QStringLiteral("improvingTranscript"));
    improving_->setVisible(false);
    layout->addWidget(improving_);
    layout->addWidget(buildTranscript(column));
    layout->addStretch(1);
    scroll_->setWidget(page);
    scroll_->viewport()->setAutoFillBackground(false);

    // Recording state affects Resume and whether Summarize can start; summary queue changes update
    // the Summarize row's text and buttons.
    subscription_ = services_.state.observe([this](const AppState::Property& property) {
        if (property == AppState::Property::recordingState) refreshButtons();
        if (property == AppState::Property::transcriptImprovement) refreshImprovement();
        if (property == AppState::Property::recordingState || property == AppState::Property::summaries) {
            refreshSummarizing();
        }
    });
    // Resume needs a loaded speech model.
    modelsSubscription_ = services_.models.observe([this](const SpeechModels::Property& property) {
        if (property == SpeechModels::Property::isModelLoaded) refreshButtons();
    });
    // Runs after every widget exists; load() comes last because, when the meeting has a file, it
    // starts reading it.
    showMeetingFacts();
    applyColours();
    refreshImprovement();
    refreshSummarizing();
    load();
}

QWidget* MeetingDetailView::buildSummarizeRow(QWidget* parent) {
    summarizeRow_ = new QWidget(parent);
    auto* row = new QHBoxLayout(summarizeRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    summarize_ = new QPushButton(QStringLiteral("Summarize"), summarizeRow_);
    summarize_->setObjectName(QStringLiteral("summarize"));
    cancelSummary_ = new QPushButton(QStringLiteral("Cancel"), summarizeRow_);
    cancelSummary_->setObjectName(QStringLiteral("cancelSummary"));
    summaryProgress_ = new QLabel(summarizeRow_);
    summaryProgress_->setObjectName(QStringLiteral("summaryProgress"));
    summaryProgress_->setWordWrap(true);
    row->addWidget(summarize_);
    row->addWidget(summaryProgress_, 1);
    row->addWidget(cancelSummary_);
    // The button is disabled without a file, so the first check is only a guard. A refused request
    // shows its error through AppState. Refreshing right away swaps Summarize for Cancel without
    // waiting for the next state notification.
    connect(summarize_, &QPushButton::clicked, this, [this] {
        if (!meeting_.outputPath) return;
        auto queued = services_.summaries->request(*meeting_.outputPath);
        if (!queued) services_.state.setErrorMessage(queued.error());
        refreshSummarizing();
    });
    // Refreshes at once for the same reason as Summarize.
    connect(cancelSummary_, &QPushButton::clicked, this, [this] {
        if (meeting_.outputPath) services_.summaries->cancel(*meeting_.outputPath);
        refreshSummarizing();
    });
    return summarizeRow_;
}

// Does nothing when there is no Summarize row, that is, when the view has no summary queue.
void MeetingDetailView::refreshSummarizing() {
    if (summarize_ == nullptr) return;
    const AppState::Summaries& summaries = services_.state.summaries();
    const auto& file = meeting_.outputPath;
    // Running means this meeting's file is the one the queue works on now; queued also covers a
    // place in the waiting list.
    const bool running = file && summaries.current == *file;
    const auto waiting =
        file ? std::find(summaries.waiting.begin(), summaries.waiting.end(), *file) : summaries.waiting.end();
    const bool queued = running || waiting != summaries.waiting.end();
    const bool recording = services_.state.recordingState() != RecordingState::idle;

    summarize_->setVisible(!queued);
    cancelSummary_->setVisible(queued);
    // The label reads "Summarize again" once the file holds a summary.
    summarize_->setText(aiSummary_.empty() ? QStringLiteral("Summarize") : QStringLiteral("Summarize again"));
    // Why it cannot start, beside the button and as its tooltip.
    QString why;
    // The first reason that applies wins, in this order: no file, no summary model, then a
    // recording in progress.
    if (!file) {
        why = QStringLiteral("The meeting has no file yet");
    } else if (!services_.summaries->hasModel()) {
        why = QString::fromStdString(summaryModelSetupHint());
    } else if (recording) {
        why = QStringLiteral("Waiting for the recording to end");
    }
    summarize_->setEnabled(why.isEmpty());
    summarize_->setToolTip(
        why.isEmpty() ? QStringLiteral("Write a summary, decisions and action items on this computer") : why);
    // The progress line shows while this meeting is queued, or when there is a reason that
    // Summarize cannot start.
    summaryProgress_->setVisible(queued || !why.isEmpty());
    if (!queued) {
        summaryProgress_->setText(why);
        return;
    }
    QString text;
    // A running summary can be paused for a recording, report its parts, or just run.
    if (running && summaries.waitingForRecording) {
        text = QStringLiteral("Summary paused until the recording ends");
    } else if (running && summaries.partsTotal > 1) {
        text = QStringLiteral("Summarizing\u2026 %1 of %2 parts").arg(summaries.partsDone).arg(summaries.partsTotal);
    } else if (running) {
        text = QStringLiteral("Summarizing\u2026");
    } else {
        // The meetings ahead are those earlier in the waiting list plus the one running now. For
        // example, with waiting [A, this] and another meeting running, ahead is 1 + 1 = 2 and the
        // line reads "Waiting for the summaries of 2 other meetings".
        const auto ahead = (waiting - summaries.waiting.begin()) + (summaries.current ? 1 : 0);
        if (ahead == 0) {
            // Nothing is ahead, yet this meeting has not started: it waits for the recording, or
            // else simply waits its turn.
            text = recording ? QStringLiteral("Waiting for the recording to end") : QStringLiteral("Waiting\u2026");
        } else if (ahead == 1) {
            text = QStringLiteral("Waiting for the summary of another meeting");
        } else {
            text = QStringLiteral("Waiting for the summaries of %1 other meetings").arg(ahead);
        }
    }
    summaryProgress_->setText(text);
}

void MeetingDetailView::refreshImprovement() {
    const auto& improvement = services_.state.transcriptImprovement();
    // Shown only when the improvement in progress targets this meeting's transcript file.
    const bool mine = improvement && meeting_.outputPath && improvement->transcript == *meeting_.outputPath;
    improving_->setVisible(mine);
    if (!mine) return;
    // Rounds to the nearest whole percent: a fraction of 0.456 gives 45.6 + 0.5 = 46.1, shown as
    // 46%.
    improving_->setText(
        QStringLiteral("Improving transcript\u2026 %1%").arg(static_cast<int>(improvement->fraction * 100.0 + 0.5)));
}

// The notes sync, going with the view, writes edits still waiting.
MeetingDetailView::~MeetingDetailView() { lifetime_.end(); }

bool MeetingDetailView::shows(const Meeting& meeting) const {
    // When either meeting has a file, both files must be equal, so a meeting with a file never
    // matches one without. Only when neither has a file are ids compared.
    if (meeting_.outputPath || meeting.outputPath) return meeting_.outputPath == meeting.outputPath;
    return meeting_.id == meeting.id;
}

void MeetingDetailView::updateMeeting(const Meeting& meeting) {
    meeting_ = meeting;
    // A title that is being edited is not overwritten; the facts are refreshed in either case.
    if (!title_->isEditing()) title_->setTitle(QString::fromStdString(meeting_.title));
    showMeetingFacts();
}

// --- Layout -------------------------------------------------------------------------

QWidget* MeetingDetailView::buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    title_ = new TitleField(header);
    title_->setTitle(QString::fromStdString(meeting_.title));
    // A finished edit goes to commitTitleEdit(), which renames the meeting and resets the field.
    title_->onCommit = [this](const QString& text) { commitTitleEdit(text); };
    layout->addWidget(title_);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(4);
    // Each fact is an icon beside a label whose text can be selected; application and language are
    // hidden in showMeetingFacts() when they are absent.
    auto addFact = [&](QLabel*& icon, QLabel*& label, const QString& name) {
        icon = iconLabel(header);
        label = styledLabel(QString(), TextStyle::callout, header);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAccessibleName(name);
        facts->addWidget(icon);
        facts->addWidget(label);
        facts->addSpacing(12);  // 16 points between the facts
    };
    addFact(dateIcon_, date_, QStringLiteral("Date"));
    addFact(durationIcon_, duration_, QStringLiteral("Duration"));
    addFact(applicationIcon_, application_, QStringLiteral("Meeting application"));
    addFact(languageIcon_, language_, QStringLiteral("Language"));
    facts->addStretch(1);
    layout->addLayout(facts);

    auto* buttons = new QWidget(header);
    auto* flow = new FlowLayout(buttons, 12);
    auto makeButton = [&](const QString& text) {
        auto* button = new QPushButton(text, buttons);
        button->setAccessibleName(text);
        flow->addWidget(button);
        return button;
    };
    resume_ = makeButton(QStringLiteral("Resume Meeting"));
    resume_->setToolTip(QStringLiteral("Continue recording into this meeting"));
    // Created with "Copied!" first only to measure that text.
    copy_ = makeButton(QStringLiteral("Copied!"));
    // As wide as its longer text, so "Copied!" does not move the buttons beside it.
    const int copiedWidth = copy_->sizeHint().width();
    copy_->setText(QStringLiteral("Copy Transcript"));
    copy_->setAccessibleName(copy_->text());
    copy_->setMinimumWidth(std::max(copiedWidth, copy_->sizeHint().width()));
    saveCopy_ = makeButton(QStringLiteral("Save a Copy…"));
    saveCopy_->setToolTip(QStringLiteral("Save a copy of the transcript file"));
    reveal_ = makeButton(QStringLiteral("Show in Files"));
    reveal_->setToolTip(QStringLiteral("Show the transcript file in the file manager"));
    trash_ = makeButton(QStringLiteral("Move to Trash"));
    trash_->setToolTip(QStringLiteral("Move the transcript and its audio to the Trash"));
    layout->addWidget(buttons);

    // The header's actions hand the meeting to AppState or the library; the view changes only
    // through the notifications and reads that follow.
    connect(resume_, &QPushButton::clicked, this, [this] { services_.state.resumeMeeting(meeting_); });
    connect(copy_, &QPushButton::clicked, this, [this] { copyTranscript(); });
    connect(saveCopy_, &QPushButton::clicked, this, [this] { saveCopy(); });
    connect(reveal_, &QPushButton::clicked, this, [this] { services_.library.revealMeeting(meeting_); });
    connect(trash_, &QPushButton::clicked, this, [this] { services_.state.moveMeetingToTrash(meeting_); });
    return header;
}

QWidget* MeetingDetailView::buildNotes(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    notesHeader_ = new SectionHeader(QStringLiteral("note.text"), QStringLiteral("Notes"), TextStyle::title3, section);
    layout->addWidget(notesHeader_);

    notesBody_ = new QWidget(section);
    auto* body = new QVBoxLayout(notesBody_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(6);
    // The notes editor sits in a rounded panel, below the header, inside the part that collapses.
    notesPanel_ = new RoundedPanel(notesBody_, 0.04, 0.12);
    auto* panel = new QVBoxLayout(notesPanel_);
    panel->setContentsMargins(0, 0, 0, 0);
    notesEditor_ = new QTextEdit(notesPanel_);
    notesEditor_->setAcceptRichText(false);
    notesEditor_->setFont(textFont(TextStyle::body, true));
    notesEditor_->setFrameShape(QFrame::NoFrame);
    notesEditor_->viewport()->setAutoFillBackground(false);
    notesEditor_->document()->setDocumentMargin(8);
    notesEditor_->setPlaceholderText(QStringLiteral("Add notes..."));
    notesEditor_->setAccessibleName(QStringLiteral("Notes"));
    notesEditor_->setTabChangesFocus(true);
    // notes_ reads editor text only on textChanged, and applyContent() or load() makes the editor
    // writable.
    notesEditor_->setReadOnly(true);  // until the file's notes are in
    panel->addWidget(notesEditor_);
    body->addWidget(notesPanel_);

    // Shown by refreshNotes() whenever NotesSync reports a conflict between edits here and a
    // change to the file.
    conflictBar_ = new RoundedPanel(notesBody_, 0.14, 0.45, Tint::orange);
    auto* conflict = new QVBoxLayout(conflictBar_);
    conflict->setContentsMargins(10, 8, 10, 8);
    conflictText_ = new QLabel(QStringLiteral("The notes in the file were changed by another program while you were "
                                              "editing them here. Your latest edits are not saved yet."),
                               conflictBar_);
    conflictText_->setWordWrap(true);
    conflictText_->setAccessibleName(conflictText_->text());
    conflict->addWidget(conflictText_);
    auto* choices = new QHBoxLayout;
    auto* keep = new QPushButton(QStringLiteral("Keep My Notes"), conflictBar_);
    keep->setToolTip(QStringLiteral("Save the notes as they are here, replacing the file's"));
    auto* take = new QPushButton(QStringLiteral("Use the File's Notes"), conflictBar_);
    take->setToolTip(QStringLiteral("Show the file's notes here, dropping your unsaved edits"));
    choices->addWidget(keep);
    choices->addWidget(take);
    choices->addStretch(1);
    conflict->addLayout(choices);
    conflictBar_->hide();
    body->addWidget(conflictBar_);
    // Shown while NotesSync reports that the last save failed.
    notesStatus_ = styledLabel(QStringLiteral("The notes could not be saved: the transcript file cannot be read or "
                                              "written. They are kept here; type again to retry."),
                               TextStyle::caption, notesBody_);
    notesStatus_->setAccessibleName(notesStatus_->text());
    notesStatus_->setWordWrap(true);
    notesStatus_->hide();
    body->addWidget(notesStatus_);
    layout->addWidget(notesBody_);

    // Toggling flips the flag first, because refreshNotes() uses it to pick the chevron and to
    // show the line count only while collapsed.
    connect(notesHeader_, &SectionHeader::clicked, this, [this] {
        notesExpanded_ = !notesExpanded_;
        setExpanded(notesBody_, notesExpanded_, animationDuration(this, 200));
        refreshNotes();
    });
    connect(notesEditor_, &QTextEdit::textChanged, this, [this] {
        // setPlainText() also emits textChanged; updatingEditor_ keeps notes that come from the
        // file from being sent back to NotesSync as an edit.
        if (!updatingEditor_) notes_.edited(notesEditor_->toPlainText().toStdString());
    });
    // Each change in the text's height refits the editor between the minimum and maximum height.
    connect(notesEditor_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitNotesEditor(); });
    connect(keep, &QPushButton::clicked, this, [this] { keepMyNotes(); });
    connect(take, &QPushButton::clicked, this, [this] { useFileNotes(); });
    fitNotesEditor();
    refreshNotes();
    return section;
}

QWidget* MeetingDetailView::buildSummary(QWidget* parent) {
    summarySection_ = new QWidget(parent);
    auto* layout = new QVBoxLayout(summarySection_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(divider(summarySection_));
    summaryHeader_ =
        new SectionHeader(QStringLiteral("sparkles"), QStringLiteral("AI Summary"), TextStyle::title3, summarySection_);
    layout->addWidget(summaryHeader_);
    summaryView_ = new MarkdownContentView(summarySection_);
    summaryView_->setAccessibleName(QStringLiteral("AI Summary"));
    // A time link in the summary jumps to the matching transcript segment.
    summaryView_->linkTranscriptTimes([this](double seconds) { showTranscriptTime(seconds); });
    layout->addWidget(summaryView_);
    connect(summaryHeader_, &SectionHeader::clicked, this, [this] {
        summaryExpanded_ = !summaryExpanded_;
        setExpanded(summaryView_, summaryExpanded_, animationDuration(this, 200));
        refreshSummary();
    });
    // Hidden until refreshSummary() finds a summary in the file.
    summarySection_->hide();
    return summarySection_;
}

QWidget* MeetingDetailView::buildTranscript(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    transcriptView_ = new MarkdownContentView(section);
    transcriptView_->setAccessibleName(QStringLiteral("Transcript"));
    // The spinner shows while the file is read; the message replaces the transcript when the read
    // fails.
    spinner_ = new BusyIndicator(20, section);
    transcriptMessage_ = styledLabel(QString(), TextStyle::body, section);
    transcriptMessage_->setWordWrap(true);
    layout->addWidget(transcriptView_);
    layout->addSpacing(0);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(transcriptMessage_);
    transcriptView_->hide();
    spinner_->hide();
    transcriptMessage_->hide();
    return section;
}

void MeetingDetailView::showMeetingFacts() {
    date_->setText(QString::fromStdString(services_.formatters.shortDateTime(meeting_.startTime)));
    // A meeting with no end time shows "--:--" instead of a duration.
    duration_->setText(meeting_.endTime
                           ? QString::fromStdString(formattedDuration(
                                 std::chrono::duration<double>(*meeting_.endTime - meeting_.startTime).count()))
                           : QStringLiteral("--:--"));
    // An absent or empty application name hides both the label and its icon; the language below
    // follows the same rule.
    const bool hasApplication = meeting_.meetingApp.has_value() && !meeting_.meetingApp->empty();
    application_->setText(hasApplication ? QString::fromStdString(*meeting_.meetingApp) : QString());
    application_->setVisible(hasApplication);
    applicationIcon_->setVisible(hasApplication);
    const bool hasLanguage = meeting_.language.has_value() && !meeting_.language->empty();
    QString language = hasLanguage ? QString::fromStdString(languageName(*meeting_.language)) : QString();
    // A translated meeting reads as, for example, "German → English".
    if (hasLanguage && meeting_.translatedToEnglish) language += QStringLiteral(" \u2192 English");
    language_->setText(language);
    language_->setVisible(hasLanguage);
    languageIcon_->setVisible(hasLanguage);
    refreshButtons();
}

void MeetingDetailView::applyColours() {
    const QPalette colours = palette();
    const QColor secondary = secondaryText(colours);
    // Icons are as tall as a line of callout text.
    const int size = QFontMetrics(textFont(TextStyle::callout)).height();
    dateIcon_->setPixmap(symbolIcon(QStringLiteral("calendar"), secondary).pixmap(size, size));
    durationIcon_->setPixmap(symbolIcon(QStringLiteral("clock"), secondary).pixmap(size, size));
    applicationIcon_->setPixmap(symbolIcon(QStringLiteral("app.fill"), secondary).pixmap(size, size));
    languageIcon_->setPixmap(symbolIcon(QStringLiteral("speaker.wave.2.fill"), secondary).pixmap(size, size));
    for (QLabel* label : {date_, duration_, application_, language_, transcriptMessage_})
        setTextColour(label, secondary);
    setTextColour(notesStatus_, tintColour(Tint::red, colours));
    // Called again from changeEvent() on each palette change, so icons and secondary text follow a
    // switch between light and dark.
    resume_->setIcon(symbolIcon(QStringLiteral("play.circle.fill")));
    saveCopy_->setIcon(symbolIcon(QStringLiteral("arrow.down.circle")));
    reveal_->setIcon(symbolIcon(QStringLiteral("folder")));
    // refreshButtons() redraws the Copy icon, whose green tint comes from the palette.
    refreshButtons();
}

void MeetingDetailView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

// --- Loading and watching -----------------------------------------------------------------

void MeetingDetailView::load() {
    // With no file there is nothing to wait for, so the notes editor becomes writable at once.
    if (!meeting_.outputPath) {
        // Nothing to read: no transcript, and notes that stay in the editor.
        notesEditor_->setReadOnly(false);
        refreshButtons();
        return;
    }
    // Every change the watch reports on the file leads to a fresh read.
    fileWatch_ = std::make_unique<MeetingFileWatch>(services_.loop, *meeting_.outputPath, [this] { reloadFromDisk(); });
    // The spinner stays until applyContent() runs.
    spinner_->show();
    refreshButtons();
    reloadFromDisk();
}

void MeetingDetailView::reloadFromDisk() {
    if (!meeting_.outputPath) return;
    // A change the watch still holds is dropped before this read starts.
    fileWatch_->dropPendingChange();
    // The callback is wrapped in lifetime_'s guard, and the destructor ends lifetime_.
    services_.library.readContent(
        *meeting_.outputPath,
        lifetime_.guard([this](std::optional<MeetingFileContent> content) { applyContent(std::move(content)); }));
}

void MeetingDetailView::showSegment(int segment) {
    // Held until the transcript content exists; applyContent() then calls revealPendingSegment().
    pendingSegment_ = segment;
    if (transcriptContent_) revealPendingSegment();
}

void MeetingDetailView::showTranscriptTime(double seconds) {
    const std::vector<SegmentStart> starts = segmentStarts(transcriptShown_);
    if (starts.empty()) return;
    // The summary writes whole seconds: a line at 95.6 s reads "[01:35]".
    const auto after = std::find_if(starts.begin(), starts.end(),
                                    [seconds](const SegmentStart& start) { return std::floor(start.time) > seconds; });
    // Takes the last segment whose whole-second start is not after the time. With starts 0, 40.2,
    // 95.6 and 130, the time 95 finds 130 first, since floor(95.6) = 95 is not greater, and shows
    // segment 2. A time before every start shows segment 0; a time after all of them shows the
    // last segment.
    showSegment(static_cast<int>(after == starts.begin() ? 0 : after - starts.begin() - 1));
}

void MeetingDetailView::revealPendingSegment() {
    if (!pendingSegment_ || !transcriptContent_) return;
    // Clearing the pending segment makes each request reveal at most once.
    const int segment = *std::exchange(pendingSegment_, std::nullopt);
    const std::vector<size_t> lines = segmentHeaderLines(transcriptShown_);
    // An index outside the transcript's segments is dropped.
    if (segment < 0 || static_cast<size_t>(segment) >= lines.size()) return;
    const auto index = static_cast<size_t>(segment);
    const int first = static_cast<int>(lines[index]);
    // A segment runs to the next segment's header, and the last one runs to the end of the text.
    const int end = index + 1 < lines.size() ? static_cast<int>(lines[index + 1]) : std::numeric_limits<int>::max();
    const std::optional<int> top = transcriptView_->highlightLines(first, end);
    if (!top) return;
    // Once the column is laid out with the text in it.
    QTimer::singleShot(0, this, [this, first, end] {
        // Highlights again once the column has been laid out, then scrolls so the segment's top is
        // a quarter down the viewport. For example, a top at 1200 in an 800 px viewport scrolls to
        // 1200 − 200 = 1000.
        const std::optional<int> y = transcriptView_->highlightLines(first, end);
        if (!y || scroll_->widget() == nullptr) return;
        const QPoint at = transcriptView_->mapTo(scroll_->widget(), QPoint(0, *y));
        scroll_->verticalScrollBar()->setValue(at.y() - scroll_->viewport()->height() / 4);
    });
}

void MeetingDetailView::applyContent(std::optional<MeetingFileContent> content) {
    // The editor becomes writable after a failed read too, because the notes then stay in the
    // editor.
    notesEditor_->setReadOnly(false);
    if (!content) {
        readFailed_ = true;
        transcriptContent_.reset();
        transcriptShown_.clear();
        // A failed read clears the transcript and tells NotesSync that there are no notes from the
        // file.
        notes_.fileRead(std::nullopt);
    } else {
        readFailed_ = false;
        transcriptContent_ = std::move(content->body);
        // The transcript is rendered again only when its text changed or the view is hidden, so a
        // file change that left it as it was keeps its scroll position and highlight.
        if (content->transcript != transcriptShown_ || transcriptView_->isHidden()) {
            transcriptShown_ = std::move(content->transcript);
            transcriptView_->showMarkdown(QString::fromStdString(transcriptShown_));
        }
        aiSummary_ = std::move(content->summary);
        notes_.fileRead(content->notes);
    }
    spinner_->setVisible(false);
    // The transcript view must be visible before revealPendingSegment() can lay out and highlight.
    transcriptView_->setVisible(transcriptContent_.has_value());
    revealPendingSegment();
    transcriptMessage_->setVisible(readFailed_);
    if (readFailed_) {
        // This path is reached only through reloadFromDisk(), which returns early without a file,
        // so outputPath is set here.
        transcriptMessage_->setText(
            QStringLiteral("The transcript file cannot be read. It may have been moved, deleted or saved in "
                           "another encoding than UTF-8:\n%1")
                .arg(QString::fromStdString(meeting_.outputPath->string())));
        transcriptMessage_->setAccessibleName(transcriptMessage_->text());
    }
    refreshSummary();
    refreshButtons();
}

// --- Notes --------------------------------------------------------------------------------

NotesSync::Save MeetingDetailView::notesSaver() {
    // A meeting without a file yields an empty Save.
    if (!meeting_.outputPath) return {};
    return [this](std::string expected, std::string notes, NotesSync::SaveDone done) {
        // The library writes the notes only if the file still holds the expected notes, and
        // reports back through done.
        services_.library.updateNotesIfUnchanged(meeting_, std::move(expected), std::move(notes), std::move(done));
    };
}

void MeetingDetailView::showNotesInEditor(const std::string& notes) {
    // Set around setPlainText() so that the textChanged handler ignores this change.
    updatingEditor_ = true;
    notesEditor_->setPlainText(QString::fromStdString(notes));
    updatingEditor_ = false;
    refreshNotes();
}

void MeetingDetailView::keepMyNotes() { notes_.keepMine(); }

void MeetingDetailView::useFileNotes() { notes_.useFile(); }

void MeetingDetailView::refreshNotes() {
    notesHeader_->setChevron(notesExpanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    // The pieces between line feeds.
    const std::string& notes = notes_.notes();
    // Counts the pieces between line feeds: "a\nb" gives 2, and "a\n" also gives 2. The count
    // shows only while the notes are collapsed and not empty.
    const auto lines = std::count(notes.begin(), notes.end(), '\n') + 1;
    notesHeader_->setLineCount(!notesExpanded_ && !notes.empty() ? std::optional<qsizetype>(lines) : std::nullopt);
    conflictBar_->setVisible(notes_.conflict().has_value());
    notesStatus_->setVisible(notes_.saveFailed());
}

void MeetingDetailView::fitNotesEditor() {
    // The document's height, rounded up, plus 2 px, held between 80 and 200. For example, a height
    // of 57.3 gives 58 + 2 = 60, raised to 80; a height of 240 is held at 200, and the editor
    // scrolls.
    const int content = static_cast<int>(std::ceil(notesEditor_->document()->size().height()));
    notesEditor_->setFixedHeight(std::clamp(content + 2, kNotesMinimumHeight, kNotesMaximumHeight));
}

// --- Summary and actions ------------------------------------------------------------------

void MeetingDetailView::refreshSummary() {
    // The section shows only when the file holds a summary; refreshSummarizing() then switches the
    // button between "Summarize" and "Summarize again".
    summarySection_->setVisible(!aiSummary_.empty());
    refreshSummarizing();
    if (aiSummary_.empty()) return;
    summaryView_->showMarkdown(QString::fromStdString(aiSummary_));
    summaryHeader_->setChevron(summaryExpanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
}

void MeetingDetailView::refreshButtons() {
    // Does nothing while the header buttons are missing.
    if (resume_ == nullptr) return;
    const AppState& state = services_.state;
    // Resume needs a loaded model and no recording in progress.
    resume_->setEnabled(services_.models.isModelLoaded() && state.recordingState() == RecordingState::idle);
    copy_->setEnabled(transcriptContent_.has_value());
    // copiedFeedback_ swaps the text and icon to a green checkmark until the timer clears it.
    copy_->setText(copiedFeedback_ ? QStringLiteral("Copied!") : QStringLiteral("Copy Transcript"));
    copy_->setAccessibleName(copy_->text());  // a screen reader says what the button says
    copy_->setIcon(symbolIcon(copiedFeedback_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                              copiedFeedback_ ? tintColour(Tint::green, palette()) : QColor()));
    saveCopy_->setEnabled(meeting_.outputPath.has_value());
    reveal_->setEnabled(meeting_.outputPath.has_value());
}

void MeetingDetailView::commitTitleEdit(const QString& text) {
    // Surrounding white space is dropped, and an empty or unchanged title renames nothing.
    const std::string title = text.trimmed().toStdString();
    if (!title.empty() && title != meeting_.title) {
        services_.library.renameCompletedMeeting(meeting_, title);
        meeting_.title = title;
    }
    // Always resets the field, so an empty entry shows the current title again.
    title_->setTitle(QString::fromStdString(meeting_.title));
}

void MeetingDetailView::copyTranscript() {
    if (!transcriptContent_) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the file's body as read, which is not the same field as the rendered transcript text.
    clipboard->setText(QString::fromStdString(*transcriptContent_));
    copiedFeedback_ = true;
    refreshButtons();
    MainLoop& loop = services_.loop;
    // Each copy replaces copiedTimer_. When kCopiedFeedback has passed, the guarded callback
    // clears the feedback and redraws the buttons, unless the view is gone.
    copiedTimer_ = ScopedTimer(loop, loop.postDelayed(kCopiedFeedback, lifetime_.guard([this] {
        copiedTimer_.reset();
        copiedFeedback_ = false;
        refreshButtons();
    })));
}

void MeetingDetailView::saveCopy() {
    if (!meeting_.outputPath) return;
    // The suggested folder is Documents, or the home folder when Documents has no location, with
    // the transcript's own file name.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const std::filesystem::path suggested =
        std::filesystem::path(folder.toStdString()) / meeting_.outputPath->filename();
    const auto destination = services_.chooseCopyDestination(this, suggested);
    // A cancelled choice, or the transcript file itself, ends here without a copy.
    if (!destination || *destination == *meeting_.outputPath) return;
    services_.library.saveCopy(
        *meeting_.outputPath, *destination, lifetime_.guard([this](const std::optional<std::string>& error) {
            // A failed copy reports its error through AppState, and only while the view still
            // exists.
            if (error) services_.state.setErrorMessage("Could not save a copy of the transcript: " + *error);
        }));
}

}  // namespace quillmere
