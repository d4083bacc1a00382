#pragma once

// One long-lived connection to the audio server that keeps what the rest of
// the application asks about between recordings: the input devices (sources
// that are not monitors), the default output, and who records from the
// default input, and who plays to an output. Subscribed to the server's
// source, source-output, sink-input and server events, it keeps that state current on its own libpulse thread and tells
// the main loop about changes. When the server goes away it reports no
// devices and retries the connection every `reconnectDelay`.

#include "audio/AudioCapture.h"
#include "audio/AudioServerOptions.h"
#include "platform/MainLoop.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class PulseServerMonitor final : public InputDeviceSource, public DefaultOutputWatcher, public InputUseMonitor {
public:
    PulseServerMonitor(MainLoop& loop, AudioServerOptions options = {},
                       std::chrono::milliseconds reconnectDelay = std::chrono::seconds(1));
    ~PulseServerMonitor() override;
    PulseServerMonitor(const PulseServerMonitor&) = delete;
    PulseServerMonitor& operator=(const PulseServerMonitor&) = delete;

    std::optional<std::vector<AudioInputDevice>> inputDevices() const override;
    void setInputDevicesChangedHandler(std::function<void()> handler) override;
    void setDefaultOutputChangedHandler(std::function<void()> handler) override;
    bool isDefaultInputInUseByOtherProcess() const override;
    std::vector<pid_t> inputStreamProcesses() const override;
    std::vector<AudioPlaybackStream> playbackStreams() const override;

    // True once connected and the first state has been read.
    bool isConnected() const;
    std::string defaultOutputName() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere
