/*
 * Starts a private dbus-daemon in a temporary folder and serves the desktop notification interface
 * on it from a thread of its own, so tests can talk to a real bus. TestBus writes a permissive bus
 * config, spawns the daemon and blocks until the daemon prints its address. TestNotificationServer
 * connects to that address, registers one callback for the object path and owns the service name,
 * and only then starts its thread. Notify calls are parsed on that thread and recorded under a
 * mutex, which the test thread reads through calls, visible and waitForCalls. Simulated user
 * actions are queued with post and run on the server thread, so while that thread runs it is the
 * only user of the connection.
 */
#include "platform/TestNotificationServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

// Passed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace quillmere::test {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// mkdtemp fills in the XXXXXX in place, so the buffer it was given becomes the path. An empty path
// means failure, and both ScratchFolder and TestBus check for that.
std::filesystem::path makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// Any failed step unrefs the half-made bus and returns nullptr, so the caller holds a reference
// only on success. sd_bus_set_bus_client marks the connection as a bus client, which a connection
// to a dbus-daemon needs.
sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

ScratchFolder::ScratchFolder() : path_(makeTemporaryFolder()) {}

// The error_code overload keeps a failed removal from throwing out of a destructor.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// On any failure error_ is set and address_ stays empty, which is what address() documents. The
// config listens on a socket in the folder and allows any destination, eavesdropping and owning
// any name, so the test server can take the notifications name.
TestBus::TestBus() : folder_(makeTemporaryFolder()) {
    if (folder_.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    const auto config = folder_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (folder_ / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

    int fds[2];
    // Both ends are close-on-exec. The dup2 action below gives the child a copy on stdout without
    // that flag, so the child keeps only stdout, not the pipe's own descriptors.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "cannot make a pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null and stderr goes to a log in the folder, so the daemon's messages
    // stay out of the test output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string configArgument = "--config-file=" + config.string();
    // --nofork keeps the spawned pid as the daemon itself, so the destructor's kill and waitpid
    // reach it. --print-address=1 writes the address to the pipe.
    std::vector<std::string> argv{"dbus-daemon", configArgument, "--nofork", "--nopidfile", "--print-address=1"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // On failure the pid is reset so that the destructor does not signal some unrelated value.
        pid_ = -1;
        error_ = "dbus-daemon is not installed (scripts/setup.sh installs it)";
        return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    // Blocks until the daemon writes a newline or the pipe ends. The parent closed its write end
    // above, so a daemon that exits without printing gives EOF and an empty line instead of a
    // hang.
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    // The daemon was spawned, so pid_ stays set and the destructor still stops it.
    if (line.empty()) {
        error_ = "dbus-daemon did not start";
        return;
    }
    address_ = line;
}

TestBus::~TestBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // waitpid is retried when a signal interrupts it, so the daemon is always reaped before
        // its folder is removed.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

// The mutex guards calls, visible, tasks and nextId. changed is notified whenever calls or visible
// change. stopping is set by the destructor's thread and read by the server thread.
struct TestNotificationServer::Impl {
    TestServerOptions options;
    sd_bus* bus = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<NotifyCall> calls;
    std::map<std::uint32_t, NotifyCall> visible;
    std::deque<std::function<void()>> tasks;
    std::uint32_t nextId = 1;

    // Drains every pending bus message first, then takes the queued tasks. Each wait is short, so
    // new tasks and a stop request are noticed within one wait.
    void run() {
        while (!stopping) {
            while (sd_bus_process(bus, nullptr) > 0) {}
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                // The batch is swapped out under the lock but run without it. Tasks call closed,
                // which takes the same non-recursive mutex, so running them under the lock would
                // deadlock.
                batch.swap(tasks);
            }
            for (auto& task : batch) task();
            sd_bus_wait(bus, 5'000);  // microseconds: short, so tasks and stop are seen soon
        }
    }

    // Lets the test thread hand bus work to the server thread, which runs it after its next round
    // of message processing.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }

    // One callback serves every message at the object path. Notify is always answered, even when
    // describesItself is false. With describesItself false, the two descriptive methods get an
    // unknown-method error, as a minimal server would give.
    static int handle(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(userdata);
        if (sd_bus_message_is_method_call(m, kInterface, "Notify") > 0) return self->notify(m, error);
        const bool describing = sd_bus_message_is_method_call(m, kInterface, "GetCapabilities") > 0 ||
                                sd_bus_message_is_method_call(m, kInterface, "GetServerInformation") > 0;
        if (describing && !self->options.describesItself) {
            return sd_bus_error_set_const(error, SD_BUS_ERROR_UNKNOWN_METHOD, "not implemented here");
        }
        if (sd_bus_message_is_method_call(m, kInterface, "GetCapabilities") > 0) {
            sd_bus_message* reply = nullptr;
            sd_bus_message_new_method_return(m, &reply);
            std::vector<char*> strings;
            // The capabilities are copied because sd_bus_message_append_strv takes a
            // null-terminated array of non-const char pointers.
            std::vector<std::string> copies = self->options.capabilities;
            for (auto& s : copies) strings.push_back(s.data());
            strings.push_back(nullptr);
            sd_bus_message_append_strv(reply, strings.data());
            // A null bus sends the reply on the connection the message belongs to.
            const int r = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return r;
        }
        if (sd_bus_message_is_method_call(m, kInterface, "GetServerInformation") > 0) {
            return sd_bus_reply_method_return(m, "ssss", "test-server", "Quillmere tests", "1.0", "1.2");
        }
        if (sd_bus_message_is_method_call(m, kInterface, "CloseNotification") > 0) {
            std::uint32_t id = 0;
            sd_bus_message_read(m, "u", &id);
            // Reason 3 marks a close requested over the bus, unlike the 2 that simulated user
            // actions send.
            self->closed(id, 3);
            return sd_bus_reply_method_return(m, "");
        }
        // Returning 0 tells sd-bus that this callback did not handle the message.
        return 0;
    }

    // Reads the Notify arguments in order: five leading fields, the action list, the hint
    // dictionary and the expiry timeout. With refuseNotify set, nothing is recorded.
    int notify(sd_bus_message* m, sd_bus_error* error) {
        if (options.refuseNotify) {
            return sd_bus_error_set_const(error, "org.quillmere.Test.Refused", "the test server refuses");
        }
        NotifyCall call;
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        int r = sd_bus_message_read(m, "susss", &app, &call.replacesId, &icon, &summary, &body);
        if (r < 0) return r;
        call.appName = app;
        call.summary = summary;
        call.body = body;
        char** actions = nullptr;
        // sd_bus_message_read_strv allocates the array and each string, so both are freed after
        // copying.
        r = sd_bus_message_read_strv(m, &actions);
        if (r < 0) return r;
        for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
            call.actions.emplace_back(*a);
            std::free(*a);
        }
        std::free(actions);
        r = sd_bus_message_enter_container(m, 'a', "{sv}");
        if (r < 0) return r;
        // Each dictionary entry is peeked to find its variant's contents. Strings are kept as they
        // are, a byte becomes decimal text (for example 2 becomes "2"), and a boolean becomes
        // "true" or "false". Any other type is skipped and recorded as "?".
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            char type = 0;
            const char* contents = nullptr;
            sd_bus_message_peek_type(m, &type, &contents);
            std::string value;
            if (contents != nullptr && std::string(contents) == "s") {
                const char* text = nullptr;
                sd_bus_message_read(m, "v", "s", &text);
                value = text;
            } else if (contents != nullptr && std::string(contents) == "y") {
                std::uint8_t byte = 0;
                sd_bus_message_read(m, "v", "y", &byte);
                value = std::to_string(byte);
            } else if (contents != nullptr && std::string(contents) == "b") {
                int flag = 0;
                sd_bus_message_read(m, "v", "b", &flag);
                value = flag ? "true" : "false";
            } else {
                sd_bus_message_skip(m, "v");
                value = "?";
            }
            call.hints[key] = value;
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_read(m, "i", &call.expireTimeout);

        {
            std::lock_guard lock(mutex);
            // A replacesId is reused only while that id is still visible. If 5 was already closed,
            // a call with replacesId 5 gets a fresh id. nextId starts at 1, so 0 is never given
            // out.
            call.id = call.replacesId != 0 && visible.count(call.replacesId) != 0 ? call.replacesId : nextId++;
            visible[call.id] = call;
            calls.push_back(call);
        }
        // Called after the lock is released, so waitForCalls wakes without having to wait for it.
        changed.notify_all();
        return sd_bus_reply_method_return(m, "u", call.id);
    }

    // Erasing an id that is not visible does nothing, but the signal is still emitted. Callers
    // always run on the server thread.
    void closed(std::uint32_t id, std::uint32_t reason) {
        {
            std::lock_guard lock(mutex);
            visible.erase(id);
        }
        sd_bus_emit_signal(bus, kPath, kInterface, "NotificationClosed", "uu", id, reason);
        changed.notify_all();
    }
};

// Each failed step returns with ready_ false and no thread. The thread starts last, after the bus
// is fully set up. It gets the raw Impl pointer, which stays valid because impl_ owns it until the
// destructor has joined.
TestNotificationServer::TestNotificationServer(const std::string& busAddress, TestServerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->bus = connect(busAddress);
    if (impl_->bus == nullptr) return;
    if (sd_bus_add_object(impl_->bus, nullptr, kPath, &Impl::handle, impl_.get()) < 0) return;
    if (sd_bus_request_name(impl_->bus, kService, 0) < 0) return;
    ready_ = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

TestNotificationServer::~TestNotificationServer() {
    // The thread sees the flag after its current wait and batch. It is joined before the bus is
    // freed, so the connection is never used after release.
    impl_->stopping = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->bus != nullptr) sd_bus_flush_close_unref(impl_->bus);
}

std::vector<NotifyCall> TestNotificationServer::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

// The predicate form also counts calls that arrived before the wait began and ignores spurious
// wakeups. It returns false when the timeout passes first.
bool TestNotificationServer::waitForCalls(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->calls.size() >= count; });
}

