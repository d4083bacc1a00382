#pragma once

// Software updates without replacing the program: the service reads the
// release feed, compares the newest release with this build and, when it is
// newer, says so (`updateAvailable`). Installing means opening the release
// page in the browser; the package manager or the user does the rest.
//
// Automatic checks run once a day while they are switched on. A release found
// by one is announced (a notification) unless a recording is in progress; it
// stays visible in the tray menu and the settings either way. A feed that
// cannot be reached, is malformed, or names no newer release only leaves a
// log line.
//
// Main loop only; the fetch runs on a worker and reports back to the loop.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/WorkerPool.h"
#include "updates/ReleaseFeed.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class UserDefaults;

struct FeedFetchError {
    std::string message;
    std::string description() const { return message; }
};

// Fetches a small document; blocking, run on a worker.
class FeedFetcher {
public:
    virtual ~FeedFetcher() = default;
    virtual Result<std::string, FeedFetchError> fetch(const std::string& url) = 0;
};

// Where the feed is when no setting names one.
// No release feed is published yet: until one is configured (the
// user-defaults entry or the environment), nothing is checked, so an install
// never asks an address nobody answers for.
inline constexpr std::string_view kDefaultUpdateFeedUrl = "";
// Replaces the feed location (tests, mirrors).
inline constexpr std::string_view kUpdateFeedVariable = "QUILLMERE_UPDATE_FEED_URL";

class UpdateService {
public:
    static constexpr Duration kCheckInterval = std::chrono::hours(24);
    // How often the service looks whether a day has passed, and how long it
    // waits after start-up before its first look.
    static constexpr Duration kSchedulerTick = std::chrono::hours(1);
    static constexpr Duration kFirstCheckDelay = std::chrono::minutes(1);
    // User-defaults keys.
    static constexpr const char* kAutomaticChecksKey = "automaticallyChecksForUpdates";
    static constexpr const char* kLastCheckKey = "lastUpdateCheck";
    static constexpr const char* kFeedUrlKey = "updateFeedURL";

    enum class Property { canCheckForUpdates, automaticallyChecksForUpdates, updateAvailable, lastCheck };
    // What the last check found; the About tab shows it after a check the user asked for.
    enum class CheckOutcome { none, upToDate, updateFound, failed };

    struct Services {
        MainLoop& loop;
        FeedFetcher& fetcher;
        Executor work;  // runs the fetch
        UserDefaults& defaults;
        std::string currentVersion;
        // The feed location: the environment's, else the stored one, else the default.
        std::string feedUrl;
        std::function<void(const std::string& url)> openUrl;
        // Shows that `release` is out (a notification); may be empty.
        std::function<void(const Release& release)> announce;
    };

    // The environment variable when set, else the user-defaults entry, else the default.
    static std::string feedUrlFrom(const UserDefaults& defaults, const char* environmentValue);

    explicit UpdateService(Services services);
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Starts the daily schedule: a check a minute from now when one is due,
    // then whenever a day has passed since the last.
    void start();

    bool canCheckForUpdates() const { return !checking_; }
    bool automaticallyChecksForUpdates() const { return automatic_; }
    void setAutomaticallyChecksForUpdates(bool enabled);
    bool updateAvailable() const { return release_.has_value(); }
    const std::optional<Release>& availableRelease() const { return release_; }
    CheckOutcome lastOutcome() const { return lastOutcome_; }

    // Answers whether a recording is in progress; the application sets it.
    std::function<bool()> isAppBusy = [] { return false; };

    // The user's check (the settings' button, the tray item): with a release
    // already known, opens its page; otherwise checks now.
    void checkForUpdates();
    // A check that announces nothing (the daily one announces when allowed).
    void checkNow(bool automatic);

    Subscription observe(std::function<void(const Property&)> observer) {
        return observers_.subscribe(std::move(observer));
    }

private:
    void tick();
    void finish(Result<std::string, FeedFetchError> fetched, bool automatic);
    void notify(Property property) { observers_.notify(property); }

    Services services_;
    bool automatic_ = true;
    bool checking_ = false;
    std::optional<Release> release_;
    CheckOutcome lastOutcome_ = CheckOutcome::none;
    ObserverList<Property> observers_;
    ScopedTimer firstTick_;
    ScopedTimer schedule_;
    Lifetime lifetime_;
};

}  // namespace quillmere
