/*
 * Watches an audio server through libpulse on its own threaded loop and keeps a snapshot of input
 * devices, the default output, who records from the default input or any microphone, and which
 * other processes are playing. After connecting it subscribes to source, source-output, sink-input
 * and server events, and each event re-reads the whole matching list. Entries are gathered into
 * pending fields and swapped in at end of list, after which recomputeInputUse derives the in-use
 * flag and the recorder process ids. Change handlers are posted to the MainLoop, a failed
 * connection clears the snapshot and retries after reconnectDelay, and the public getters copy
 * fields under one mutex.
 */
#include "audio/PulseServerMonitor.h"

#include "platform/Lifetime.h"

#include "audio/PulseAudio.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace quillmere {

namespace {

// One record stream as the server lists it: the source it reads, the application process id
// property as raw text (empty when the property is absent), and whether it is paused.
struct SourceOutput {
    std::uint32_t source = PA_INVALID_INDEX;
    std::string processId;
    bool corked = false;
};

using pulse::processIdOf;
using pulse::property;

}  // namespace

struct PulseServerMonitor::Impl {
    MainLoop& mainLoop;
    AudioServerOptions options;
    std::chrono::milliseconds reconnectDelay;
    // Compared as text against each stream's process id property, so our own streams count neither
    // as playing, as using the input, nor as recorders.
    const std::string ownProcessId = pulse::ownProcessId();
    // Each posted notification holds a handle from this; the destructor ends it, so tasks still
    // queued on the MainLoop afterwards do nothing.
    Lifetime lifetime;

    // Read from any thread, written on the loop thread.
    mutable std::mutex mutex;
    bool connected = false;
    // Stays nullopt until the first complete source list on a connection, and is reset on
    // disconnect, so callers can tell "not known" from "no devices".
    std::optional<std::vector<AudioInputDevice>> devices;
    std::string defaultSink;
    bool inputInUse = false;
    std::vector<pid_t> streamProcesses;
    std::vector<AudioPlaybackStream> playing;
    std::function<void()> devicesChanged;
    std::function<void()> defaultOutputChanged;

    // Loop thread only (or under the loop lock).
    std::unique_ptr<pulse::ThreadedLoop> loop;
    pulse::ContextPtr context;
    pa_time_event* reconnectTimer = nullptr;
    bool shuttingDown = false;
    // These four flags are cleared on each READY and must all be set again before connected turns
    // true.
    bool haveServerInfo = false;
    bool haveSources = false;
    bool haveOutputs = false;
    bool haveSinkInputs = false;
    std::vector<AudioPlaybackStream> pendingPlaying;
    // Left empty so the first server reply is not taken as a change; disconnected() does not clear
    // it, so a change across a reconnection is still reported.
    std::optional<std::string> knownDefaultSink;  // survives reconnections
    std::string defaultSource;
    std::map<std::string, std::uint32_t> sourceIndexes;  // every source, monitors too
    // Sources that monitor a sink, kept out of the recorder list.
    std::set<std::uint32_t> monitorIndexes;
    std::vector<AudioInputDevice> pendingDevices;
    std::map<std::string, std::uint32_t> pendingIndexes;
    std::set<std::uint32_t> pendingMonitorIndexes;
    std::vector<SourceOutput> outputs;
    std::vector<SourceOutput> pendingOutputs;

    Impl(MainLoop& loop, AudioServerOptions options, std::chrono::milliseconds reconnectDelay)
        : mainLoop(loop), options(std::move(options)), reconnectDelay(reconnectDelay) {}

    void start() {
        auto created = pulse::ThreadedLoop::create("audio-monitor");
        if (!created) return;  // no devices and no input use to report: callers see none
        loop = std::move(*created);
        // connect() runs under the loop lock because it creates the context and installs callbacks
        // that the loop thread runs.
        pulse::PulseLock lock(*loop);
        connect();
    }

    void shutDown() {
        if (!loop) return;
        {
            // shuttingDown is set under the lock, so a context failing at the same moment cannot
            // arm a new reconnect timer.
            pulse::PulseLock lock(*loop);
            shuttingDown = true;
            if (reconnectTimer != nullptr) {
                loop->api()->time_free(reconnectTimer);
                reconnectTimer = nullptr;
            }
            dropContext();
        }
        // The loop is reset only after the lock guard is gone, because that lock belongs to the
        // loop being destroyed.
        loop.reset();
    }

