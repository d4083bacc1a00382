#pragma once

// The detail area while the sidebar selects the running recording: its
// title, the live transcript, a handle to resize the notes, the live notes
// and, once the meeting is saved, a bar of follow-up actions. While the
// recording is finalised or exported a translucent overlay with its progress
// covers it all. With no recording and nothing transcribed: a placeholder.
// The recording controls live in the window's toolbar, not here.

#include "model/RecordingState.h"
#include "platform/Subscription.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVariantAnimation;

namespace quillmere {

class AppState;
class BusyIndicator;
class NotesView;
class TitleField;
class TranscriptView;
struct Meeting;

// The strip between transcript and notes: a centred grip; dragging it reports
// how far the pointer moved (down is positive) from where the drag began.
class DragHandle final : public QWidget {
public:
    static constexpr int kHeight = 8;
    explicit DragHandle(QWidget* parent = nullptr);
    std::function<void(double translation)> onDragChanged;
    std::function<void()> onDragEnded;
    QSize sizeHint() const override { return {36, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<double> pressedAt_;
    bool dragging_ = false;
};

// "Start Recording" while idle; "Open Transcript" and "Show in Files" for the
// saved meeting.
class PostRecordingBar final : public QWidget {
public:
    PostRecordingBar(AppState& state, std::function<void(const Meeting&)> openTranscript, QWidget* parent = nullptr);
    void refresh();
    QPushButton* startButton() const { return start_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* revealButton() const { return reveal_; }

private:
    AppState& state_;
    std::function<void(const Meeting&)> openTranscript_;
    QPushButton* start_;
    QPushButton* open_;
    QPushButton* reveal_;
};

// What the overlay says: a bar while the finalising reports progress, else a
// spinner; then what is happening.
struct OverlayContent {
    bool showsBar = false;
    double progress = 0.0;
    QString status;
};
OverlayContent overlayContent(RecordingState state, double processingProgress);

// What covers the panel while the meeting is finalised or exported.
class ProcessingOverlay final : public QWidget {
public:
    explicit ProcessingOverlay(AppState& state, QWidget* parent = nullptr);
    void refresh();
    void present(const OverlayContent& content);
    QProgressBar* progressBar() const { return progress_; }
    BusyIndicator* spinner() const { return spinner_; }
    QLabel* statusLabel() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& state_;
    QProgressBar* progress_;
    BusyIndicator* spinner_;
    QLabel* status_;
    QLabel* hint_;
};

class LiveRecordingView final : public QWidget {
public:
    static constexpr int kDefaultNotesHeight = 120;
    static constexpr int kMinimumNotesHeight = 80;
    static constexpr int kMaximumNotesHeight = 400;
    // Dragged lower than this, the notes collapse.
    static constexpr int kCollapseBelow = 40;

    // `openTranscript` opens the saved file with the desktop's default application.
    LiveRecordingView(AppState& state, std::function<void(const Meeting&)> openTranscript, QWidget* parent = nullptr);

    int notesHeight() const { return notesHeight_; }
    bool notesExpanded() const { return notesExpanded_; }
    // The drag handle's behaviour, `translation` points down from the start.
    void dragNotes(double translation);
    void endDrag() { dragStartHeight_.reset(); }
    void setNotesExpanded(bool expanded, bool animated = true);

    bool isShowingPlaceholder() const;
    QWidget* placeholder() const { return placeholder_; }
    TitleField* titleField() const { return title_; }
    TranscriptView* transcript() const { return transcript_; }
    DragHandle* dragHandle() const { return handle_; }
    NotesView* notes() const { return notes_; }
    QWidget* notesArea() const { return notesArea_; }
    ProcessingOverlay* overlay() const { return overlay_; }
    PostRecordingBar* postRecordingBar() const { return postBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyColours();
    void applyNotesHeight(int height);
    void animateNotesHeight(int to, bool easeOut);

    AppState& state_;
    int notesHeight_ = kDefaultNotesHeight;
    bool notesExpanded_ = true;
    std::optional<int> dragStartHeight_;
    QStackedLayout* pages_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* placeholderIcon_ = nullptr;
    QLabel* placeholderTitle_ = nullptr;
    QLabel* placeholderHint_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* titleArea_ = nullptr;
    TitleField* title_ = nullptr;
    TranscriptView* transcript_ = nullptr;
    DragHandle* handle_ = nullptr;
    QWidget* notesArea_ = nullptr;
    NotesView* notes_ = nullptr;
    QWidget* postArea_ = nullptr;
    PostRecordingBar* postBar_ = nullptr;
    ProcessingOverlay* overlay_ = nullptr;
    QVariantAnimation* notesAnimation_ = nullptr;
    Subscription subscription_;
};

}  // namespace quillmere
