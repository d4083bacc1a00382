#pragma once

// Records the other side of a call from the audio server: the monitors of the
// outputs (sinks) the call's playback streams go to, or, when they cannot be
// told apart, of every output, mixed (OutputChoice). Subscribed to the
// server's sink, sink-input and server events, it follows the call: a stream
// moved to another output (a headset plugged in) gets a record stream on that
// output's monitor first, and the old one is closed after, so the switch
// loses nothing; an output that goes away is replaced by wherever its streams
// went (the new default, usually) and reported. The choice is also checked
// every kRecheckInterval, in case the server left out an event (pipewire-pulse
// was seen to, now and then, for a move).
//
// Each monitor has its own record stream and converter; a StreamMixer sums
// them on the processing thread into the buffer, so one slow or stalled
// monitor never holds the recording up. One connection, one libpulse thread
// and one processing thread. start() and close() must not overlap; they
// block for at most the timeout and must not run on a libpulse thread.

#include "audio/AudioFormatConverter.h"
#include "audio/OutputChoice.h"
#include "audio/PulseAudio.h"
#include "audio/StreamMixer.h"
#include "platform/WorkerPool.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmere {

struct PulseOutputOptions {
    std::string server;  // empty: the default audio server
    std::string loopThreadName;
    std::string processingThreadName;
    std::string streamName;
    std::chrono::milliseconds timeout{5000};
    // More outputs than this are not recorded at once (see chooseOutputs).
    size_t maxOutputs = 16;
};

class PulseOutputCapture {
public:
    static constexpr std::chrono::seconds kRecheckInterval{2};
    static constexpr std::chrono::seconds kRetireDelay{1};
    using AppendedHook = std::function<void(std::span<const float> samples)>;
    using InterruptedHook = std::function<void(const std::string& reason, bool serverLost)>;
    // On the libpulse thread, after the outputs recorded changed: how they
    // are named now, and the description of an output that went away while
    // recorded (empty when none did).
    using OutputsChangedHook = std::function<void(const std::string& description, const std::string& lost)>;

    PulseOutputCapture(ThreadSafeAudioBuffer& buffer, PulseOutputOptions options, AppendedHook appended,
                       InterruptedHook interrupted, OutputsChangedHook outputsChanged);
    ~PulseOutputCapture();
    PulseOutputCapture(const PulseOutputCapture&) = delete;
    PulseOutputCapture& operator=(const PulseOutputCapture&) = delete;

    // For the next start(); none: every output.
    void setCallStreams(CallStreamMatcher matcher);
    // Connects, chooses the outputs and opens their monitors; fails when no
    // monitor could be opened. Closes what was open first.
    Result<void, PulseError> start();
    // Ends the capture once every captured block is in the buffer.
    void close();
    bool isCapturing() const { return capturing_.load(); }
    // How the outputs recorded are named (describeOutputs); empty when none.
    std::string description() const;

private:
    struct Monitor {
        PulseOutputCapture* owner = nullptr;
        std::uint64_t id = 0;
        std::uint32_t sink = PA_INVALID_INDEX;
        std::string description;
        pulse::StreamPtr stream;
        pa_sample_spec spec{};
        // No longer chosen: closed at the first recheck from then, so what
        // its output still had under way when the call moved off it is kept.
        std::optional<pa_usec_t> retireAt;
    };
    struct SinkDetails {
        OutputSink sink;
        std::string monitorName;
        pa_sample_spec spec{};
        pa_channel_map channelMap{};
    };

    static void onContextState(pa_context* context, void* userdata);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* userdata);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata);
    static void onSourceInfo(pa_context* context, const pa_source_info* source, int eol, void* userdata);
    static void onSinkInfo(pa_context* context, const pa_sink_info* sink, int eol, void* userdata);
    static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* input, int eol, void* userdata);
    static void onStreamState(pa_stream* stream, void* userdata);
    static void onRecheck(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* userdata);
    static void onReadable(pa_stream* stream, size_t bytes, void* userdata);

    // Loop thread (or lock held).
    void refresh();
    void reconcile();
    bool openMonitor(const SinkDetails& details);
    void closeMonitor(std::uint32_t sink);
    void readAvailable(Monitor& monitor);
    void reportInterruption(const std::string& reason, bool serverLost);

    // Processing thread.
    void append(std::vector<float> mixed);

    ThreadSafeAudioBuffer& buffer_;
    PulseOutputOptions options_;
    AppendedHook appended_;
    InterruptedHook interrupted_;
    OutputsChangedHook outputsChanged_;

    // Touched on the control thread, and on the loop thread under its lock.
    std::unique_ptr<pulse::ThreadedLoop> loop_;
    pulse::ContextPtr context_;
    CallStreamMatcher matcher_;
    bool closing_ = false;
    bool interruptionReported_ = false;
    bool refreshing_ = false;
    pa_time_event* recheck_ = nullptr;
    bool refreshAgain_ = false;
    std::string defaultSink_;
    std::vector<SinkDetails> sinks_;
    std::vector<std::string> inputMasters_;  // the sources virtual inputs are made from
    std::vector<OutputStreamInfo> streams_;
    std::vector<std::uint32_t> callSinks_;
    std::string lostPending_;  // a recorded output whose stream ended, for the next choice
    std::map<std::uint32_t, std::unique_ptr<Monitor>> monitors_;
    std::uint64_t nextMonitorId_ = 0;
    bool startPending_ = false;  // the next block read is the capture's first
    std::atomic<bool> capturing_{false};

    mutable std::mutex descriptionMutex_;
    std::string description_;

    // Processing thread only.
    StreamMixer mixer_;
    std::map<std::uint64_t, std::unique_ptr<AudioFormatConverter>> converters_;
    std::optional<ThreadSafeAudioBuffer::TimePoint> pendingStart_;

    // Last: joins before the members its jobs use are destroyed.
    WorkerPool processing_;
};

}  // namespace quillmere