    void dropContext() {
        if (!context) return;
        // The callbacks are removed before disconnecting, so the resulting state change cannot
        // reach contextStateChanged and schedule a reconnect during teardown.
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_set_subscribe_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
        context.reset();
    }

    // --- connection ---

    void connect() {
        // Any earlier context is dropped first. If creating or connecting fails, a retry is
        // scheduled rather than reported.
        dropContext();
        pulse::ProplistPtr properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Quillmere");
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "com.quillmere.app");
        context.reset(pa_context_new_with_proplist(loop->api(), "Quillmere device monitor", properties.get()));
        if (!context) {
            scheduleReconnect();
            return;
        }
        pa_context_set_state_callback(context.get(), &Impl::contextStateChanged, this);
        // An empty server string becomes nullptr, meaning the default server. NOAUTOSPAWN means no
        // server is started if none is running.
        if (pa_context_connect(context.get(), options.server.empty() ? nullptr : options.server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            scheduleReconnect();
        }
    }

    void scheduleReconnect() {
        // Keeps at most one reconnect timer pending, and none after shutdown.
        if (shuttingDown || reconnectTimer != nullptr) return;
        struct timeval when {};
        pa_gettimeofday(&when);
        // Example: a 500 ms delay adds 500 * 1000 = 500000 microseconds to the current time.
        pa_timeval_add(&when, static_cast<pa_usec_t>(reconnectDelay.count()) * PA_USEC_PER_MSEC);
        reconnectTimer = loop->api()->time_new(loop->api(), &when, &Impl::reconnectDue, this);
    }

