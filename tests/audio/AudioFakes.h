#pragma once

// Stand-ins for the audio server's capabilities, for tests of the logic that
// sits above them (device registry, recording coordinator, meeting
// detection). Main-thread fakes: completions run at once unless deferred.

#include "audio/AudioCapture.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::test {

class FakeInputDeviceSource final : public InputDeviceSource {
public:
    std::optional<std::vector<AudioInputDevice>> devices = std::vector<AudioInputDevice>{};

    std::optional<std::vector<AudioInputDevice>> inputDevices() const override { return devices; }
    void setInputDevicesChangedHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

    // Changes the list and tells the handler, as the server's events do.
    void change(std::optional<std::vector<AudioInputDevice>> now) {
        devices = std::move(now);
        if (handler_) handler_();
    }
    bool hasHandler() const { return static_cast<bool>(handler_); }

private:
    std::function<void()> handler_;
};

class FakeDefaultOutputWatcher final : public DefaultOutputWatcher {
public:
    void setDefaultOutputChangedHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void changeDefaultOutput() {
        if (handler_) handler_();
    }
    bool hasHandler() const { return static_cast<bool>(handler_); }

private:
    std::function<void()> handler_;
};

class FakeInputUseMonitor final : public InputUseMonitor {
public:
    bool inUseByOtherProcess = false;
    bool isDefaultInputInUseByOtherProcess() const override { return inUseByOtherProcess; }
    std::vector<pid_t> inputStreamProcesses() const override { return streamProcesses; }
    std::vector<AudioPlaybackStream> playbackStreams() const override { return playing; }
    std::vector<pid_t> streamProcesses;
    std::vector<AudioPlaybackStream> playing;
};

// Records starts and stops; each start completes with `nextStartResult`, at
// once or, with `deferCompletions`, when the test calls completeStart().
template <class Interface>
class FakeCaptureBase : public Interface {
public:
    Result<void, AudioCaptureError> nextStartResult = Result<void, AudioCaptureError>();
    bool deferCompletions = false;
    int startCount = 0;
    int stopCount = 0;
    bool capturing = false;

    void stop(std::function<void()> done) override {
        ++stopCount;
        capturing = false;
        if (done) done();
    }
    ThreadSafeAudioBuffer& buffer() override { return buffer_; }
    void setInterruptionHandler(CaptureInterruptionHandler handler) override { interruption_ = std::move(handler); }

    void completeStart() {
        if (pending_.empty()) return;
        auto done = std::move(pending_.front());
        pending_.pop_front();
        finish(std::move(done));
    }
    // The capture ends by itself, as when the audio server goes away.
    void interrupt(const AudioCaptureError& error) {
        capturing = false;
        if (interruption_) interruption_(error);
    }

protected:
    void begin(CaptureStartCompletion done) {
        ++startCount;
        if (deferCompletions) {
            pending_.push_back(std::move(done));
        } else {
            finish(std::move(done));
        }
    }

private:
    void finish(CaptureStartCompletion done) {
        capturing = nextStartResult.ok();
        if (done) done(nextStartResult);
    }

    ThreadSafeAudioBuffer buffer_;
    CaptureInterruptionHandler interruption_;
    std::deque<CaptureStartCompletion> pending_;
};

class FakeMicAudioCapture final : public FakeCaptureBase<MicAudioCapture> {
public:
    std::vector<std::optional<AudioDeviceId>> startedWith;
    void start(std::optional<AudioDeviceId> deviceID, CaptureStartCompletion done) override {
        startedWith.push_back(deviceID);
        begin(std::move(done));
    }
};

class FakeSystemAudioCapture final : public FakeCaptureBase<SystemAudioCapture> {
public:
    void start(CaptureStartCompletion done) override { begin(std::move(done)); }
    void setCallStreams(CallStreamMatcher matcher) override { callStreams = std::move(matcher); }
    void setOutputsChangedHandler(OutputsChangedHandler handler) override { outputsChanged_ = std::move(handler); }
    bool followsOutputs() const override { return following; }
    // The outputs recorded changed, as the capture would report it.
    void changeOutputs(const std::string& description, const std::string& lost = {}) {
        if (outputsChanged_) outputsChanged_(description, lost);
    }

    bool following = false;
    CallStreamMatcher callStreams;

private:
    OutputsChangedHandler outputsChanged_;
};

}  // namespace quillmere::test
