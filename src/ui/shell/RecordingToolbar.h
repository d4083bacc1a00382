#pragma once

// The recording controls at the top of the detail area: what fits the
// current recording state (start; pause or resume and end with the elapsed
// time and the levels of both sides; a spinner while the meeting is finished).

#include "platform/Subscription.h"

#include <QToolBar>

class QAction;
class QLabel;

namespace quillmere {

class AppState;
class BusyIndicator;
class LevelMeters;
class SpeechModels;
class RecordingCoordinator;

class RecordingToolbar final : public QToolBar {
public:
    // Without a coordinator (start-up not done) the actions do nothing.
    RecordingToolbar(AppState& state, SpeechModels& models, RecordingCoordinator* coordinator,
                     QWidget* parent = nullptr);

    QAction* startAction() const { return start_; }
    QAction* pauseAction() const { return pause_; }
    QAction* resumeAction() const { return resume_; }
    QAction* endAction() const { return end_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* busyLabel() const { return busyLabel_; }
    QAction* elapsedAction() const { return elapsedAction_; }
    QAction* busyAction() const { return busyAction_; }
    LevelMeters* meters() const { return meters_; }
    QAction* metersAction() const { return metersAction_; }

    void refresh();

private:
    AppState& state_;
    SpeechModels& models_;  // Start needs a loaded model
    RecordingCoordinator* coordinator_;
    QAction* start_;
    QAction* pause_;
    QAction* resume_;
    QAction* end_;
    QLabel* elapsed_;
    QAction* elapsedAction_;
    BusyIndicator* spinner_;
    LevelMeters* meters_;
    QAction* metersAction_;
    QLabel* busyLabel_;
    QAction* busyAction_;
    Subscription subscription_;
    Subscription modelsSubscription_;
};

}  // namespace quillmere
