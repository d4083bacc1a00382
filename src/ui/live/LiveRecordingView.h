#pragma once

// The detail area while the sidebar selects the running recording: its
// title, what it hears (both sides' levels; "Listening…" until the first
// words), the live transcript, a handle to resize the notes, the live notes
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
class LiveTranscript;
class MeetingLibrary;
class RecordingCoordinator;
class BusyIndicator;
class DragHandle;
class LevelMeters;
class NotesView;
class PostRecordingBar;
class ProcessingOverlay;
class TitleField;
class TranscriptView;
struct Meeting;

class LiveRecordingView final : public QWidget {
public:
    static constexpr int kDefaultNotesHeight = 120;
    static constexpr int kMinimumNotesHeight = 80;
    static constexpr int kMaximumNotesHeight = 400;
    // Dragged lower than this, the notes collapse.
    static constexpr int kCollapseBelow = 40;

    // `openTranscript` opens the saved file with the desktop's default application.
    // Without a coordinator (start-up not done) "Start Recording" does nothing.
    LiveRecordingView(AppState& state, LiveTranscript& transcript, MeetingLibrary& library,
                      RecordingCoordinator* coordinator, std::function<void(const Meeting&)> openTranscript,
                      QWidget* parent = nullptr);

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
    LevelMeters* meters() const { return meters_; }
    // "Listening…": shown while recording until the first words arrive.
    bool isShowingListening() const;
    // "Paused": shown while paused, above the words so far.
    bool isShowingPaused() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyColours();
    void applyNotesHeight(int height);
    void animateNotesHeight(int to, bool easeOut);

    AppState& state_;
    LiveTranscript& liveTranscript_;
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
    QWidget* hearing_ = nullptr;
    QWidget* listening_ = nullptr;
    BusyIndicator* listeningSpinner_ = nullptr;
    QLabel* listeningLabel_ = nullptr;
    QLabel* listeningHint_ = nullptr;
    LevelMeters* meters_ = nullptr;
    TranscriptView* transcript_ = nullptr;
    DragHandle* handle_ = nullptr;
    QWidget* notesArea_ = nullptr;
    NotesView* notes_ = nullptr;
    QWidget* postArea_ = nullptr;
    PostRecordingBar* postBar_ = nullptr;
    ProcessingOverlay* overlay_ = nullptr;
    QVariantAnimation* notesAnimation_ = nullptr;
    Subscription subscription_;
    Subscription transcriptSubscription_;
};

}  // namespace quillmere
