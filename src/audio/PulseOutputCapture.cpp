/*
 * Records what the outputs play by opening a record stream on the monitor of each chosen sink and
 * mixing the streams into the buffer. On the libpulse loop thread, subscription events and a
 * periodic timer start a refresh. A refresh is a chain of queries (server, sources, sinks, sink
 * inputs) that ends in reconcile(), which asks chooseOutputs which sinks to record, opens their
 * monitors and schedules the rest for retirement. Blocks are copied on the loop thread and
 * converted and mixed on the single processing thread, which alone uses converters_, mixer_ and
 * pendingStart_.
 */
#include "audio/PulseOutputCapture.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <utility>

namespace quillmere {

namespace {

// How far one monitor may lag the others before its stretch counts as
// silence: 200 ms at 16 kHz.
constexpr size_t kMaxLagSamples = 3200;

using pulse::processIdOf;
using pulse::property;

// Example: losing the socket gives "the connection to the audio server was lost"; any other code
// gives libpulse's text in parentheses.
std::string interruptionReason(int error) {
    if (error == PA_ERR_CONNECTIONTERMINATED) return "the connection to the audio server was lost";
    return "the audio server failed (" + PulseError{error}.description() + ")";
}

}  // namespace

// The mixer gets the 200 ms lag limit. processing_ has one worker, so conversion, mixing and
// flushing run in the order they are submitted.
PulseOutputCapture::PulseOutputCapture(ThreadSafeAudioBuffer& buffer, PulseOutputOptions options, AppendedHook appended,
                                       InterruptedHook interrupted, OutputsChangedHook outputsChanged)
    : buffer_(buffer),
      options_(std::move(options)),
      appended_(std::move(appended)),
      interrupted_(std::move(interrupted)),
      outputsChanged_(std::move(outputsChanged)),
      mixer_(kMaxLagSamples),
      processing_(1, options_.processingThreadName) {}

// Stops the loop thread and flushes the tail before the members its jobs use are destroyed.
PulseOutputCapture::~PulseOutputCapture() { close(); }

void PulseOutputCapture::setCallStreams(CallStreamMatcher matcher) {
    // While a loop runs, reconcile() reads matcher_ and callSinks_ on the loop thread, so they
    // change under its lock. Clearing callSinks_ drops the sinks the old matcher followed; the new
    // matcher acts at the next refresh.
    if (loop_) {
        pulse::PulseLock lock(*loop_);
        matcher_ = std::move(matcher);
        callSinks_.clear();
        return;
    }
    matcher_ = std::move(matcher);
    callSinks_.clear();
}

std::string PulseOutputCapture::description() const {
    std::lock_guard lock(descriptionMutex_);
    return description_;
}

// Starts from scratch: close(), a new threaded loop, then a context. Under the loop lock it resets
// the per-capture flags, subscribes, arms the recheck timer and runs a first refresh. It then
// waits, each wait up to the timeout, for that refresh to finish and for every monitor opened to
// leave PA_STREAM_CREATING.
Result<void, PulseError> PulseOutputCapture::start() {
    close();
    auto loop = pulse::ThreadedLoop::create(options_.loopThreadName.c_str());
    if (!loop) return fail(loop.error());
    loop_ = std::move(*loop);
    PulseError failure{PA_OK};
    {
        pulse::PulseLock lock(*loop_);
        auto context = pulse::connectContext(*loop_, options_.server, options_.timeout);
        if (context) {
            context_ = std::move(*context);
            closing_ = false;
            interruptionReported_ = false;
            refreshing_ = refreshAgain_ = false;
            // Makes the first block read from any monitor carry the capture's start time.
            startPending_ = true;
            lostPending_.clear();
            pa_context_set_state_callback(context_.get(), onContextState, this);
            pa_context_set_subscribe_callback(context_.get(), onEvent, this);
            const auto mask =
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                    PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
            // The subscription is not awaited; its operation is released at once, and events
            // arrive through onEvent.
            if (pa_operation* subscribed = pa_context_subscribe(context_.get(), mask, nullptr, nullptr)) {
                pa_operation_unref(subscribed);
            }
            recheck_ = pa_context_rttime_new(
                context_.get(),
                pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::microseconds(kRecheckInterval).count()),
                onRecheck, this);
            refresh();
            // The refresh chain and stream-state callbacks call loop_->signal(), which lets these
            // waits check their conditions again.
            const bool chosen = loop_->waitUntil([&] { return !refreshing_; }, options_.timeout);
            const bool settled =
                chosen && loop_->waitUntil(
                              [&] {
                                  return std::all_of(monitors_.begin(), monitors_.end(), [](const auto& entry) {
                                      return pa_stream_get_state(entry.second->stream.get()) != PA_STREAM_CREATING;
                                  });
                              },
                              options_.timeout);
            // A timeout in either wait gives PA_ERR_TIMEOUT. No open monitor gives
            // PA_ERR_NOENTITY: no usable sink, every open failed, or every stream failed before
            // ready. The service reports both as systemAudioUnavailable.
            if (!settled) {
                failure = PulseError{PA_ERR_TIMEOUT};
            } else if (monitors_.empty()) {
                failure = PulseError{PA_ERR_NOENTITY};
            } else {
                capturing_ = true;
            }
        } else {
            failure = context.error();
        }
    }
    if (failure.code != PA_OK) {
        // Releases the loop, context and any monitors a failed start left behind.
        close();
        return fail(failure);
    }
    return {};
}

