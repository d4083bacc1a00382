#include "audio/PulseCaptureEngine.h"

#include <cstring>
#include <future>
#include <utility>

namespace quillmere {

namespace {

using namespace std::chrono_literals;

std::string interruptionReason(int error) {
    switch (error) {
    case PA_ERR_KILLED: return "the recorded device was removed";
    case PA_ERR_CONNECTIONTERMINATED: return "the connection to the audio server was lost";
    default: return "the recording stream failed (" + PulseError{error}.description() + ")";
    }
}

struct SourceQuery {
    pulse::ThreadedLoop* loop = nullptr;
    bool* finished = nullptr;
    std::optional<PulseSourceInfo> info;
    int error = PA_OK;

    void finish(pa_context* context, int eol) {
        if (eol < 0) error = pa_context_errno(context);
        *finished = true;
        loop->signal();
    }
};

void sourceInfoReceived(pa_context* context, const pa_source_info* source, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && source != nullptr) {
        query->info = PulseSourceInfo{source->name, source->index, source->sample_spec, source->channel_map,
                                      source->monitor_of_sink != PA_INVALID_INDEX};
        return;
    }
    query->finish(context, eol);
}

void sinkInfoReceived(pa_context* context, const pa_sink_info* sink, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && sink != nullptr) {
        // The monitor delivers the sink's own format.
        if (sink->monitor_source_name != nullptr) {
            query->info = PulseSourceInfo{sink->monitor_source_name, sink->monitor_source, sink->sample_spec,
                                          sink->channel_map, true};
        }
        return;
    }
    query->finish(context, eol);
}

}  // namespace

PulseCaptureEngine::PulseCaptureEngine(ThreadSafeAudioBuffer& buffer, PulseCaptureOptions options,
                                       AppendedHook appended, InterruptedHook interrupted)
    : buffer_(buffer),
      options_(std::move(options)),
      appended_(std::move(appended)),
      interrupted_(std::move(interrupted)),
      processing_(1, options_.processingThreadName) {}

PulseCaptureEngine::~PulseCaptureEngine() { close(); }

Result<void, PulseError> PulseCaptureEngine::connect() {
    close();
    auto loop = pulse::ThreadedLoop::create(options_.loopThreadName.c_str());
    if (!loop) return fail(loop.error());
    loop_ = std::move(*loop);
    Result<pulse::ContextPtr, PulseError> context = fail(PulseError{});
    {
        pulse::PulseLock lock(*loop_);
        context = pulse::connectContext(*loop_, options_.server, options_.timeout);
        if (context) {
            context_ = std::move(*context);
            closing_ = false;
            interruptionReported_ = false;
            streamOpened_ = false;
            streamIndex_ = PA_INVALID_INDEX;
            pa_context_set_state_callback(context_.get(), onContextState, this);
        }
    }
    if (!context) {
        loop_.reset();  // off the lock: stops the loop's thread
        return fail(context.error());
    }
    return {};
}

Result<PulseSourceInfo, PulseError> PulseCaptureEngine::querySource(
    const std::function<pa_operation*(pa_context*, void*)>& issue) {
    if (!context_) return fail(PulseError{PA_ERR_BADSTATE});
    pulse::PulseLock lock(*loop_);
    SourceQuery query;
    query.loop = loop_.get();
    const auto ran = pulse::runOperation(
        *loop_, context_.get(),
        [&](bool& finished) {
            query.finished = &finished;
            return issue(context_.get(), &query);
        },
        options_.timeout);
    if (query.error != PA_OK) return fail(PulseError{query.error});
    if (!ran) return fail(ran.error());
    if (!query.info) return fail(PulseError{PA_ERR_NOENTITY});
    return *query.info;
}

Result<PulseSourceInfo, PulseError> PulseCaptureEngine::sourceByIndex(std::uint32_t index) {
    return querySource([index](pa_context* context, void* query) {
        return pa_context_get_source_info_by_index(context, index, sourceInfoReceived, query);
    });
}

Result<PulseSourceInfo, PulseError> PulseCaptureEngine::defaultSource() {
    return querySource([](pa_context* context, void* query) {
        return pa_context_get_source_info_by_name(context, "@DEFAULT_SOURCE@", sourceInfoReceived, query);
    });
}

Result<PulseSourceInfo, PulseError> PulseCaptureEngine::defaultSinkMonitor() {
    return querySource([](pa_context* context, void* query) {
        return pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", sinkInfoReceived, query);
    });
}

Result<void, AudioCaptureError> PulseCaptureEngine::prepareConverter(CaptureFormat format, bool reuse) {
    // The processing thread is idle here: connect() closed the previous
    // capture and waited for its blocks.
    if (reuse && converter_ && converter_->inputFormat() == format) {
        converter_->reset();
        return {};
    }
    auto created = AudioFormatConverter::create(format);
    if (!created) return fail(created.error());
    converter_ = std::move(*created);
    return {};
}

Result<void, PulseError> PulseCaptureEngine::openStream(const PulseSourceInfo& source, bool followMoves) {
    if (!context_) return fail(PulseError{PA_ERR_BADSTATE});
    pulse::PulseLock lock(*loop_);
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = source.spec.rate;
    spec.channels = source.spec.channels;
    const bool mapFits = pa_channel_map_valid(&source.channelMap) && source.channelMap.channels == spec.channels;
    pulse::ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, options_.streamName.c_str());
    stream_.reset(pa_stream_new_with_proplist(context_.get(), options_.streamName.c_str(), &spec,
                                              mapFits ? &source.channelMap : nullptr, properties.get()));
    if (!stream_) return fail(PulseError::orElse(pa_context_errno(context_.get()), PA_ERR_INTERNAL));
    pa_stream_set_state_callback(stream_.get(), onStreamState, this);
    pa_stream_set_read_callback(stream_.get(), onReadable, this);
    pa_stream_set_moved_callback(stream_.get(), onMoved, this);
    streamSpec_ = spec;
    streamStartPending_ = true;
    silenceAfterMove_ = false;

    // Fragments of 1 024 frames: small enough for live levels, large enough
    // to keep wake-ups down.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(1024 * pa_frame_size(&spec));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (followMoves ? 0 : PA_STREAM_DONT_MOVE));
    // Following the default source means connecting to no device in particular.
    const char* device = followMoves && source.name.empty() ? nullptr : source.name.c_str();
    if (pa_stream_connect_record(stream_.get(), device, &attributes, flags) < 0) {
        const int error = pa_context_errno(context_.get());
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        stream_.reset();
        return fail(PulseError::orElse(error, PA_ERR_INTERNAL));
    }
    const bool settled = loop_->waitUntil(
        [&] {
            const pa_stream_state_t state = pa_stream_get_state(stream_.get());
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        options_.timeout);
    if (!settled || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
        const PulseError error = settled ? PulseError::orElse(pa_context_errno(context_.get()), PA_ERR_NOENTITY)
                                         : PulseError{PA_ERR_TIMEOUT};
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        pa_stream_disconnect(stream_.get());
        stream_.reset();
        return fail(error);
    }
    streamIndex_ = pa_stream_get_index(stream_.get());
    streamOpened_ = true;
    capturing_ = true;
    return {};
}

void PulseCaptureEngine::close() {
    bool flushTail = false;
    if (loop_) {
        {
            pulse::PulseLock lock(*loop_);
            closing_ = true;
            if (stream_) {
                if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY) readAvailable();
                pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
                pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
                pa_stream_set_moved_callback(stream_.get(), nullptr, nullptr);
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
                stream_.reset();
            }
            if (context_) {
                pa_context_set_state_callback(context_.get(), nullptr, nullptr);
                pa_context_disconnect(context_.get());
                context_.reset();
            }
        }
        loop_.reset();  // stops the loop thread: no callback runs after this
        flushTail = streamOpened_;
        streamOpened_ = false;
    }
    capturing_ = false;
    if (flushTail) {
        processing_.submit([this] {
            if (!std::exchange(tailFlushed_, false)) appendTail();
        });
    }
    waitForProcessing();
}

void PulseCaptureEngine::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseCaptureEngine*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !self->closing_) {
        self->reportInterruption(interruptionReason(pa_context_errno(context)), true);
    }
    self->loop_->signal();
}

void PulseCaptureEngine::onStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseCaptureEngine*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && !self->closing_) {
        pa_context* context = pa_stream_get_context(stream);
        const int error = pa_context_errno(context);
        // The stream fails first when the whole connection goes.
        const bool serverLost =
            error == PA_ERR_CONNECTIONTERMINATED || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        self->reportInterruption(interruptionReason(error), serverLost);
    }
    self->loop_->signal();
}

