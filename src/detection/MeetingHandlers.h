#pragma once

// The connections between meeting detection, notifications and recording that
// the application state installs at start-up: with automatic start on, a
// detected meeting starts a recording and its end stops it; otherwise the user
// is asked through a notification, whose answers start, stop or keep the
// recording, or silence detection for that application.
//
// The callbacks live as long as this object. Main loop only.

#include "detection/MeetingApp.h"
#include "detection/MeetingEndReason.h"

#include <string>

namespace quillmere {

class MeetingConfiguration;
class MeetingDetectionService;
class NotificationService;

// What the handlers need from the recording coordinator.
class RecordingControl {
public:
    virtual ~RecordingControl() = default;
    // True while the recording state is anything but idle.
    virtual bool isRecording() const = 0;
    // A new recording with `title`, resuming nothing; the coordinator refuses
    // (with a warning) unless idle and a speech model is ready.
    virtual void startRecording(const std::string& title) = 0;
    virtual void stopRecording() = 0;
};

class MeetingHandlers {
public:
    MeetingHandlers(MeetingDetectionService& detection, NotificationService& notifications,
                    const MeetingConfiguration& config, RecordingControl& recording);
    ~MeetingHandlers();
    MeetingHandlers(const MeetingHandlers&) = delete;
    MeetingHandlers& operator=(const MeetingHandlers&) = delete;

private:
    void meetingDetected(MeetingApp app);
    void meetingEnded(MeetingApp app, MeetingEndReason reason);
    void startRecordingFor(MeetingApp app);

    MeetingDetectionService& detection_;
    NotificationService& notifications_;
    const MeetingConfiguration& config_;
    RecordingControl& recording_;
};

}  // namespace quillmere
