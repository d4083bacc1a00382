/*
 * Builds the live recording panel as a two-page stack (a placeholder and the content column) with
 * an overlay on top of both. refresh reads AppState and LiveTranscript to decide which page shows,
 * which rows are visible and whether the overlay covers the panel; the two subscriptions call it
 * only for the properties it reads. The notes' height is driven from two places: dragNotes sets
 * notesHeight_ from the drag handle, while setNotesExpanded switches between that height and the
 * collapsed one, possibly through animateNotesHeight. Every height change ends in
 * applyNotesHeight, which limits the NotesArea.
 */
#include "ui/live/LiveRecordingView.h"

#include "ui/live/DragHandle.h"
#include "ui/live/LevelMeters.h"
#include "ui/live/PostRecordingBar.h"
#include "ui/live/ProcessingOverlay.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "transcription/LiveTranscript.h"
#include "ui/meeting/NotesView.h"
#include "ui/meeting/TitleField.h"
#include "ui/meeting/TranscriptView.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/widgets/ViewStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace {

// The notes' part of the panel: as high as asked while there is room, less
// when the window is too small for it (never forcing the window to grow).
class NotesArea final : public QWidget {
public:
    explicit NotesArea(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Without a constraint, the layout does not push the notes view's own minimum onto the
        // area; the area's minimum and maximum alone decide its height.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    }
    // The maximum is the target, and the minimum is the smaller of the two values. For example,
    // setTarget(200, 50) allows 50 to 200 and hints 200, so a short window can squeeze the notes.
    void setTarget(int height, int minimum) {
        target_ = height;
        setMinimumHeight(std::min(height, minimum));
        setMaximumHeight(height);
        updateGeometry();
    }
    QSize sizeHint() const override { return {100, target_}; }
    // Reporting the set minimum lets the parent layout shrink the area that far and no further.
    QSize minimumSizeHint() const override { return {0, minimumHeight()}; }

private:
    int target_ = LiveRecordingView::kDefaultNotesHeight;
};

}  // namespace

// --- The panel -------------------------------------------------------------------------

