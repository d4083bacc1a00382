#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

}  // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::error: return "error";
    }
    return "info";
}

std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink) {
    if (!sink) sink = makeDefaultLogSink();
    std::lock_guard lock(sinkMutex());
    std::swap(currentSink(), sink);
    return sink;
}

void setDebugLogging(bool enabled) { debugFlag().store(enabled); }
bool debugLoggingEnabled() { return debugFlag().load(std::memory_order_relaxed); }

void Logger::emit(LogLevel level, std::string message) const {
    LogRecord record{level, category_, std::move(message)};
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
    : sink_(std::make_shared<CapturingLogSink>()),
      previous_(installLogSink(sink_)),
      previousDebug_(debugLoggingEnabled()) {
    setDebugLogging(true);
}

ScopedLogCapture::~ScopedLogCapture() {
    installLogSink(previous_);
    setDebugLogging(previousDebug_);
}

}  // namespace quillmere