// Under the loop lock with closing_ set, closes every monitor, frees the timer and disconnects the
// context, then destroys the loop. It then waits until the processing thread has drained the
// mixer. That thread runs jobs in order, so the converter flushes queued by closeMonitor() are
// already done by then.
void PulseOutputCapture::close() {
    if (loop_) {
        {
            pulse::PulseLock lock(*loop_);
            closing_ = true;
            while (!monitors_.empty()) closeMonitor(monitors_.begin()->first);
            if (recheck_ != nullptr) {
                loop_->api()->time_free(recheck_);
                recheck_ = nullptr;
            }
            if (context_) {
                pa_context_set_state_callback(context_.get(), nullptr, nullptr);
                pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
                pa_context_disconnect(context_.get());
                context_.reset();
            }
        }
        loop_.reset();  // stops the loop thread: no callback runs after this
    }
    capturing_ = false;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // done lives on this stack frame; capturing it by reference holds because finished.wait() does
    // not return until the job has set it.
    processing_.submit([this, &done] {
        append(mixer_.drain());
        done.set_value();
    });
    finished.wait();
}

// --- Choosing the outputs ------------------------------------------------------------

void PulseOutputCapture::refresh() {
    // Only one query chain runs at a time. A request during a chain sets refreshAgain_, and
    // onSinkInputInfo starts one more chain at its end, so a burst of events gives at most one
    // extra refresh. When a query cannot be issued, refreshing_ is cleared and waiters are woken,
    // so start() does not sit out its timeout.
    if (closing_ || !context_) return;
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    pa_operation* operation = pa_context_get_server_info(context_.get(), onServerInfo, this);
    if (operation == nullptr) {
        refreshing_ = false;
        loop_->signal();
        return;
    }
    pa_operation_unref(operation);
}

void PulseOutputCapture::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // A source coming or going may make an output a virtual microphone's feed, or no longer.
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Change events on sources are ignored. New and remove events on sources, and every sink,
    // sink-input or server event, start a refresh.
    const bool sourceListChanged = facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        facility == PA_SUBSCRIPTION_EVENT_SERVER || sourceListChanged) {
        static_cast<PulseOutputCapture*>(userdata)->refresh();
    }
}

