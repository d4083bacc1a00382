#pragma once

// The recording machinery of a capture service: one connection to the audio
// server, one record stream, and one serial processing thread that converts
// each captured block (AudioFormatConverter) and appends it to the service's
// buffer.
//
// The libpulse read callback only copies the captured block and queues it;
// conversion and appending happen on the processing thread, in arrival order.
// The service drives the steps of a start and maps their failures onto its
// own errors; start and stop calls must not overlap (the service serialises
// them).

#include "audio/AudioFormatConverter.h"
#include "audio/PulseAudio.h"
#include "platform/WorkerPool.h"
#include "samples/ThreadSafeAudioBuffer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quillmere {

struct PulseCaptureOptions {
    std::string server;          // empty: the default audio server
    std::string loopThreadName;  // at most 15 characters
    std::string processingThreadName;
    std::string streamName;                   // what mixers such as pavucontrol show
    std::chrono::milliseconds timeout{5000};  // for connecting and each server request
    // A stream that the server moves onto the monitor of an output ends the
    // capture (the microphone: recording the far side as the user would be
    // wrong); otherwise a move is followed.
    bool refuseMonitorAfterMove = false;
};

// A source as the audio server describes it.
struct PulseSourceInfo {
    std::string name;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
    bool isMonitor = false;  // the monitor of an output
};

class PulseCaptureEngine {
public:
    // Runs on the processing thread after each append, with the samples appended.
    using AppendedHook = std::function<void(std::span<const float> samples)>;
    // Runs on the processing thread after every block captured before the
    // capture ended without close(); `serverLost` when the connection to the
    // audio server ended (rather than the stream alone).
    using InterruptedHook = std::function<void(const std::string& reason, bool serverLost)>;

    PulseCaptureEngine(ThreadSafeAudioBuffer& buffer, PulseCaptureOptions options, AppendedHook appended,
                       InterruptedHook interrupted);
    ~PulseCaptureEngine();
    PulseCaptureEngine(const PulseCaptureEngine&) = delete;
    PulseCaptureEngine& operator=(const PulseCaptureEngine&) = delete;

    // Closes what is open, then connects anew.
    Result<void, PulseError> connect();
    // The source with this index; PA_ERR_NOENTITY when there is none. Needs connect().
    Result<PulseSourceInfo, PulseError> sourceByIndex(std::uint32_t index);
    // The server's default source.
    Result<PulseSourceInfo, PulseError> defaultSource();
    // The monitor of the server's default sink; PA_ERR_NOENTITY when there is
    // no default sink.
    Result<PulseSourceInfo, PulseError> defaultSinkMonitor();

    // Reuses the converter (reset) when it was made for `format` and `reuse`
    // allows it; otherwise makes a new one.
    Result<void, AudioCaptureError> prepareConverter(CaptureFormat format, bool reuse);
    bool hasConverter() const { return converter_ != nullptr; }
    const AudioFormatConverter* converter() const { return converter_.get(); }

    // Opens a record stream on `source` in its own rate and channel count and
    // starts capturing. With `followMoves` false the stream ends (and the
    // capture is reported interrupted) when the source goes away, instead of
    // moving to another source.
    Result<void, PulseError> openStream(const PulseSourceInfo& source, bool followMoves);
    // The record stream's index on the server (its source output).
    std::uint32_t streamIndex() const { return streamIndex_; }
    // True from a successful openStream() until close() or an interruption.
    bool isCapturing() const { return capturing_.load(); }

    // Ends the capture: reads what the stream still holds, closes it and the
    // connection, then waits until every captured block, and the converter's
    // tail, is in the buffer. Harmless when nothing is open.
    void close();
    // Drops the converter (after close()).
    void forgetConverter() { converter_.reset(); }

private:
    static void onContextState(pa_context* context, void* userdata);
    static void onStreamState(pa_stream* stream, void* userdata);
    static void onReadable(pa_stream* stream, size_t bytes, void* userdata);
    static void onMoved(pa_stream* stream, void* userdata);
    static void onMovedSource(pa_context* context, const pa_source_info* source, int eol, void* userdata);

    Result<PulseSourceInfo, PulseError> querySource(const std::function<pa_operation*(pa_context*, void*)>& issue);
    void readAvailable();
    void reportInterruption(const std::string& reason, bool serverLost);
    // `firstSampleTime`: set for a stream's first block, when it was captured.
    void process(std::vector<float> block, std::optional<ThreadSafeAudioBuffer::TimePoint> firstSampleTime);
    void appendTail();
    void waitForProcessing();

    ThreadSafeAudioBuffer& buffer_;
    PulseCaptureOptions options_;
    AppendedHook appended_;
    InterruptedHook interrupted_;

    // Touched on the control thread, and on the loop thread under its lock.
    std::unique_ptr<pulse::ThreadedLoop> loop_;
    pulse::ContextPtr context_;
    pulse::StreamPtr stream_;
    bool closing_ = false;
    bool interruptionReported_ = false;
    std::uint32_t streamIndex_ = PA_INVALID_INDEX;
    std::atomic<bool> capturing_{false};
    bool streamOpened_ = false;
    pa_sample_spec streamSpec_{};
    bool streamStartPending_ = false;  // the next block read is the stream's first
    // The server moved the stream and the new source is not checked yet (or
    // was refused): what arrives meanwhile is kept as silence, so the time
    // line stays and nothing of the wrong source is kept.
    bool silenceAfterMove_ = false;

    // Used on the processing thread; replaced only while it is idle.
    std::unique_ptr<AudioFormatConverter> converter_;
    bool tailFlushed_ = false;  // the interrupted capture's tail is already in
    // The first block's capture time, until the converter gives samples for it.
    std::optional<ThreadSafeAudioBuffer::TimePoint> pendingStreamStart_;

    // Last: joins before the members its jobs use are destroyed.
    WorkerPool processing_;
};

}  // namespace quillmere
