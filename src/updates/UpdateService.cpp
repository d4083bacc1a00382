/*
 * Runs update checks on the main loop. start() arms a one-shot timer and an hourly timer, and both
 * call tick(). tick() checks only when automatic checks are on and the stored time of the last
 * check is missing or a day old. checkNow() stores that time, hands the fetch to the worker
 * executor and gets finish() back on the loop; finish() parses and compares the feed, updates
 * release_ and lastOutcome_, and notifies observers. checking_ allows one check at a time, and
 * lifetime_ guards every callback that captures this.
 */
#include "updates/UpdateService.h"

#include "platform/Log.h"
#include "settings/UserDefaults.h"

namespace quillmere {
namespace {

const Logger& log() {
    static const Logger logger("Update");
    return logger;
}

std::int64_t secondsSinceEpoch(WallClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

std::string UpdateService::feedUrlFrom(const UserDefaults& defaults, const char* environmentValue) {
    // An empty environment value counts as unset, as does an empty stored entry; each falls
    // through to the next source.
    if (environmentValue != nullptr && *environmentValue != '\0') return environmentValue;
    if (auto stored = defaults.string(kFeedUrlKey); stored && !stored->empty()) return *stored;
    return std::string(kDefaultUpdateFeedUrl);
}

UpdateService::UpdateService(Services services) : services_(std::move(services)) {
    // A missing entry means automatic checks are on.
    automatic_ = services_.defaults.boolean(kAutomaticChecksKey).value_or(true);
    // The constructor only logs. checkNow repeats both tests, so a refused feed fails every check
    // and arms nothing silently.
    if (services_.feedUrl.empty()) {
        log().info("No update feed configured: update checks are off");
    } else if (!isAcceptedUpdateUrl(services_.feedUrl)) {
        log().error("Update feed refused (only https, or http to this computer): {}", services_.feedUrl);
    }
}

void UpdateService::start() {
    // Without a feed no timer is armed, so tick never runs.
    if (services_.feedUrl.empty()) return;
    firstTick_ =
        ScopedTimer(services_.loop, services_.loop.postDelayed(kFirstCheckDelay, lifetime_.guard([this] { tick(); })));
    schedule_ =
        ScopedTimer(services_.loop, services_.loop.startRepeating(kSchedulerTick, lifetime_.guard([this] { tick(); })));
}

void UpdateService::setAutomaticallyChecksForUpdates(bool enabled) {
    // An unchanged value neither writes the setting nor notifies observers.
    if (automatic_ == enabled) return;
    automatic_ = enabled;
    services_.defaults.set(kAutomaticChecksKey, enabled);
    notify(Property::automaticallyChecksForUpdates);
}

void UpdateService::tick() {
    // Ticks are ignored while automatic checks are off, but the timers keep firing, so turning
    // checks back on needs no new timer.
    if (!automatic_ || checking_) return;
    if (const auto last = services_.defaults.integer(kLastCheckKey)) {
        const auto since = std::chrono::seconds(secondsSinceEpoch(services_.loop.wallNow()) - *last);
        // If the last check was 3600 s ago, since is one hour, which is below the 24-hour
        // interval, so the tick returns. A negative gap, from a clock set back, counts as due.
        if (since >= std::chrono::seconds(0) && since < kCheckInterval) return;
    }
    checkNow(true);
}

void UpdateService::checkForUpdates() {
    if (release_) {
        log().info("Opening the release page of {}", release_->version);
        if (services_.openUrl) services_.openUrl(release_->url);
        return;
    }
    checkNow(false);
}

void UpdateService::checkNow(bool automatic) {
    if (checking_) return;
    if (services_.feedUrl.empty()) {
        log().info("Update check skipped: no update feed is configured");
        lastOutcome_ = CheckOutcome::failed;
        notify(Property::lastCheck);
        return;
    }
    if (!isAcceptedUpdateUrl(services_.feedUrl)) {
        log().error("Update check skipped: the feed {} is neither https nor on this computer", services_.feedUrl);
        lastOutcome_ = CheckOutcome::failed;
        notify(Property::lastCheck);
        return;
    }
    checking_ = true;
    notify(Property::canCheckForUpdates);
    // The time is stored when the check starts rather than when it succeeds. A failed automatic
    // check therefore waits a full day before the next try.
    services_.defaults.set(kLastCheckKey, secondsSinceEpoch(services_.loop.wallNow()));
    runThenOnLoop(
        services_.work, services_.loop,
        [fetcher = &services_.fetcher, url = services_.feedUrl] { return fetcher->fetch(url); },
        lifetime_.guard(
            [this, automatic](Result<std::string, FeedFetchError> fetched) { finish(std::move(fetched), automatic); }));
}

void UpdateService::finish(Result<std::string, FeedFetchError> fetched, bool automatic) {
    // checking_ is cleared before any outcome is handled, so every path out of finish leaves the
    // service free for another check.
    checking_ = false;
    notify(Property::canCheckForUpdates);
    if (!fetched.ok()) {
        log().info("Update check failed: {}", fetched.error().description());
        lastOutcome_ = CheckOutcome::failed;
        notify(Property::lastCheck);
        return;
    }
    auto release = parseReleaseFeed(fetched.value());
    if (!release.ok()) {
        log().error("Update check: malformed release feed: {}", release.error().description());
        lastOutcome_ = CheckOutcome::failed;
        notify(Property::lastCheck);
        return;
    }
    const bool newer = compareVersions(release.value().version, services_.currentVersion) > 0;
    const bool wasAvailable = release_.has_value();
    if (newer) {
        log().info("Update available: {} (this is {})", release.value().version, services_.currentVersion);
        // Only automatic checks announce, and only for a release that differs from the one already
        // held, so the daily check does not repeat the same notification.
        const bool announce = automatic && release_ != release.value();
        release_ = release.value();
        lastOutcome_ = CheckOutcome::updateFound;
        if (announce && services_.announce) {
            // A busy app only suppresses the notification. release_ is already set, so the release
            // still shows as available.
            if (isAppBusy()) {
                log().info("Update {} not announced: a recording is in progress", release_->version);
            } else {
                services_.announce(*release_);
            }
        }
    } else {
        log().info("No update: the newest release is {}, this is {}", release.value().version,
                   services_.currentVersion);
        release_.reset();
        lastOutcome_ = CheckOutcome::upToDate;
    }
    // Observers hear updateAvailable when availability flips, and also whenever a newer release is
    // found, even if one was already known.
    if (wasAvailable != release_.has_value() || newer) notify(Property::updateAvailable);
    notify(Property::lastCheck);
}

}  // namespace quillmere