std::map<std::uint32_t, NotifyCall> TestNotificationServer::visible() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->visible;
}

void TestNotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) {
    // actionKey is captured by value because the task runs later on the server thread.
    // ActionInvoked is emitted before NotificationClosed.
    impl_->post([impl = impl_.get(), id, actionKey] {
        sd_bus_emit_signal(impl->bus, kPath, kInterface, "ActionInvoked", "us", id, actionKey.c_str());
        // Like most servers: the notification goes once an action is chosen.
        impl->closed(id, 2);
    });
}

void TestNotificationServer::closeByUser(std::uint32_t id) {
    impl_->post([impl = impl_.get(), id] { impl->closed(id, 2); });
}

// The signal comes from a fresh connection that does not own the service name, so its sender
// differs from the real server's. If it cannot connect, it does nothing.
void TestNotificationServer::emitActionInvokedFrom(const std::string& busAddress, std::uint32_t id,
                                                   const std::string& actionKey) {
    sd_bus* bus = connect(busAddress);
    if (bus == nullptr) return;
    sd_bus_emit_signal(bus, kPath, kInterface, "ActionInvoked", "us", id, actionKey.c_str());
    sd_bus_flush_close_unref(bus);
}

// The condition is checked after every round of due jobs, at least once even with a zero timeout.
// The 1 ms sleep gives the bus threads time to answer.
bool pumpUntil(VirtualMainLoop& loop, const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        loop.runPending();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace quillmere::test
