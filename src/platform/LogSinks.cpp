// The default sinks: the system journal when it runs, stderr otherwise.

#include "platform/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QUILLMERE_HAVE_SYSTEMD
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

namespace quillmere {

namespace {

class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s [%s] %s: %s\n", stamp, std::string(toString(record.level)).c_str(),
                     record.category.c_str(), record.message.c_str());
    }

private:
    std::mutex mutex_;
};

#ifdef QUILLMERE_HAVE_SYSTEMD
class JournaldLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        int priority = record.level == LogLevel::error   ? LOG_ERR
                       : record.level == LogLevel::debug ? LOG_DEBUG
                                                         : LOG_INFO;
        std::string subsystem(kLogSubsystem);
        sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=quillmere",
                        "QUILLMERE_SUBSYSTEM=%s", subsystem.c_str(), "QUILLMERE_CATEGORY=%s", record.category.c_str(),
                        nullptr);
    }
};

bool journalRunning() {
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0;
}
#endif

}  // namespace

std::shared_ptr<LogSink> makeDefaultLogSink() {
#ifdef QUILLMERE_HAVE_SYSTEMD
    // An interactive terminal gets stderr so people see what happens.
    if (journalRunning() && !isatty(STDERR_FILENO)) return std::make_shared<JournaldLogSink>();
#endif
    return std::make_shared<StderrLogSink>();
}

}  // namespace quillmere