LiveRecordingView::LiveRecordingView(AppState& state, LiveTranscript& transcript, MeetingLibrary& library,
                                     RecordingCoordinator* coordinator,
                                     std::function<void(const Meeting&)> openTranscript, QWidget* parent)
    : QWidget(parent), state_(state), liveTranscript_(transcript) {
    setObjectName(QStringLiteral("liveRecording"));
    setAccessibleName(QStringLiteral("Live recording"));
    // The placeholder is added first and the content second; refresh switches between them by
    // widget.
    pages_ = new QStackedLayout(this);

    placeholder_ = new QWidget(this);
    auto* empty = new QVBoxLayout(placeholder_);
    empty->setSpacing(16);
    empty->addStretch(1);
    placeholderIcon_ = new QLabel(placeholder_);
    placeholderIcon_->setAlignment(Qt::AlignCenter);
    placeholderTitle_ = styledLabel(QStringLiteral("No active recording"), TextStyle::headline, placeholder_);
    placeholderTitle_->setAlignment(Qt::AlignCenter);
    placeholderHint_ = styledLabel(QStringLiteral("Start a recording from the tray menu or press Super+Shift+R"),
                                   TextStyle::subheadline, placeholder_);
    placeholderHint_->setAlignment(Qt::AlignCenter);
    placeholderHint_->setWordWrap(true);
    empty->addWidget(placeholderIcon_);
    empty->addWidget(placeholderTitle_);
    empty->addWidget(placeholderHint_);
    empty->addStretch(1);
    pages_->addWidget(placeholder_);

    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    titleArea_ = new QWidget(content_);
    auto* titleLayout = new QVBoxLayout(titleArea_);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    title_ = new TitleField(titleArea_);
    title_->setContentsMargins(16, 12, 16, 10);
    title_->onCommit = [this](const QString& text) {
        // An unchanged title is passed on as well; an empty one is dropped.
        if (!text.isEmpty()) state_.renameMeeting(text.toStdString());
    };
    titleLayout->addWidget(title_);
    titleLayout->addWidget(divider(titleArea_));
    stack->addWidget(titleArea_);
    // What the recording hears: both sides' levels, and until the first words
    // arrive a word that it is listening (transcription runs some seconds behind).
    hearing_ = new QWidget(content_);
    auto* hearingLayout = new QHBoxLayout(hearing_);
    hearingLayout->setContentsMargins(spacing::l, spacing::s, spacing::l, spacing::s);
    hearingLayout->setSpacing(spacing::s);
    listening_ = new QWidget(hearing_);
    auto* listeningLayout = new QHBoxLayout(listening_);
    listeningLayout->setContentsMargins(0, 0, 0, 0);
    listeningLayout->setSpacing(spacing::s);
    listeningSpinner_ = new BusyIndicator(14, listening_);
    listeningLayout->addWidget(listeningSpinner_);
    listeningLabel_ = styledLabel(QStringLiteral("Listening…"), TextStyle::headline, listening_);
    listeningLayout->addWidget(listeningLabel_);
    listeningHint_ = styledLabel(QString(), TextStyle::subheadline, listening_);
    setTextRole(listeningHint_, TextRole::secondary);
    listeningHint_->setWordWrap(true);
    // The hint takes the spare width and wraps, so the meters on the right keep their size.
    listeningLayout->addWidget(listeningHint_, 1);
    hearingLayout->addWidget(listening_, 1);
    hearingLayout->addStretch();
    meters_ = new LevelMeters(state_, hearing_);
    hearingLayout->addWidget(meters_, 0, Qt::AlignRight | Qt::AlignVCenter);
    stack->addWidget(hearing_);
    transcript_ = new TranscriptView(state_, liveTranscript_, content_);
    // The transcript's stretch of 1 takes all spare height; the notes area gets only its hint.
    stack->addWidget(transcript_, 1);
    handle_ = new DragHandle(content_);
    handle_->onDragChanged = [this](double translation) { dragNotes(translation); };
    handle_->onDragEnded = [this] { endDrag(); };
    stack->addWidget(handle_);
    notesArea_ = new NotesArea(content_);
    notes_ = new NotesView(state_, notesArea_);
    notesArea_->layout()->addWidget(notes_);
    // A toggle from the notes header uses the default and animates.
    notes_->onExpandedChanged = [this](bool expanded) { setNotesExpanded(expanded); };
    stack->addWidget(notesArea_);
    postArea_ = new QWidget(content_);
    auto* postLayout = new QVBoxLayout(postArea_);
    postLayout->setContentsMargins(0, 0, 0, 0);
    postLayout->setSpacing(0);
    postLayout->addWidget(divider(postArea_));
    postBar_ = new PostRecordingBar(state_, library, coordinator, std::move(openTranscript), postArea_);
    postLayout->addWidget(postBar_);
    stack->addWidget(postArea_);
    pages_->addWidget(content_);

    // The overlay is a direct child outside the stacked layout, so it can cover either page. Its
    // geometry is managed by hand in refresh and resizeEvent.
    overlay_ = new ProcessingOverlay(state_, liveTranscript_, this);
    overlay_->hide();

    subscription_ = state_.observe([this](const AppState::Property& property) {
        using P = AppState::Property;
        switch (property) {
        case P::recordingState:
        case P::currentMeeting:
        case P::meetingNotes: refresh(); break;
        default: break;
        }
    });
    transcriptSubscription_ = liveTranscript_.observe([this](const LiveTranscript::Property& property) {
        using P = LiveTranscript::Property;
        switch (property) {
        case P::processingProgress: refresh(); break;
        case P::segments:
            // Only the placeholder and "Listening…" depend on it.
            if (isShowingPlaceholder() == liveTranscript_.segments().empty() &&
                listening_->isVisibleTo(this) == liveTranscript_.segments().empty()) {
                break;
            }
            refresh();
            break;
        default: break;
        }
    });
    // The default height is applied before the first refresh; since the notes start expanded,
    // refresh does not replace it.
    applyNotesHeight(notesHeight_);
    applyColours();
    refresh();
}

void LiveRecordingView::applyColours() {
    // The pixmap and text colours are fixed when set, so they are rebuilt from the palette after
    // each change.
    placeholderIcon_->setPixmap(symbolIcon(QStringLiteral("note.text"), secondaryText(palette())).pixmap(48, 48));
    setTextColour(placeholderTitle_, secondaryText(palette()));
    setTextColour(placeholderHint_, tertiaryText(palette()));
    overlay_->refresh();
}

void LiveRecordingView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive before the constructor has created overlay_, which applyColours
    // uses.
    if (event->type() == QEvent::PaletteChange && overlay_ != nullptr) applyColours();
}

bool LiveRecordingView::isShowingPlaceholder() const { return pages_->currentWidget() == placeholder_; }

// isVisibleTo(this) gives the right answer even while the panel itself is hidden.
bool LiveRecordingView::isShowingListening() const {
    return !isShowingPlaceholder() && listening_->isVisibleTo(this) &&
           state_.recordingState() != RecordingState::paused;
}

bool LiveRecordingView::isShowingPaused() const {
    return !isShowingPlaceholder() && listening_->isVisibleTo(this) &&
           state_.recordingState() == RecordingState::paused;
}

