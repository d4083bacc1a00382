#pragma once

// What the recording coordinator needs from the two capture services and from
// the audio server, as small interfaces: the PulseAudio implementations live
// beside them, and tests of the logic above use fakes.
//
// Completions and notifications run on the main loop the implementation was
// given.

#include "audio/AudioCaptureError.h"
#include "audio/AudioInputDevice.h"
#include "platform/Result.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

using CaptureStartCompletion = std::function<void(Result<void, AudioCaptureError>)>;
// A capture that ended without stop(): the audio server went away, or the
// recorded device or output disappeared. The buffer holds everything captured
// before it.
using CaptureInterruptionHandler = std::function<void(const AudioCaptureError&)>;

// A stream that plays to an output, with the names its application gave it.
struct AudioPlaybackStream {
    pid_t processId = 0;
    std::string mediaName;        // "media.name"
    std::string mediaRole;        // "media.role"
    std::string applicationName;  // "application.name"

    bool operator==(const AudioPlaybackStream&) const = default;
};

// Tells the call's playback streams from the others.
using CallStreamMatcher = std::function<bool(const AudioPlaybackStream&)>;
// The outputs recorded changed: how they are named now, and the name of one
// that went away while recorded (empty when none did).
using OutputsChangedHandler = std::function<void(const std::string& description, const std::string& lost)>;

class MicAudioCapture {
public:
    virtual ~MicAudioCapture() = default;
    // Records `deviceID`, or the default input when none, converting to 16 kHz
    // mono float samples appended to buffer(). Replaces a capture still held.
    virtual void start(std::optional<AudioDeviceId> deviceID, CaptureStartCompletion done) = 0;
    // Ends the capture once everything already captured is in buffer(); never
    // fails, harmless when not capturing.
    virtual void stop(std::function<void()> done) = 0;
    virtual ThreadSafeAudioBuffer& buffer() = 0;
    virtual void setInterruptionHandler(CaptureInterruptionHandler handler) = 0;
};

class SystemAudioCapture {
public:
    virtual ~SystemAudioCapture() = default;
    // Records what the other applications play: the outputs the call plays
    // to, or every output (see setCallStreams).
    virtual void start(CaptureStartCompletion done) = 0;
    virtual void stop(std::function<void()> done) = 0;
    virtual ThreadSafeAudioBuffer& buffer() = 0;
    virtual void setInterruptionHandler(CaptureInterruptionHandler handler) = 0;
    // The call whose outputs the next start() records; none: every output.
    virtual void setCallStreams(CallStreamMatcher matcher) { (void)matcher; }
    // Told on the main loop when the outputs recorded change; nullptr removes it.
    virtual void setOutputsChangedHandler(OutputsChangedHandler handler) { (void)handler; }
    // How the outputs recorded are named; empty while unknown.
    virtual std::string sourceDescription() const { return {}; }
    // The capture follows the outputs by itself: a change of the default
    // output needs no restart.
    virtual bool followsOutputs() const { return false; }
};

// The input devices the audio server offers, for the device registry.
class InputDeviceSource {
public:
    virtual ~InputDeviceSource() = default;
    // The input devices in server order; nullopt while the audio server cannot
    // be reached (which says nothing about whether a device still exists).
    virtual std::optional<std::vector<AudioInputDevice>> inputDevices() const = 0;
    // Called after the device list changed; nullptr removes the handler.
    virtual void setInputDevicesChangedHandler(std::function<void()> handler) = 0;
};

// Changes of the default output, so system capture can follow them.
class DefaultOutputWatcher {
public:
    virtual ~DefaultOutputWatcher() = default;
    // Called when the default output device changes; nullptr removes it.
    virtual void setDefaultOutputChangedHandler(std::function<void()> handler) = 0;
};

// Whether the default input is being recorded, and who plays, for meeting
// detection.
class InputUseMonitor {
public:
    virtual ~InputUseMonitor() = default;
    // True while a process other than this one records from the default input.
    // Our own capture does not count, so detection keeps working while we record.
    virtual bool isDefaultInputInUseByOtherProcess() const = 0;
    // The processes other than this one with a record stream on any input
    // (monitors of outputs left out), corked streams included.
    virtual std::vector<pid_t> inputStreamProcesses() const = 0;
    // The streams of processes other than this one that play to any output;
    // corked (paused) streams are left out: they play nothing.
    virtual std::vector<AudioPlaybackStream> playbackStreams() const = 0;
};

}  // namespace quillmere
