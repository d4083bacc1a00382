#include "ui/live/LiveRecordingView.h"

#include "app/AppState.h"
#include "app/RecordingCoordinator.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/meeting/NotesView.h"
#include "ui/widgets/SymbolIcons.h"
#include "ui/meeting/TitleField.h"
#include "ui/meeting/TranscriptView.h"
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
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    }
    void setTarget(int height, int minimum) {
        target_ = height;
        setMinimumHeight(std::min(height, minimum));
        setMaximumHeight(height);
        updateGeometry();
    }
    QSize sizeHint() const override { return {100, target_}; }
    QSize minimumSizeHint() const override { return {0, minimumHeight()}; }

private:
    int target_ = LiveRecordingView::kDefaultNotesHeight;
};

QPushButton* actionButton(const QString& icon, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(icon), text, parent);
    button->setAccessibleName(text);
    return button;
}

}  // namespace

// --- Drag handle -----------------------------------------------------------------------

DragHandle::DragHandle(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The vertical-resize pointer while over the handle; Qt sets it on entering
    // and restores the previous one on leaving, and when the panel goes away.
    setCursor(Qt::SizeVerCursor);
    setAccessibleName(QStringLiteral("Resize notes"));
    setToolTip(QStringLiteral("Drag to resize the notes"));
}

void DragHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF grip((width() - 36) / 2.0, (height() - 3) / 2.0, 36, 3);
    QPainterPath path;
    path.addRoundedRect(grip, 1.5, 1.5);
    painter.fillPath(path, primaryAt(palette(), 0.15));
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAt_ = event->globalPosition().y();
    dragging_ = false;
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const double translation = event->globalPosition().y() - *pressedAt_;
    // A drag begins once the pointer moved at least a point.
    if (!dragging_ && std::abs(translation) < 1.0) return;
    dragging_ = true;
    if (onDragChanged) onDragChanged(translation);
}

void DragHandle::mouseReleaseEvent(QMouseEvent*) {
    if (dragging_ && onDragEnded) onDragEnded();
    pressedAt_.reset();
    dragging_ = false;
}

// --- Post-recording bar ----------------------------------------------------------------

PostRecordingBar::PostRecordingBar(AppState& state, std::function<void(const Meeting&)> openTranscript, QWidget* parent)
    : QWidget(parent), state_(state), openTranscript_(std::move(openTranscript)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    start_ = actionButton(QStringLiteral("record.circle"), QStringLiteral("Start Recording"), this);
    open_ = actionButton(QStringLiteral("doc.text"), QStringLiteral("Open Transcript"), this);
    reveal_ = actionButton(QStringLiteral("folder"), QStringLiteral("Show in Files"), this);
    layout->addWidget(start_);
    layout->addStretch(1);
    layout->addWidget(open_);
    layout->addWidget(reveal_);
    // A new recording at once: the toolbar's start without the model check of the shortcut.
    connect(start_, &QPushButton::clicked, this, [this] {
        if (auto* coordinator = state_.recordingCoordinator()) coordinator->startRecording("", std::nullopt);
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        if (state_.currentMeeting() && state_.currentMeeting()->outputPath && openTranscript_) {
            openTranscript_(*state_.currentMeeting());
        }
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (state_.currentMeeting()) state_.revealMeeting(*state_.currentMeeting());
    });
    refresh();
}

void PostRecordingBar::refresh() {
    start_->setVisible(state_.recordingState() == RecordingState::idle);
    const bool saved = state_.currentMeeting() && state_.currentMeeting()->outputPath;
    open_->setVisible(saved);
    reveal_->setVisible(saved);
}

// --- Overlay ---------------------------------------------------------------------------

ProcessingOverlay::ProcessingOverlay(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAccessibleName(QStringLiteral("Finishing the meeting"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(200);
    progress_->setAccessibleName(QStringLiteral("Progress"));
    spinner_ = new BusyIndicator(32, this);
    status_ = new QLabel(this);
    status_->setFont(textFont(TextStyle::headline));
    status_->setAlignment(Qt::AlignCenter);
    hint_ = new QLabel(QStringLiteral("This may take a moment"), this);
    hint_->setFont(textFont(TextStyle::caption));
    hint_->setAlignment(Qt::AlignCenter);
    layout->addWidget(progress_, 0, Qt::AlignHCenter);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    layout->addWidget(status_);
    layout->addWidget(hint_);
    layout->addStretch(1);
    refresh();
}

OverlayContent overlayContent(RecordingState state, double processingProgress) {
    OverlayContent content;
    if (state == RecordingState::processing && processingProgress > 0) {
        content.showsBar = true;
        content.progress = std::clamp(processingProgress, 0.0, 1.0);
        // The whole percentage, fraction dropped.
        content.status = QStringLiteral("Finalizing transcript... %1%")
                             .arg(static_cast<int>(std::floor(content.progress * 100 + 1e-9)));
    } else {
        content.status = state == RecordingState::exporting ? QStringLiteral("Exporting meeting...")
                                                            : QStringLiteral("Finalizing transcript...");
    }
    return content;
}

void ProcessingOverlay::refresh() { present(overlayContent(state_.recordingState(), state_.processingProgress())); }

void ProcessingOverlay::present(const OverlayContent& content) {
    progress_->setVisible(content.showsBar);
    spinner_->setVisible(!content.showsBar);
    progress_->setValue(static_cast<int>(std::lround(content.progress * 1000)));
    status_->setText(content.status);
    status_->setAccessibleName(content.status);
    setTextColour(status_, secondaryText(palette()));
}

void ProcessingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor veil = palette().color(QPalette::Window);
    veil.setAlphaF(0.88f);
    painter.fillRect(rect(), veil);
}

// --- The panel -------------------------------------------------------------------------

LiveRecordingView::LiveRecordingView(AppState& state, std::function<void(const Meeting&)> openTranscript,
                                     QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("liveRecording"));
    setAccessibleName(QStringLiteral("Live recording"));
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
    transcript_ = new TranscriptView(state_, content_);
    stack->addWidget(transcript_, 1);
    handle_ = new DragHandle(content_);
    handle_->onDragChanged = [this](double translation) { dragNotes(translation); };
    handle_->onDragEnded = [this] { endDrag(); };
    stack->addWidget(handle_);
    notesArea_ = new NotesArea(content_);
    notes_ = new NotesView(state_, notesArea_);
    notesArea_->layout()->addWidget(notes_);
    notes_->onExpandedChanged = [this](bool expanded) { setNotesExpanded(expanded); };
    stack->addWidget(notesArea_);
    postArea_ = new QWidget(content_);
    auto* postLayout = new QVBoxLayout(postArea_);
    postLayout->setContentsMargins(0, 0, 0, 0);
    postLayout->setSpacing(0);
    postLayout->addWidget(divider(postArea_));
    postBar_ = new PostRecordingBar(state_, std::move(openTranscript), postArea_);
    postLayout->addWidget(postBar_);
    stack->addWidget(postArea_);
    pages_->addWidget(content_);

    overlay_ = new ProcessingOverlay(state_, this);
    overlay_->hide();

    subscription_ = state_.observe([this](const AppState::Property& property) {
        using P = AppState::Property;
        switch (property) {
        case P::recordingState:
        case P::currentMeeting:
        case P::processingProgress:
        case P::meetingNotes: refresh(); break;
        case P::liveSegments:
            // Only the placeholder depends on it.
            if (isShowingPlaceholder() == state_.liveSegments().empty()) break;
            refresh();
            break;
        default: break;
        }
    });
    applyNotesHeight(notesHeight_);
    applyColours();
    refresh();
}

