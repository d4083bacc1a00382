#pragma once

// Counts the connections the API refuses because another user (or nobody
// known) owns them, and turns them into a few log lines: the first refusal
// after a quiet interval is logged at once, the ones after it are summed up
// once per interval. A user who opens thousands of connections a second costs
// one line a minute, not one per connection.
//
// Not thread-safe; the server calls it under its own lock, with the time.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillmere {

class RefusedConnectionTally {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusedConnectionTally(Clock::duration interval = std::chrono::minutes(1));

    // One refused connection, of `user` or of an owner that could not be
    // found (`user` empty, `reason` says why). Returns the line to log now,
    // if any.
    std::optional<std::string> refused(std::optional<uid_t> user, const std::string& reason, Clock::time_point now);
    // The summary of the refusals counted since the last line, once the
    // interval since that line has passed; nothing otherwise.
    std::optional<std::string> due(Clock::time_point now);
    // Whatever is counted and not yet logged (the server is going away).
    std::optional<std::string> flush();

    // Refusals so far, logged or not.
    std::size_t total() const { return total_; }

private:
    std::string summary() const;

    const Clock::duration interval_;
    std::optional<Clock::time_point> lastLine_;
    std::map<uid_t, std::size_t> byUser_;
    std::size_t unknown_ = 0;
    std::string lastUnknownReason_;
    std::size_t pending_ = 0;
    std::size_t total_ = 0;
};

}  // namespace quillmere