// Fires every kRecheckInterval: closes monitors whose retirement time has passed, refreshes, and
// re-arms itself. The sinks are collected first because closeMonitor() erases from monitors_ while
// the loop would still be walking it.
void PulseOutputCapture::onRecheck(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseOutputCapture*>(userdata);
    if (self->closing_ || !self->context_) return;
    std::vector<std::uint32_t> retired;
    const pa_usec_t now = pa_rtclock_now();
    for (const auto& [sink, monitor] : self->monitors_) {
        if (monitor->retireAt && *monitor->retireAt <= now) retired.push_back(sink);
    }
    for (std::uint32_t sink : retired) self->closeMonitor(sink);
    self->refresh();
    pa_context_rttime_restart(
        self->context_.get(), event,
        pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::microseconds(kRecheckInterval).count()));
}

void PulseOutputCapture::onServerInfo(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseOutputCapture*>(userdata);
    // Empty when the server names no default sink. inputMasters_ is cleared before the source
    // query refills it.
    self->defaultSink_ = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
    self->inputMasters_.clear();
    // While closing, or when a query fails, the chain ends here with refreshing_ cleared and
    // waiters woken; the sink and sink-input steps below do the same.
    pa_operation* operation = self->closing_ ? nullptr : pa_context_get_source_info_list(context, onSourceInfo, self);
    if (operation == nullptr) {
        self->refreshing_ = false;
        self->loop_->signal();
        return;
    }
    pa_operation_unref(operation);
}

void PulseOutputCapture::onSourceInfo(pa_context* context, const pa_source_info* source, int eol, void* userdata) {
    auto* self = static_cast<PulseOutputCapture*>(userdata);
    if (eol == 0 && source != nullptr) {
        // Only sources that are not monitors count. Their device.master_device names are compared
        // in onSinkInfo with each sink's monitor source name to set feedsInput.
        if (source->monitor_of_sink == PA_INVALID_INDEX) {
            std::string master = property(source->proplist, "device.master_device");
            if (!master.empty()) self->inputMasters_.push_back(std::move(master));
        }
        return;
    }
    // The end of the source list starts the sink query.
    self->sinks_.clear();
    pa_operation* operation = self->closing_ ? nullptr : pa_context_get_sink_info_list(context, onSinkInfo, self);
    if (operation == nullptr) {
        self->refreshing_ = false;
        self->loop_->signal();
        return;
    }
    pa_operation_unref(operation);
}

void PulseOutputCapture::onSinkInfo(pa_context* context, const pa_sink_info* sink, int eol, void* userdata) {
    auto* self = static_cast<PulseOutputCapture*>(userdata);
    if (eol == 0 && sink != nullptr) {
        // Sinks without a monitor or without a sample format are skipped, so every entry in sinks_
        // can be opened at its own rate and channel count.
        if (sink->monitor_source_name == nullptr || sink->sample_spec.rate == 0 || sink->sample_spec.channels == 0) {
            return;
        }
        SinkDetails details;
        details.sink.index = sink->index;
        details.sink.name = sink->name != nullptr ? sink->name : "";
        // A missing or empty description falls back to the sink's name.
        details.sink.description =
            sink->description != nullptr && *sink->description != '\0' ? sink->description : details.sink.name;
        details.sink.playing = sink->state == PA_SINK_RUNNING;
        details.sink.feedsInput = std::find(self->inputMasters_.begin(), self->inputMasters_.end(),
                                            sink->monitor_source_name) != self->inputMasters_.end();
        details.monitorName = sink->monitor_source_name;
        details.spec = sink->sample_spec;
        details.channelMap = sink->channel_map;
        self->sinks_.push_back(std::move(details));
        return;
    }
    self->streams_.clear();
    pa_operation* operation =
        self->closing_ ? nullptr : pa_context_get_sink_input_info_list(context, onSinkInputInfo, self);
    if (operation == nullptr) {
        self->refreshing_ = false;
        self->loop_->signal();
        return;
    }
    pa_operation_unref(operation);
}