void LiveRecordingView::refresh() {
    const RecordingState state = state_.recordingState();
    // Idle with segments left keeps the content page, showing the last transcript; only idle with
    // no words falls back to the placeholder.
    const bool nothing = state == RecordingState::idle && liveTranscript_.segments().empty();
    pages_->setCurrentWidget(nothing ? placeholder_ : content_);
    const auto& meeting = state_.currentMeeting();
    titleArea_->setVisible(meeting.has_value());
    // The title is not overwritten while the user is typing in it.
    if (meeting && !title_->isEditing()) title_->setTitle(QString::fromStdString(meeting->title));
    // The follow-up bar appears only once the recording has stopped and the meeting has a saved
    // output path.
    postArea_->setVisible(state == RecordingState::idle && meeting && meeting->outputPath);
    const bool underWay = state == RecordingState::recording || state == RecordingState::paused;
    hearing_->setVisible(underWay);
    // Until the first words: that it listens. While paused: that it does not.
    const bool paused = state == RecordingState::paused;
    listening_->setVisible(paused || (state == RecordingState::recording && liveTranscript_.segments().empty()));
    listeningSpinner_->setVisible(!paused);
    listeningLabel_->setText(paused ? QStringLiteral("Paused") : QStringLiteral("Listening…"));
    listeningHint_->setText(paused
                                ? QStringLiteral("Nothing is recorded until you resume.")
                                : QStringLiteral("The first words appear here a few seconds after they are spoken."));
    postBar_->refresh();
    // With nothing to show, the overlay stays hidden whatever the finishing state says.
    const bool finishing = !nothing && isFinishingMeeting(state);
    overlay_->refresh();
    overlay_->setVisible(finishing);
    if (finishing) {
        // Its geometry is set here because the overlay has no layout; raise keeps it above the
        // page.
        overlay_->setGeometry(rect());
        overlay_->raise();
    }
    // The collapsed height can change with the notes' content, so it is re-applied on each
    // refresh.
    if (!notesExpanded_) applyNotesHeight(notes_->collapsedHeight());
}

void LiveRecordingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
}

void LiveRecordingView::dragNotes(double translation) {
    // The first move of a drag records the starting height; endDrag clears it, so the next drag
    // starts from the height at that moment.
    if (!dragStartHeight_) dragStartHeight_ = notesHeight_;
    // For example, starting at 120 and dragging up 30 points gives a translation of -30 and a
    // proposal of 150.
    const double proposed = *dragStartHeight_ - translation;  // dragging up makes it larger
    // Starting at 120 and dragging down 90 proposes 30, below 40, so the notes collapse.
    // notesHeight_ is kept, so expanding again restores it.
    if (proposed < kCollapseBelow) {
        if (notesExpanded_) setNotesExpanded(false, /*animated=*/true);
        return;
    }
    // Proposals are clamped, so 500 becomes 400 and 60 becomes 80.
    notesHeight_ = std::clamp(static_cast<int>(std::lround(proposed)), kMinimumNotesHeight, kMaximumNotesHeight);
    // Dragging back above the threshold re-expands at once, without animating.
    if (!notesExpanded_) {
        notesExpanded_ = true;
        notes_->setExpanded(true);
    }
    // A running animation would overwrite the dragged height on its next frame.
    if (notesAnimation_ != nullptr) notesAnimation_->stop();
    applyNotesHeight(notesHeight_);
}

void LiveRecordingView::setNotesExpanded(bool expanded, bool animated) {
    const bool wasExpanded = notesExpanded_;
    notesExpanded_ = expanded;
    notes_->setExpanded(expanded);
    const int target = expanded ? notesHeight_ : notes_->collapsedHeight();
    // Without animation, or when nothing changes, the height jumps straight to the target.
    if (!animated || wasExpanded == expanded) {
        applyNotesHeight(target);
        return;
    }
    // Collapsing by dragging eases out; the header's toggles ease in and out.
    animateNotesHeight(target, dragStartHeight_.has_value());
}

void LiveRecordingView::applyNotesHeight(int height) {
    // The area's minimum becomes the smaller of the height and the collapsed height. For a target
    // of 200 and a collapsed height of 40, the area may shrink to 40 but no further.
    static_cast<NotesArea*>(notesArea_)->setTarget(height, std::min(height, notes_->collapsedHeight()));
}

void LiveRecordingView::animateNotesHeight(int to, bool easeOut) {
    const int duration = animationDuration(this, 200);
    // The animation is created once and reused, so its single valueChanged connection applies
    // every frame.
    if (notesAnimation_ == nullptr) {
        notesAnimation_ = new QVariantAnimation(this);
        connect(notesAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { applyNotesHeight(value.toInt()); });
    }
    notesAnimation_->stop();
    // A duration of 0 skips the animation and jumps to the end value.
    if (duration == 0) {
        applyNotesHeight(to);
        return;
    }
    notesAnimation_->setEasingCurve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InOutQuad);
    notesAnimation_->setDuration(duration);
    // Before the first layout the area's height is 0, so the size hint serves as the starting
    // point.
    notesAnimation_->setStartValue(notesArea_->height() > 0 ? notesArea_->height() : notesArea_->sizeHint().height());
    notesAnimation_->setEndValue(to);
    notesAnimation_->start();
}

}  // namespace quillmere