void PulseCaptureEngine::onMoved(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseCaptureEngine*>(userdata);
    if (self->closing_ || !self->options_.refuseMonitorAfterMove) return;
    // Which source the server chose is asked of it; until the answer comes
    // what arrives is kept as silence.
    self->silenceAfterMove_ = true;
    pa_operation* operation = pa_context_get_source_info_by_index(
        pa_stream_get_context(stream), pa_stream_get_device_index(stream), onMovedSource, self);
    if (operation == nullptr) {
        self->reportInterruption("the audio server moved the recording to another source", false);
        return;
    }
    pa_operation_unref(operation);
}

void PulseCaptureEngine::onMovedSource(pa_context*, const pa_source_info* source, int eol, void* userdata) {
    auto* self = static_cast<PulseCaptureEngine*>(userdata);
    if (eol != 0 || self->closing_ || !self->stream_) return;
    if (source == nullptr || source->monitor_of_sink != PA_INVALID_INDEX) {
        // Without an input left the server falls back on an output's monitor:
        // that is the far side, never the user.
        const std::string name = source != nullptr && source->name != nullptr ? source->name : "an unknown source";
        self->reportInterruption("the audio server moved the recording to " + name + ", the monitor of an output",
                                 false);
        return;
    }
    self->silenceAfterMove_ = false;
}

void PulseCaptureEngine::onReadable(pa_stream*, size_t, void* userdata) {
    static_cast<PulseCaptureEngine*>(userdata)->readAvailable();
}

void PulseCaptureEngine::readAvailable() {
    // Copy out of the server's memory blocks and hand over; nothing else here,
    // so the loop thread is never held up by conversion.
    std::vector<float> block;
    for (;;) {
        const size_t readable = pa_stream_readable_size(stream_.get());
        if (readable == 0 || readable == static_cast<size_t>(-1)) break;
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_.get(), &data, &bytes) < 0 || bytes == 0) break;
        const size_t first = block.size();
        block.resize(first + bytes / sizeof(float), 0.0f);  // a hole stays silence, keeping the time line
        if (data != nullptr && !silenceAfterMove_) {
            std::memcpy(block.data() + first, data, (bytes / sizeof(float)) * sizeof(float));
        }
        pa_stream_drop(stream_.get());
    }
    // A stream that goes on after its capture ended (moved to a source we
    // refuse) adds nothing: the next capture's start fills the gap.
    if (block.empty() || interruptionReported_) return;
    // The first block of a stream places the stream on the buffer's time
    // axis: its first sample was captured one block's duration ago.
    std::optional<ThreadSafeAudioBuffer::TimePoint> firstSampleTime;
    if (std::exchange(streamStartPending_, false) && streamSpec_.rate > 0 && streamSpec_.channels > 0) {
        const double seconds = static_cast<double>(block.size()) /
                               (static_cast<double>(streamSpec_.channels) * static_cast<double>(streamSpec_.rate));
        firstSampleTime = buffer_.now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds));
    }
    processing_.submit(
        [this, block = std::move(block), firstSampleTime]() mutable { process(std::move(block), firstSampleTime); });
}

void PulseCaptureEngine::reportInterruption(const std::string& reason, bool serverLost) {
    // Once per capture, and only for a capture that was running.
    if (interruptionReported_ || !capturing_) return;
    interruptionReported_ = true;
    capturing_ = false;
    processing_.submit([this, reason, serverLost] {
        // The buffer is complete before anyone hears of the end.
        appendTail();
        tailFlushed_ = true;
        if (interrupted_) interrupted_(reason, serverLost);
    });
}

void PulseCaptureEngine::appendTail() {
    if (!converter_) return;
    std::vector<float> tail = converter_->flush();
    if (tail.empty()) return;
    buffer_.append(tail);
    if (appended_) appended_(tail);
}

void PulseCaptureEngine::process(std::vector<float> block,
                                 std::optional<ThreadSafeAudioBuffer::TimePoint> firstSampleTime) {
    if (!converter_) return;
    if (firstSampleTime) pendingStreamStart_ = firstSampleTime;
    std::vector<float> samples = converter_->convert(block);
    if (samples.empty()) return;
    if (pendingStreamStart_) {
        buffer_.appendStreamStart(samples, *pendingStreamStart_);
        pendingStreamStart_.reset();
    } else {
        buffer_.append(samples);
    }
    if (appended_) appended_(samples);
}

void PulseCaptureEngine::waitForProcessing() {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    processing_.submit([&done] { done.set_value(); });
    finished.wait();
}

}  // namespace quillmere