void PulseOutputCapture::onSinkInputInfo(pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
    auto* self = static_cast<PulseOutputCapture*>(userdata);
    if (eol == 0 && input != nullptr) {
        OutputStreamInfo info;
        info.sink = input->sink;
        // Sink inputs record which sink they play to and who plays them, for chooseOutputs to
        // match against the call.
        info.stream.processId = processIdOf(property(input->proplist, PA_PROP_APPLICATION_PROCESS_ID));
        info.stream.mediaName = property(input->proplist, PA_PROP_MEDIA_NAME);
        info.stream.mediaRole = property(input->proplist, PA_PROP_MEDIA_ROLE);
        info.stream.applicationName = property(input->proplist, PA_PROP_APPLICATION_NAME);
        self->streams_.push_back(std::move(info));
        return;
    }
    // The end of the chain: reconcile() acts on the lists gathered, and a refresh asked for
    // meanwhile starts now. If it does, refreshing_ is true again when start() wakes, so start()
    // waits for that chain too.
    self->refreshing_ = false;
    if (!self->closing_) self->reconcile();
    if (std::exchange(self->refreshAgain_, false)) self->refresh();
    self->loop_->signal();
}

void PulseOutputCapture::reconcile() {
    std::vector<OutputSink> sinks;
    sinks.reserve(sinks_.size());
    for (const SinkDetails& details : sinks_) sinks.push_back(details.sink);
    const OutputChoice choice =
        chooseOutputs(sinks, streams_, defaultSink_, matcher_, callSinks_, std::max<size_t>(1, options_.maxOutputs));
    // The call's sinks are passed back into the next chooseOutputs call, and cleared when the
    // choice no longer follows a call.
    if (choice.followsCall) {
        callSinks_ = choice.sinks;
    } else {
        callSinks_.clear();
    }

    // A recorded output that no longer exists went away while recorded.
    std::string lost = std::exchange(lostPending_, {});
    for (const auto& [sink, monitor] : monitors_) {
        const bool exists =
            std::any_of(sinks_.begin(), sinks_.end(), [&](const SinkDetails& each) { return each.sink.index == sink; });
        if (!exists && lost.empty() && !monitor->retireAt) lost = monitor->description;
    }

    // The new monitors first.
    std::vector<std::string> descriptions;
    for (std::uint32_t index : choice.sinks) {
        const auto details = std::find_if(sinks_.begin(), sinks_.end(),
                                          [index](const SinkDetails& each) { return each.sink.index == index; });
        if (details == sinks_.end()) continue;
        // A chosen monitor that is already open has any pending retirement cancelled. One that
        // fails to open is left out of the description.
        if (const auto open = monitors_.find(index); open != monitors_.end()) {
            open->second->retireAt.reset();
        } else if (!openMonitor(*details)) {
            continue;
        }
        descriptions.push_back(details->sink.description);
    }
    // The old ones are closed a little later: what their output still had
    // under way when the call moved off it is kept. Those whose output is
    // gone are closed now.
    std::vector<std::uint32_t> gone;
    // Every monitor dropped in this pass gets the same deadline, which onRecheck enforces on its
    // next tick after the deadline.
    const pa_usec_t retireAt =
        pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::microseconds(kRetireDelay).count());
    for (const auto& [sink, monitor] : monitors_) {
        if (std::find(choice.sinks.begin(), choice.sinks.end(), sink) != choice.sinks.end()) continue;
        const bool exists =
            std::any_of(sinks_.begin(), sinks_.end(), [&](const SinkDetails& each) { return each.sink.index == sink; });
        if (!exists) {
            gone.push_back(sink);
        } else if (!monitor->retireAt) {
            monitor->retireAt = retireAt;
        }
    }
    for (std::uint32_t sink : gone) closeMonitor(sink);

    // When no chosen monitor is open, the capture is reported interrupted. During start()
    // capturing_ is still false, so reportInterruption ignores this and start() fails with
    // PA_ERR_NOENTITY instead.
    if (descriptions.empty()) {
        reportInterruption("no output is left to record", false);
        return;
    }
    std::string description = describeOutputs(descriptions, choice.followsCall);
    // For example, a leftOut of 1 appends " (1 more not recorded)".
    if (choice.leftOut > 0) description += " (" + std::to_string(choice.leftOut) + " more not recorded)";
    bool changed = false;
    {
        std::lock_guard lock(descriptionMutex_);
        changed = description != description_;
        description_ = description;
    }
    // Called on the loop thread, only when the text changed or an output was lost.
    if ((changed || !lost.empty()) && outputsChanged_) outputsChanged_(description, lost);
}

