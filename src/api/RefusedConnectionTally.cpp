/*
 * Keeps refused-connection log lines rare: the first refusal after a quiet spell gets its own
 * line, and later ones are counted by owner and summed up once an interval has passed. refused()
 * is the entry point and asks due() whether a summary is owed. flush() gives out what is pending
 * whatever the time.
 */
#include "api/RefusedConnectionTally.h"

namespace quillmere {

RefusedConnectionTally::RefusedConnectionTally(Clock::duration interval) : interval_(interval) {}

std::optional<std::string> RefusedConnectionTally::refused(std::optional<uid_t> user, const std::string& reason,
                                                           Clock::time_point now) {
    ++total_;
    // due() runs first, so a quiet interval that has ended clears lastLine_, and this refusal is
    // then reported alone below.
    if (auto line = due(now)) {
        // The interval ended with this refusal: it joins the next summary.
        if (user) {
            ++byUser_[*user];
        } else {
            ++unknown_;
            lastUnknownReason_ = reason;
        }
        ++pending_;
        return line;
    }
    // The lone line is not counted in pending_, so the next summary holds only the refusals after
    // it.
    if (!lastLine_) {
        lastLine_ = now;
        const std::string who = user ? "user " + std::to_string(*user) : "an unknown owner (" + reason + ")";
        return "refused a connection from " + who + "; further refusals are summed up once a minute";
    }
    if (user) {
        ++byUser_[*user];
    } else {
        ++unknown_;
        lastUnknownReason_ = reason;
    }
    ++pending_;
    return std::nullopt;
}

std::optional<std::string> RefusedConnectionTally::due(Clock::time_point now) {
    if (!lastLine_ || now - *lastLine_ < interval_) return std::nullopt;
    if (pending_ == 0) {
        // A quiet interval: the next refusal is news again.
        lastLine_.reset();
        return std::nullopt;
    }
    std::string line = summary();
    byUser_.clear();
    unknown_ = 0;
    pending_ = 0;
    lastLine_ = now;
    return line;
}

std::optional<std::string> RefusedConnectionTally::flush() {
    // Unlike due(), this keeps lastLine_, so the interval still runs from the last line.
    if (pending_ == 0) return std::nullopt;
    std::string line = summary();
    byUser_.clear();
    unknown_ = 0;
    pending_ = 0;
    return line;
}

std::string RefusedConnectionTally::summary() const {
    // For example, two refusals of user 1001 and one of unknown owner give "refused 3 connections
    // ...: user 1001 ×2, unknown owner ×1 (reason)", where only the latest unknown reason is kept.
    std::string line = "refused " + std::to_string(pending_) + (pending_ == 1 ? " connection" : " connections") +
                       " of other users since the last report:";
    const char* separator = " ";
    for (const auto& [user, count] : byUser_) {
        line += separator + ("user " + std::to_string(user) + " ×" + std::to_string(count));
        separator = ", ";
    }
    if (unknown_ > 0) {
        line += separator + ("unknown owner ×" + std::to_string(unknown_) + " (" + lastUnknownReason_ + ")");
    }
    return line;
}

}  // namespace quillmere
