#pragma once

// The logging facade. Every service logs under the subsystem
// "com.quillmere.app" with a category of its own:
//
//     static const quillmere::Logger log("Chunked");
//     log.info("Chunk %ld transcribed in %fs", index, seconds);
//
// Formats are printf-style and also accept the annotations our log texts carry:
// "%{public}s" (and any other "%{...}" tag) formats like the plain specifier,
// "%{bool}d" prints true or false, and "%@" prints an error's description (a
// string argument). Arguments are checked at run time, never passed through C
// varargs, so a mismatched argument prints something sensible instead of
// invoking undefined behaviour.
//
// Output goes to the installed sink: journald when the system journal runs,
// stderr otherwise; tests install a CapturingLogSink.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillmere {

inline constexpr std::string_view kLogSubsystem = "com.quillmere.app";

enum class LogLevel { debug, info, error };

std::string_view toString(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string category;
    std::string message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Called from any thread; implementations synchronise themselves.
    virtual void write(const LogRecord& record) = 0;
};

// Installs the process-wide sink and returns the previous one. nullptr restores
// the default (journald or stderr).
std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> makeDefaultLogSink();
// Records at debug level are dropped unless enabled (QUILLMERE_LOG_DEBUG=1 does too).
void setDebugLogging(bool enabled);
bool debugLoggingEnabled();

using LogArgument = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

namespace detail {
template <class T>
LogArgument toLogArgument(const T& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        return value;
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_integral_v<V>) {
        return static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_enum_v<V>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<V>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        // Error types: anything with a user-facing description().
        return std::string(value.description());
    }
}
}  // namespace detail

// Formats `format` with `arguments` as described above.
std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments);

class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}

    const std::string& category() const { return category_; }

    template <class... Args>
    void debug(std::string_view format, const Args&... args) const {
        if (debugLoggingEnabled()) emit(LogLevel::debug, format, {detail::toLogArgument(args)...});
    }
    template <class... Args>
    void info(std::string_view format, const Args&... args) const {
        emit(LogLevel::info, format, {detail::toLogArgument(args)...});
    }
    template <class... Args>
    void error(std::string_view format, const Args&... args) const {
        emit(LogLevel::error, format, {detail::toLogArgument(args)...});
    }

private:
    void emit(LogLevel level, std::string_view format, std::vector<LogArgument> arguments) const;

    std::string category_;
};

// Keeps every record; for tests. Install it with ScopedLogCapture.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // Messages of one category, in order.
    std::vector<std::string> messages(std::string_view category) const;
    bool contains(std::string_view category, std::string_view message) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Routes all logging into a CapturingLogSink (debug included) while it lives.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogSink& sink() { return *sink_; }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
    bool previousDebug_;
};

}  // namespace quillmere