// --- The monitors' record streams ----------------------------------------------------

bool PulseOutputCapture::openMonitor(const SinkDetails& details) {
    // The monitor is recorded as float32 at the sink's own rate and channel count. The sink's
    // channel map is passed only when it is valid and has that many channels; otherwise libpulse
    // uses its default map.
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = details.spec.rate;
    spec.channels = details.spec.channels;
    const bool mapFits = pa_channel_map_valid(&details.channelMap) && details.channelMap.channels == spec.channels;
    pulse::ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, options_.streamName.c_str());
    auto monitor = std::make_unique<Monitor>();
    monitor->owner = this;
    monitor->id = ++nextMonitorId_;
    monitor->sink = details.sink.index;
    monitor->description = details.sink.description;
    monitor->spec = spec;
    monitor->stream.reset(pa_stream_new_with_proplist(context_.get(), options_.streamName.c_str(), &spec,
                                                      mapFits ? &details.channelMap : nullptr, properties.get()));
    if (!monitor->stream) return false;
    pa_stream_set_state_callback(monitor->stream.get(), onStreamState, monitor.get());
    pa_stream_set_read_callback(monitor->stream.get(), onReadable, monitor.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // 1024 frames per fragment. For example, 48 kHz stereo float is 1024 × 8 = 8192 bytes, about
    // 21 ms.
    attributes.fragsize = static_cast<std::uint32_t>(1024 * pa_frame_size(&spec));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    // Kept to this monitor: if its output goes away the stream ends rather
    // than moving onto another monitor (which would record it twice).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // On failure the callbacks are detached before the Monitor they point to is destroyed at
    // return.
    if (pa_stream_connect_record(monitor->stream.get(), details.monitorName.c_str(), &attributes, flags) < 0) {
        pa_stream_set_state_callback(monitor->stream.get(), nullptr, nullptr);
        pa_stream_set_read_callback(monitor->stream.get(), nullptr, nullptr);
        return false;
    }
    const CaptureFormat format{static_cast<double>(spec.rate), spec.channels};
    // Queued before any block of this monitor, so its converter exists before the first
    // conversion. If create fails, no converter is registered and the monitor's blocks find none
    // and are skipped.
    processing_.submit([this, id = monitor->id, format] {
        auto converter = AudioFormatConverter::create(format);
        if (!converter) return;
        converters_[id] = std::move(*converter);
        mixer_.open(id);
    });
    monitors_[details.sink.index] = std::move(monitor);
    return true;
}

// Reads what a ready stream still holds, detaches its callbacks and disconnects it while its state
// is still good. It then queues the flush of the converter's tail into the mixer and the removal
// of its mixer input. Erasing the entry destroys the Monitor and its stream.
void PulseOutputCapture::closeMonitor(std::uint32_t sink) {
    const auto found = monitors_.find(sink);
    if (found == monitors_.end()) return;
    Monitor& monitor = *found->second;
    pa_stream* stream = monitor.stream.get();
    if (pa_stream_get_state(stream) == PA_STREAM_READY) readAvailable(monitor);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    processing_.submit([this, id = monitor.id] {
        const auto converter = converters_.find(id);
        if (converter == converters_.end()) return;
        append(mixer_.push(id, converter->second->flush(), std::chrono::steady_clock::now()));
        mixer_.close(id);
        converters_.erase(converter);
    });
    monitors_.erase(found);
}

// A stream that failed or ended outside close() remembers its output as lost (unless it was
// retiring), is closed, and starts a refresh to find where the call went. self is read before
// closeMonitor() destroys the Monitor. The signal is sent in every case, so start()'s wait for
// streams to leave PA_STREAM_CREATING checks again.
void PulseOutputCapture::onStreamState(pa_stream* stream, void* userdata) {
    auto* monitor = static_cast<Monitor*>(userdata);
    PulseOutputCapture* self = monitor->owner;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && !self->closing_) {
        // Its output went away (or refused us): the next choice finds where
        // the call went.
        if (self->lostPending_.empty() && !monitor->retireAt) self->lostPending_ = monitor->description;
        self->closeMonitor(monitor->sink);  // destroys `monitor`
        self->refresh();
    }
    self->loop_->signal();
}