void LiveRecordingView::applyColours() {
    placeholderIcon_->setPixmap(symbolIcon(QStringLiteral("note.text"), secondaryText(palette())).pixmap(48, 48));
    setTextColour(placeholderTitle_, secondaryText(palette()));
    setTextColour(placeholderHint_, tertiaryText(palette()));
    overlay_->refresh();
}

void LiveRecordingView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && overlay_ != nullptr) applyColours();
}

bool LiveRecordingView::isShowingPlaceholder() const { return pages_->currentWidget() == placeholder_; }

void LiveRecordingView::refresh() {
    const RecordingState state = state_.recordingState();
    const bool nothing = state == RecordingState::idle && state_.liveSegments().empty();
    pages_->setCurrentWidget(nothing ? placeholder_ : content_);
    const auto& meeting = state_.currentMeeting();
    titleArea_->setVisible(meeting.has_value());
    if (meeting && !title_->isEditing()) title_->setTitle(QString::fromStdString(meeting->title));
    postArea_->setVisible(state == RecordingState::idle && meeting && meeting->outputPath);
    postBar_->refresh();
    const bool finishing = !nothing && isFinishingMeeting(state);
    overlay_->refresh();
    overlay_->setVisible(finishing);
    if (finishing) {
        overlay_->setGeometry(rect());
        overlay_->raise();
    }
    if (!notesExpanded_) applyNotesHeight(notes_->collapsedHeight());
}

void LiveRecordingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
}

void LiveRecordingView::dragNotes(double translation) {
    if (!dragStartHeight_) dragStartHeight_ = notesHeight_;
    const double proposed = *dragStartHeight_ - translation;  // dragging up makes it larger
    if (proposed < kCollapseBelow) {
        if (notesExpanded_) setNotesExpanded(false, /*animated=*/true);
        return;
    }
    notesHeight_ = std::clamp(static_cast<int>(std::lround(proposed)), kMinimumNotesHeight, kMaximumNotesHeight);
    if (!notesExpanded_) {
        notesExpanded_ = true;
        notes_->setExpanded(true);
    }
    if (notesAnimation_ != nullptr) notesAnimation_->stop();
    applyNotesHeight(notesHeight_);
}

void LiveRecordingView::setNotesExpanded(bool expanded, bool animated) {
    const bool wasExpanded = notesExpanded_;
    notesExpanded_ = expanded;
    notes_->setExpanded(expanded);
    const int target = expanded ? notesHeight_ : notes_->collapsedHeight();
    if (!animated || wasExpanded == expanded) {
        applyNotesHeight(target);
        return;
    }
    // Collapsing by dragging eases out; the header's toggles ease in and out.
    animateNotesHeight(target, dragStartHeight_.has_value());
}

void LiveRecordingView::applyNotesHeight(int height) {
    static_cast<NotesArea*>(notesArea_)->setTarget(height, std::min(height, notes_->collapsedHeight()));
}

void LiveRecordingView::animateNotesHeight(int to, bool easeOut) {
    const int duration = animationDuration(this, 200);
    if (notesAnimation_ == nullptr) {
        notesAnimation_ = new QVariantAnimation(this);
        connect(notesAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { applyNotesHeight(value.toInt()); });
    }
    notesAnimation_->stop();
    if (duration == 0) {
        applyNotesHeight(to);
        return;
    }
    notesAnimation_->setEasingCurve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InOutQuad);
    notesAnimation_->setDuration(duration);
    notesAnimation_->setStartValue(notesArea_->height() > 0 ? notesArea_->height() : notesArea_->sizeHint().height());
    notesAnimation_->setEndValue(to);
    notesAnimation_->start();
}

}  // namespace quillmere
