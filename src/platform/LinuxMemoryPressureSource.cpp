#include "platform/LinuxMemoryPressureSource.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <pthread.h>
#include <system_error>

namespace quillmere {

namespace {

const Logger& memoryLog() {
    static const Logger log("Memory");
    return log;
}

std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The line that starts with `key`, without the key.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.substr(0, key.size()) == key) return line.substr(key.size());
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<double> memInfoKilobytes(std::string_view text, std::string_view key) {
    auto value = lineValue(text, key);
    if (!value) return std::nullopt;
    std::string_view rest = trimLeft(*value);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    return parseDouble(rest.substr(0, digits));
}

std::optional<std::string> readProcFile(const char* path) {
    auto contents = readFile(path);
    if (!contents || contents->empty()) return std::nullopt;
    return std::move(contents).value();
}

}  // namespace

std::optional<double> parsePsiSomeAvg10(std::string_view text) {
    auto some = lineValue(text, "some ");
    if (!some) return std::nullopt;
    constexpr std::string_view field = "avg10=";
    size_t at = some->find(field);
    if (at == std::string_view::npos || (at > 0 && (*some)[at - 1] != ' ')) return std::nullopt;
    std::string_view value = some->substr(at + field.size());
    value = value.substr(0, value.find(' '));
    auto percent = parseDouble(value);
    if (!percent || *percent < 0.0 || *percent > 100.0) return std::nullopt;
    return percent;
}

std::optional<double> parseMemInfoPressure(std::string_view text) {
    auto total = memInfoKilobytes(text, "MemTotal:");
    auto available = memInfoKilobytes(text, "MemAvailable:");
    if (!total || !available || *total <= 0.0) return std::nullopt;
    const double availableShare = std::min(*available / *total, 1.0);
    return 100.0 * (1.0 - availableShare);
}

MemoryPressureProbe psiMemoryPressureProbe() {
    return {"PSI",
            [] {
                auto text = readProcFile("/proc/pressure/memory");
                return text ? parsePsiSomeAvg10(*text) : std::nullopt;
            },
            kPsiPressureThresholds};
}

MemoryPressureProbe memInfoMemoryPressureProbe() {
    return {"MemAvailable",
            [] {
                auto text = readProcFile("/proc/meminfo");
                return text ? parseMemInfoPressure(*text) : std::nullopt;
            },
            kMemAvailablePressureThresholds};
}

MemoryPressureProbe detectMemoryPressureProbe() {
    // The file exists on kernels built with PSI even when it is switched off
    // (psi=0), and then fails to read; a successful reading is the real test.
    auto psi = psiMemoryPressureProbe();
    if (psi.read()) return psi;
    return memInfoMemoryPressureProbe();
}

LinuxMemoryPressureSource::LinuxMemoryPressureSource(MemoryPressureProbe probe, std::chrono::milliseconds pollInterval)
    : probe_(std::move(probe)), pollInterval_(pollInterval), hysteresis_(probe_.thresholds) {}

LinuxMemoryPressureSource::~LinuxMemoryPressureSource() { stop(); }

void LinuxMemoryPressureSource::start(Handler handler) {
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || stopping_ || !probe_.read) return;
        handler_ = std::move(handler);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            handler_ = nullptr;
            failure = error.what();
        }
    }
    // Logged outside the lock: the log sink takes its own.
    if (!failure.empty()) {
        memoryLog().error("Could not start watching memory pressure: {}", failure);
        return;
    }
    memoryLog().debug("Watching memory pressure through {}", probe_.name);
}

void LinuxMemoryPressureSource::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LinuxMemoryPressureSource::run() {
    pthread_setname_np(pthread_self(), "quillmere-mem");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        if (auto reading = probe_.read()) {
            if (auto event = hysteresis_.update(*reading)) handler_(*event);
        }
        lock.lock();
        wake_.wait_for(lock, pollInterval_, [this] { return stopping_; });
    }
}

}  // namespace quillmere