void PulseOutputCapture::onReadable(pa_stream*, size_t, void* userdata) {
    auto* monitor = static_cast<Monitor*>(userdata);
    monitor->owner->readAvailable(*monitor);
}

// Drains every fragment the stream holds into one block; a hole (null data) becomes zeros of the
// same length. The block goes to the processing thread with its arrival time, which is passed to
// the mixer.
void PulseOutputCapture::readAvailable(Monitor& monitor) {
    std::vector<float> block;
    pa_stream* stream = monitor.stream.get();
    for (;;) {
        const size_t readable = pa_stream_readable_size(stream);
        if (readable == 0 || readable == static_cast<size_t>(-1)) break;
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        const size_t first = block.size();
        block.resize(first + bytes / sizeof(float), 0.0f);  // a hole stays silence
        // bytes / sizeof(float) drops any partial float at the end of a fragment.
        if (data != nullptr) std::memcpy(block.data() + first, data, (bytes / sizeof(float)) * sizeof(float));
        pa_stream_drop(stream);
    }
    // After an interruption the converters are flushed and cleared, so later blocks are not
    // queued.
    if (block.empty() || interruptionReported_) return;
    std::optional<ThreadSafeAudioBuffer::TimePoint> firstSampleTime;
    // For example, a first block of 9600 floats from a 48 kHz stereo monitor spans 9600 / (2 ×
    // 48000) = 0.1 s, so the stream start is stamped 0.1 s before buffer_.now().
    if (std::exchange(startPending_, false)) {
        const double seconds = static_cast<double>(block.size()) /
                               (static_cast<double>(monitor.spec.channels) * static_cast<double>(monitor.spec.rate));
        firstSampleTime = buffer_.now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds));
    }
    const auto arrived = std::chrono::steady_clock::now();
    processing_.submit([this, id = monitor.id, block = std::move(block), firstSampleTime, arrived] {
        // Held until the next non-empty mix, which append() marks as the stream start.
        if (firstSampleTime) pendingStart_ = firstSampleTime;
        const auto converter = converters_.find(id);
        if (converter == converters_.end()) return;
        append(mixer_.push(id, converter->second->convert(block), arrived));
    });
}

void PulseOutputCapture::append(std::vector<float> mixed) {
    // Empty mixes leave pendingStart_ waiting for the first samples.
    if (mixed.empty()) return;
    if (pendingStart_) {
        buffer_.appendStreamStart(mixed, *pendingStart_);
        pendingStart_.reset();
    } else {
        buffer_.append(mixed);
    }
    if (appended_) appended_(mixed);
}

void PulseOutputCapture::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseOutputCapture*>(userdata);
    // Any context state that is not good, outside close(), is reported as the server lost.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !self->closing_) {
        self->reportInterruption(interruptionReason(pa_context_errno(context)), true);
    }
    self->loop_->signal();
}

void PulseOutputCapture::reportInterruption(const std::string& reason, bool serverLost) {
    // Reported at most once per capture, and only while capturing; capturing_ drops at once. The
    // job flushes each converter into the mixer, closes its input and drains the mixer before
    // calling the hook.
    if (interruptionReported_ || !capturing_) return;
    interruptionReported_ = true;
    capturing_ = false;
    processing_.submit([this, reason, serverLost] {
        // Everything captured is in the buffer before anyone hears of the end.
        for (auto& [id, converter] : converters_) {
            append(mixer_.push(id, converter->flush(), std::chrono::steady_clock::now()));
            mixer_.close(id);
        }
        converters_.clear();
        append(mixer_.drain());
        if (interrupted_) interrupted_(reason, serverLost);
    });
}

}  // namespace quillmere
