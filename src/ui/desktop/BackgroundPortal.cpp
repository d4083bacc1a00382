/*
 * Asks the portal's Background interface once whether the application may run without a window,
 * and gives the verdict to every caller. request queues each callback in waiting_ and subscribes
 * to the Response on the Request path it predicts before making the call. If the portal returns
 * another path, it follows that one instead. onResponse turns the Response into allowed or
 * refused, while a missing bus, a failed call or a failed subscription gives noPortal. answer
 * keeps the result, stops listening and runs the queued callbacks once.
 */
#include "ui/desktop/BackgroundPortal.h"

#include "platform/Log.h"
#include "ui/desktop/Portal.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace quillmere {
namespace {

const Logger& backgroundLog() {
    static const Logger log("Background");
    return log;
}

const QString kInterface = QStringLiteral("org.freedesktop.portal.Background");
constexpr int kCallTimeoutMs = 10'000;

}  // namespace

BackgroundPortal::BackgroundPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

// Listening to the empty path drops any Response subscription still held.
BackgroundPortal::~BackgroundPortal() { listen({}); }

void BackgroundPortal::request(const QString& reason, Done done) {
    // Once answered, callers get the stored answer at once and no second call is made.
    if (answer_) {
        if (done) done(*answer_);
        return;
    }
    // A caller arriving while the first request is pending is only queued; a null callback is not
    // kept.
    if (done) waiting_.push_back(std::move(done));
    if (asked_) return;
    asked_ = true;
    // Without a bus, answer runs at once and calls every queued callback, this caller's included.
    if (!bus_.isConnected()) {
        answer(Answer::noPortal);
        return;
    }
    const QString token = portal::nextToken();
    const QString predicted = portal::objectPath(bus_, QLatin1String("request"), token);
    // Subscribing before the call means a Response sent right after the method reply is not
    // missed.
    listen(predicted);
    QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kPath, kInterface,
                                                       QStringLiteral("RequestBackground"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("reason"), reason},
                        {QStringLiteral("autostart"), false}};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, predicted] {
        watcher->deleteLater();
        // The Response can arrive before the method reply; the answer then already stands.
        if (answer_) return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            backgroundLog().info("No background portal: {}", reply.error().message().toStdString());
            answer(Answer::noPortal);
            return;
        }
        // A portal that ignores handle_token answers on a path of its own.
        const QString path = reply.value().path();
        // listen drops the predicted subscription before taking the returned path.
        if (path != predicted) listen(path);
    });
}

void BackgroundPortal::listen(const QString& path) {
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(portal::kService, requestPath_, portal::kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
    }
    requestPath_ = path;
    if (path.isEmpty()) return;
    if (!bus_.connect(portal::kService, path, portal::kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(QDBusMessage)))) {
        backgroundLog().error("Cannot listen for the background portal's answer");
        // answer also clears requestPath_ through listen({}).
        answer(Answer::noPortal);
    }
}

void BackgroundPortal::onResponse(const QDBusMessage& message) {
    // Responses after the answer, and those of other Request paths, are ignored.
    if (answer_ || requestPath_.isEmpty() || message.path() != requestPath_) return;
    const unsigned code = message.arguments().value(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().value(1));
    // 0 with the desktop's verdict; 1 the user cancelled; 2 anything else.
    const bool allowed = code == 0 && results.value(QStringLiteral("background"), false).toBool();
    backgroundLog().info("Running in the background {} by the desktop (response {})", allowed ? "allowed" : "refused",
                         code);
    answer(allowed ? Answer::allowed : Answer::refused);
}

void BackgroundPortal::answer(Answer answer) {
    // answer_ is set before the callbacks run, so a callback that calls request again gets the
    // answer at once. std::exchange empties waiting_ first, so the loop runs over a list that
    // nothing can change.
    answer_ = answer;
    listen({});
    for (Done& done : std::exchange(waiting_, {})) done(answer);
}

}  // namespace quillmere