    static void reconnectDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // The timer fires once: it is freed and the pointer cleared before connect(), so a failing
        // connect can arm a fresh one.
        api->time_free(event);
        self->reconnectTimer = nullptr;
        self->connect();
    }

    static void contextStateChanged(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            // Clearing these keeps connected false until the server info and all three lists have
            // been read over this connection.
            self->haveServerInfo = self->haveSources = self->haveOutputs = self->haveSinkInputs = false;
            pa_context_set_subscribe_callback(context, &Impl::serverEvent, self);
            const auto mask =
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                    PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
            // The subscription's completion is not awaited, so the operation is released straight
            // away.
            release(pa_context_subscribe(context, mask, nullptr, nullptr));
            self->readServerInfo();
            self->readSources();
            self->readSourceOutputs();
            self->readSinkInputs();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // FAILED or TERMINATED: the snapshot is cleared and a reconnect is scheduled.
            self->disconnected();
        }
    }

    void disconnected() {
        bool devicesWereKnown = false;
        {
            std::lock_guard lock(mutex);
            devicesWereKnown = devices.has_value();
            connected = false;
            devices.reset();
            inputInUse = false;
            streamProcesses.clear();
            playing.clear();
        }
        outputs.clear();
        sourceIndexes.clear();
        monitorIndexes.clear();
        // Only a drop from known to unknown notifies, so repeated failed reconnections do not fire
        // devicesChanged each time.
        if (devicesWereKnown) notify(&Impl::devicesChanged);
        scheduleReconnect();  // the old context is dropped by connect(), outside its own callback
    }

    static void release(pa_operation* operation) {
        if (operation != nullptr) pa_operation_unref(operation);
    }

    // --- events ---

    static void serverEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Only the facility is used. The index and whether an entry was added, changed or removed
        // are ignored, because the full list is re-read.
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SOURCE: self->readSources(); break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: self->readSourceOutputs(); break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT: self->readSinkInputs(); break;
        case PA_SUBSCRIPTION_EVENT_SERVER: self->readServerInfo(); break;
        default: break;
        }
    }

    // Default sink and default source changes arrive as SERVER events and are handled here.
    void readServerInfo() { release(pa_context_get_server_info(context.get(), &Impl::serverInfoReceived, this)); }

    // Replies arrive whole and in request order, so the pending lists are
    // empty whenever a reply starts; they are cleared at its end.
    void readSources() { release(pa_context_get_source_info_list(context.get(), &Impl::sourceReceived, this)); }

    void readSourceOutputs() {
        release(pa_context_get_source_output_info_list(context.get(), &Impl::sourceOutputReceived, this));
    }

    void readSinkInputs() {
        release(pa_context_get_sink_input_info_list(context.get(), &Impl::sinkInputReceived, this));
    }

    // Each entry call adds one stream. Streams from our own process, paused streams, and those
    // whose process id processIdOf turns into 0 are skipped.
    static void sinkInputReceived(pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol == 0 && input != nullptr) {
            const std::string pid = property(input->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (pid == self->ownProcessId || input->corked != 0) return;
            const pid_t processId = processIdOf(pid);
            if (processId == 0) return;
            self->pendingPlaying.push_back(AudioPlaybackStream{processId, property(input->proplist, PA_PROP_MEDIA_NAME),
                                                               property(input->proplist, PA_PROP_MEDIA_ROLE),
                                                               property(input->proplist, PA_PROP_APPLICATION_NAME)});
            return;
        }
        // Pending is emptied whether the list ended or failed, so the next reply starts clean. On
        // failure the previous playing list is kept.
        std::vector<AudioPlaybackStream> listed = std::exchange(self->pendingPlaying, {});
        if (eol < 0) return;
        self->haveSinkInputs = true;
        {
            std::lock_guard lock(self->mutex);
            self->playing = std::move(listed);
        }
        self->recomputeInputUse();
    }

    static void serverInfoReceived(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // A null info means the request failed, and the previous defaults stay in place.
        if (info == nullptr) return;
        const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        self->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
        // Example: on the first reply knownDefaultSink is empty, so there is no notification. A
        // later change from "a" to "b" sets sinkChanged and posts defaultOutputChanged.
        const bool sinkChanged = self->knownDefaultSink.has_value() && *self->knownDefaultSink != sink;
        self->knownDefaultSink = sink;
        {
            std::lock_guard lock(self->mutex);
            self->defaultSink = sink;
        }
        self->haveServerInfo = true;
        // The default source may have changed too, and in-use depends on it.
        self->recomputeInputUse();
        if (sinkChanged) self->notify(&Impl::defaultOutputChanged);
    }

    static void sourceReceived(pa_context*, const pa_source_info* source, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol == 0 && source != nullptr) {
            // Every source, monitors included, is indexed by name, so the default source resolves
            // even when it is a monitor. Only non-monitor sources become devices, described by
            // their name when they have no description.
            self->pendingIndexes[source->name] = source->index;
            if (source->monitor_of_sink != PA_INVALID_INDEX) self->pendingMonitorIndexes.insert(source->index);
            if (source->monitor_of_sink == PA_INVALID_INDEX) {
                const char* description = source->description != nullptr ? source->description : source->name;
                self->pendingDevices.push_back(AudioInputDevice{source->index, source->name, description});
            }
            return;
        }
        std::vector<AudioInputDevice> listed = std::exchange(self->pendingDevices, {});
        std::map<std::string, std::uint32_t> indexes = std::exchange(self->pendingIndexes, {});
        std::set<std::uint32_t> monitors = std::exchange(self->pendingMonitorIndexes, {});
        if (eol < 0) return;  // the context is failing; disconnected() follows
        self->sourceIndexes = std::move(indexes);
        self->monitorIndexes = std::move(monitors);
        bool changed = false;
        {
            std::lock_guard lock(self->mutex);
            // The first complete list always counts as a change, because devices was still
            // nullopt.
            changed = !self->devices || *self->devices != listed;
            self->devices = std::move(listed);
        }
        self->haveSources = true;
        self->recomputeInputUse();
        if (changed) self->notify(&Impl::devicesChanged);
    }

    static void sourceOutputReceived(pa_context*, const pa_source_output_info* output, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol == 0 && output != nullptr) {
            // The process id is kept as text here and parsed later, in recomputeInputUse.
            const char* pid = pa_proplist_gets(output->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            self->pendingOutputs.push_back(
                SourceOutput{output->source, pid != nullptr ? pid : "", output->corked != 0});
            return;
        }
        std::vector<SourceOutput> listed = std::exchange(self->pendingOutputs, {});
        if (eol < 0) return;
        self->outputs = std::move(listed);
        self->haveOutputs = true;
        self->recomputeInputUse();
    }

    void recomputeInputUse() {
        bool inUse = false;
        // If the default source name is not yet in the index, for example before sources were
        // read, inUse stays false. Example: default "mic" has index 3, and an uncorked output on 3
        // from another process sets inUse; the same output corked does not.
        const auto found = sourceIndexes.find(defaultSource);
        if (found != sourceIndexes.end()) {
            for (const SourceOutput& output : outputs) {
                // A corked stream does not run the device; our own capture
                // must not count, or detection would see every recording.
                if (output.source == found->second && !output.corked && output.processId != ownProcessId) {
                    inUse = true;
                    break;
                }
            }
        }
        // Who records from a microphone at all, paused or not: a meeting
        // client keeps its stream while its call runs, even muted.
        std::vector<pid_t> recorders;
        for (const SourceOutput& output : outputs) {
            if (output.processId.empty() || output.processId == ownProcessId) continue;
            // Streams reading a sink monitor are skipped, so recording what plays is not counted
            // as using a microphone.
            if (monitorIndexes.count(output.source) != 0) continue;
            const pid_t pid = processIdOf(output.processId);
            if (pid == 0) continue;
            // Each process is listed once, however many streams it has.
            if (std::find(recorders.begin(), recorders.end(), pid) == recorders.end()) recorders.push_back(pid);
        }
        std::lock_guard lock(mutex);
        inputInUse = inUse;
        streamProcesses = std::move(recorders);
        // Recomputed on every reply, so it becomes true with the last of the four reads.
        connected = haveServerInfo && haveSources && haveOutputs && haveSinkInputs;
    }

    // The handler is looked up through a member pointer on the MainLoop at run time, so a handler
    // set in the meantime is the one called. It is copied out and called without the mutex, so it
    // can call the getters, which take that mutex.
    void notify(std::function<void()> Impl::*which) {
        mainLoop.post([this, which, lifetime = lifetime.handle()] {
            if (!lifetime.alive()) return;
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex);
                handler = this->*which;
            }
            if (handler) handler();
        });
    }
};

