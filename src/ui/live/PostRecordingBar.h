#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace quillmere {

class AppState;
class MeetingLibrary;
class RecordingCoordinator;
struct Meeting;

// "Start Recording" while idle; "Open Transcript" and "Show in Files" for the
// saved meeting.
class PostRecordingBar final : public QWidget {
public:
    PostRecordingBar(AppState& state, MeetingLibrary& library, RecordingCoordinator* coordinator,
                     std::function<void(const Meeting&)> openTranscript, QWidget* parent = nullptr);
    void refresh();
    QPushButton* startButton() const { return start_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* revealButton() const { return reveal_; }

private:
    AppState& state_;
    MeetingLibrary& library_;  // shows the saved file
    RecordingCoordinator* coordinator_;
    std::function<void(const Meeting&)> openTranscript_;
    QPushButton* start_;
    QPushButton* open_;
    QPushButton* reveal_;
};

}  // namespace quillmere
