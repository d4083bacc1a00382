#include "audio/PulseAudio.h"

#include <charconv>

#include <sys/time.h>
#include <unistd.h>

namespace quillmere::pulse {

std::string property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value != nullptr ? value : "";
}

pid_t processIdOf(const std::string& text) {
    pid_t pid = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || std::from_chars(text.data(), end, pid).ptr != end || pid <= 0) return 0;
    return pid;
}

Result<std::unique_ptr<ThreadedLoop>, PulseError> ThreadedLoop::create(const char* threadName) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return fail(PulseError{PA_ERR_INTERNAL});
    pa_threaded_mainloop_set_name(loop, threadName);
    if (pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_free(loop);
        return fail(PulseError{PA_ERR_INTERNAL});
    }
    return std::unique_ptr<ThreadedLoop>(new ThreadedLoop(loop));
}

ThreadedLoop::~ThreadedLoop() {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

namespace {

struct Deadline {
    ThreadedLoop* loop;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    deadline->loop->signal();
}

}  // namespace

bool ThreadedLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    Deadline deadline{this};
    struct timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_mainloop_api* loopApi = api();
    pa_time_event* timer = loopApi->time_new(loopApi, &when, deadlinePassed, &deadline);
    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
    loopApi->time_free(timer);
    return done();
}

namespace {

void contextStateChanged(pa_context*, void* userdata) { static_cast<ThreadedLoop*>(userdata)->signal(); }

}  // namespace

Result<ContextPtr, PulseError> connectContext(ThreadedLoop& loop, const std::string& server,
                                              std::chrono::milliseconds timeout) {
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Quillmere");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "com.quillmere.app");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    ContextPtr context(pa_context_new_with_proplist(loop.api(), "Quillmere", properties.get()));
    if (!context) return fail(PulseError{PA_ERR_INTERNAL});
    pa_context_set_state_callback(context.get(), contextStateChanged, &loop);
    // Never spawn a server: the desktop session owns the audio server.
    if (pa_context_connect(context.get(), server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
        const int error = pa_context_errno(context.get());
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        return fail(PulseError::orElse(error, PA_ERR_CONNECTIONREFUSED));
    }
    const bool settled = loop.waitUntil(
        [&] {
            const pa_context_state_t state = pa_context_get_state(context.get());
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeout);
    if (!settled || pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
        const PulseError error = settled ? PulseError::orElse(pa_context_errno(context.get()), PA_ERR_CONNECTIONREFUSED)
                                         : PulseError{PA_ERR_TIMEOUT};
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
        return fail(error);
    }
    pa_context_set_state_callback(context.get(), nullptr, nullptr);
    return context;
}

Result<void, PulseError> runOperation(ThreadedLoop& loop, pa_context* context,
                                      const std::function<pa_operation*(bool& finished)>& start,
                                      std::chrono::milliseconds timeout) {
    bool finished = false;
    OperationPtr operation(start(finished));
    if (!operation) return fail(PulseError::orElse(pa_context_errno(context), PA_ERR_BADSTATE));
    const bool done = loop.waitUntil(
        [&] {
            return finished || pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        },
        timeout);
    if (done && finished) return {};
    pa_operation_cancel(operation.get());
    if (!done) return fail(PulseError{PA_ERR_TIMEOUT});
    return fail(PulseError::orElse(pa_context_errno(context), PA_ERR_CONNECTIONTERMINATED));
}

std::string ownProcessId() { return std::to_string(static_cast<long>(getpid())); }

}  // namespace quillmere::pulse