PulseServerMonitor::PulseServerMonitor(MainLoop& loop, AudioServerOptions options,
                                       std::chrono::milliseconds reconnectDelay)
    : impl_(std::make_unique<Impl>(loop, std::move(options), reconnectDelay)) {
    // Connecting starts at construction, so every getter reports defaults until the replies
    // arrive.
    impl_->start();
}

PulseServerMonitor::~PulseServerMonitor() {
    // Ending the lifetime after shutDown means no new notification can be posted and every one
    // already queued is skipped.
    impl_->shutDown();  // no libpulse callback runs after this
    impl_->lifetime.end();
}

std::optional<std::vector<AudioInputDevice>> PulseServerMonitor::inputDevices() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, nullopt while disconnected or before the first source list.
    return impl_->devices;
}

void PulseServerMonitor::setInputDevicesChangedHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->mutex);
    // Handlers run on the MainLoop, never on the libpulse thread.
    impl_->devicesChanged = std::move(handler);
}

void PulseServerMonitor::setDefaultOutputChangedHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaultOutputChanged = std::move(handler);
}

bool PulseServerMonitor::isDefaultInputInUseByOtherProcess() const {
    std::lock_guard lock(impl_->mutex);
    // True only while another process has an uncorked stream on the default source.
    return impl_->inputInUse;
}

std::vector<pid_t> PulseServerMonitor::inputStreamProcesses() const {
    std::lock_guard lock(impl_->mutex);
    // Ids of other processes recording from any non-monitor source, paused streams included, each
    // listed once.
    return impl_->streamProcesses;
}

std::vector<AudioPlaybackStream> PulseServerMonitor::playbackStreams() const {
    std::lock_guard lock(impl_->mutex);
    // Other processes' uncorked playback streams from the last complete list.
    return impl_->playing;
}

bool PulseServerMonitor::isConnected() const {
    std::lock_guard lock(impl_->mutex);
    // False until the server info and all three lists have arrived since the last READY.
    return impl_->connected;
}

std::string PulseServerMonitor::defaultOutputName() const {
    std::lock_guard lock(impl_->mutex);
    // The server's default sink name, empty when it has none or while disconnected before the
    // first reply.
    return impl_->defaultSink;
}

}  // namespace quillmere
