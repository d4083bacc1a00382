#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmere {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = makeDefaultLogSink();
    return sink;
}

std::atomic<bool>& debugFlag() {
    static std::atomic<bool> flag{[] {
        const char* value = std::getenv("QUILLMERE_LOG_DEBUG");
        return value != nullptr && value[0] == '1';
    }()};
    return flag;
}

// Formats one argument with a single C conversion, choosing the C type from
// the argument rather than from the format, so nothing can mismatch.
std::string formatOne(const std::string& flags, char conversion, const LogArgument& argument) {
    auto printf_ = [](const std::string& spec, auto value) {
        int length = std::snprintf(nullptr, 0, spec.c_str(), value);
        if (length <= 0) return std::string();
        std::string out(static_cast<size_t>(length) + 1, '\0');
        std::snprintf(out.data(), out.size(), spec.c_str(), value);
        out.resize(static_cast<size_t>(length));
        return out;
    };
    auto asString = [](const LogArgument& value) -> std::string {
        return std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) return v;
                else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
                else return std::to_string(v);
            },
            value);
    };

    switch (conversion) {
    case 's':
    case '@':
        return printf_("%" + flags + "s", asString(argument).c_str());
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        double value = std::visit(
            [](const auto& v) -> double {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) return std::strtod(v.c_str(), nullptr);
                else return static_cast<double>(v);
            },
            argument);
        return printf_("%" + flags + conversion, value);
    }
    default: {  // d, i, u, x, X, o, c
        if (const auto* text = std::get_if<std::string>(&argument)) return *text;
        if (const auto* real = std::get_if<double>(&argument)) {
            return printf_("%" + flags + "lld", static_cast<long long>(*real));
        }
        if (const auto* unsignedValue = std::get_if<std::uint64_t>(&argument)) {
            char c = (conversion == 'd' || conversion == 'i') ? 'u' : conversion;
            return printf_("%" + flags + "ll" + c, static_cast<unsigned long long>(*unsignedValue));
        }
        long long value = std::holds_alternative<bool>(argument)
                              ? (std::get<bool>(argument) ? 1 : 0)
                              : static_cast<long long>(std::get<std::int64_t>(argument));
        char c = conversion == 'c' ? 'd' : conversion;
        return printf_("%" + flags + "ll" + c, value);
    }
    }
}

}  // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::error: return "error";
    }
    return "info";
}

std::string formatLogMessage(std::string_view format, const std::vector<LogArgument>& arguments) {
    std::string out;
    out.reserve(format.size() + 16 * arguments.size());
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::string annotation;
        if (i < format.size() && format[i] == '{') {
            size_t close = format.find('}', i);
            if (close == std::string_view::npos) {
                out.append(format.substr(start));
                break;
            }
            annotation = std::string(format.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        std::string flags;
        while (i < format.size() && std::strchr("-+ #0123456789.", format[i]) != nullptr) flags += format[i++];
        // Length modifiers carry no meaning here: the argument's own type decides.
        while (i < format.size() && std::strchr("hlLqjzt", format[i]) != nullptr) ++i;
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conversion = format[i++];
        if (std::strchr("sd@iuxXofFeEgGc", conversion) == nullptr) {
            out.append(format.substr(start, i - start));
            continue;
        }
        if (next >= arguments.size()) {
            out += "<missing>";
            continue;
        }
        const LogArgument& argument = arguments[next++];
        std::transform(annotation.begin(), annotation.end(), annotation.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (annotation == "bool") {
            bool value = std::visit(
                [](const auto& v) -> bool {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::string>) return !v.empty();
                    else return v != V{};
                },
                argument);
            out += value ? "true" : "false";
            continue;
        }
        out += formatOne(flags, conversion, argument);
    }
    return out;
}

std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink) {
    if (!sink) sink = makeDefaultLogSink();
    std::lock_guard lock(sinkMutex());
    std::swap(currentSink(), sink);
    return sink;
}

void setDebugLogging(bool enabled) { debugFlag().store(enabled); }
bool debugLoggingEnabled() { return debugFlag().load(std::memory_order_relaxed); }

void Logger::emit(LogLevel level, std::string_view format, std::vector<LogArgument> arguments) const {
    LogRecord record{level, category_, formatLogMessage(format, arguments)};
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) sink->write(record);
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& record : records_) {
        if (record.category == category) out.push_back(record.message);
    }
    return out;
}

bool CapturingLogSink::contains(std::string_view category, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& record) {
        return record.category == category && record.message == message;
    });
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CapturingLogSink>()), previous_(installLogSink(sink_)),
      previousDebug_(debugLoggingEnabled()) {
    setDebugLogging(true);
}

ScopedLogCapture::~ScopedLogCapture() {
    installLogSink(previous_);
    setDebugLogging(previousDebug_);
}

}  // namespace quillmere
