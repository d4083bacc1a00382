#pragma once

// The logging facade. Every service logs under the subsystem
// "com.quillmere.app" with a category of its own:
//
//     static const quillmere::Logger log("Chunked");
//     log.info("Chunk {} transcribed in {:.1f}s", index, seconds);
//
// Formats are {fmt} format strings, checked by the compiler against the
// arguments: a placeholder without an argument, an argument without a
// formatter, or a bad format spec does not build. bool prints true or false,
// and error types (anything with a user-facing description()) print their
// description. A printf-style placeholder ("%s", "%ld", "%.1f", "%@",
// "%{public}s"...) does not build either, so old-style log lines cannot slip
// in and print their placeholders verbatim.
//
// Output goes to the installed sink: journald when the system journal runs,
// stderr otherwise; tests install a CapturingLogSink.

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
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

// Error values log as their description().
template <class T>
concept DescribedError = requires(const T& value) {
    { value.description() } -> std::convertible_to<std::string_view>;
};

namespace detail {

// Where the first printf-style placeholder in `format` starts, or npos: '%'
// with optional flags, width, precision and length before a conversion letter,
// "%@", "%%", or an annotation such as "%{public}s". A '%' before a space or
// punctuation ("50% done", "at 100%.") is text.
constexpr std::size_t findPrintfPlaceholder(std::string_view format) {
    constexpr std::string_view flags = "-+#0";
    constexpr std::string_view lengths = "hlLqjzt";
    constexpr std::string_view conversions = "diouxXeEfFgGcsp@";
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < format.size() && (format[j] == '%' || format[j] == '{')) return i;
        while (j < format.size() && flags.find(format[j]) != std::string_view::npos) ++j;
        while (j < format.size() && isDigit(format[j])) ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && isDigit(format[j])) ++j;
        }
        while (j < format.size() && lengths.find(format[j]) != std::string_view::npos) ++j;
        if (j < format.size() && conversions.find(format[j]) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

// Never defined: a constant evaluation that reaches it fails, and the compiler
// names it in the error at the offending log line.
void printf_style_placeholder_in_log_format_write_braces_instead();

constexpr std::string_view withoutPrintfPlaceholders(std::string_view format) {
    if (findPrintfPlaceholder(format) != std::string_view::npos) {
        printf_style_placeholder_in_log_format_write_braces_instead();
    }
    return format;
}

}  // namespace detail

// A log format checked at compile time: {fmt}'s checks against the argument
// types, and no printf-style placeholders. Constructed implicitly from a string
// literal at each Logger call.
template <class... Args>
class LogFormat {
public:
    template <class Text>
    requires std::is_convertible_v<const Text&, std::string_view>
    // Our check runs first, so "%{public}s" is reported as printf-style rather
    // than as a {fmt} replacement field.
    consteval LogFormat(const Text& text) : format_(detail::withoutPrintfPlaceholders(text)) {}

    fmt::string_view text() const { return format_; }

private:
    fmt::format_string<Args...> format_;
};

class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}

    const std::string& category() const { return category_; }

    template <class... Args>
    void debug(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) const {
        if (debugLoggingEnabled()) emit(LogLevel::debug, fmt::vformat(format.text(), fmt::make_format_args(args...)));
    }
    template <class... Args>
    void info(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) const {
        emit(LogLevel::info, fmt::vformat(format.text(), fmt::make_format_args(args...)));
    }
    template <class... Args>
    void error(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) const {
        emit(LogLevel::error, fmt::vformat(format.text(), fmt::make_format_args(args...)));
    }

private:
    void emit(LogLevel level, std::string message) const;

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

// Error values format as their description(), in log lines and anywhere else
// {fmt} is used.
template <quillmere::DescribedError Error>
struct fmt::formatter<Error> : fmt::formatter<std::string_view> {
    auto format(const Error& error, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(error.description(), context);
    }
};
