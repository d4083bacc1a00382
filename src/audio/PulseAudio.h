#pragma once

// Small owners for libpulse objects and the waits of the threaded main loop.
// Only src/audio/ includes this header.
//
// Every libpulse callback runs on the loop's own thread with the loop lock
// held; other threads take the lock (PulseLock) before they touch a context
// or a stream, and wait for a callback with waitUntil().

#include "audio/PulseError.h"
#include "platform/Result.h"

#include <pulse/pulseaudio.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quillmere::pulse {

struct ContextUnref {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamUnref {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct ProplistFree {
    void operator()(pa_proplist* proplist) const { pa_proplist_free(proplist); }
};

using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

// A stream's or device's property as text; empty when it has none.
std::string property(const pa_proplist* properties, const char* key);
// A process id as the server's property gives it; 0 when it is none.
pid_t processIdOf(const std::string& text);

// A pa_threaded_mainloop with its thread running. Destroying it stops the
// thread; that must happen without the lock and off the loop's thread.
class ThreadedLoop {
public:
    // Fails when the loop or its thread cannot be created.
    static Result<std::unique_ptr<ThreadedLoop>, PulseError> create(const char* threadName);
    ~ThreadedLoop();
    ThreadedLoop(const ThreadedLoop&) = delete;
    ThreadedLoop& operator=(const ThreadedLoop&) = delete;

    pa_threaded_mainloop* get() const { return loop_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    // Wakes every waitUntil(); from callbacks (lock held).
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // With the lock held and off the loop's thread: waits until `done()` is
    // true, re-checking after every signal(). False when `timeout` passed first.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    explicit ThreadedLoop(pa_threaded_mainloop* loop) : loop_(loop) {}
    pa_threaded_mainloop* loop_;
};

class PulseLock {
public:
    explicit PulseLock(ThreadedLoop& loop) : loop_(loop) { loop_.lock(); }
    ~PulseLock() { loop_.unlock(); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    ThreadedLoop& loop_;
};

// Creates a context named for this application and connects it to `server`
// (empty: the default server) without spawning one. With the lock held, off
// the loop's thread; waits up to `timeout` for it to become ready.
Result<ContextPtr, PulseError> connectContext(ThreadedLoop& loop, const std::string& server,
                                              std::chrono::milliseconds timeout);

// Runs an operation to its end (lock held, off the loop's thread). `start`
// issues it, and its callback must set the flag it is handed and signal().
// Fails when the operation could not be issued, the context failed or the
// timeout passed (PA_ERR_TIMEOUT); the operation is cancelled then.
Result<void, PulseError> runOperation(ThreadedLoop& loop, pa_context* context,
                                      const std::function<pa_operation*(bool& finished)>& start,
                                      std::chrono::milliseconds timeout);

// The process id libpulse records for a client, as in its property list.
std::string ownProcessId();

}  // namespace quillmere::pulse
