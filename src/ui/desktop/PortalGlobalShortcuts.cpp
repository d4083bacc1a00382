/*
 * Binds the application's shortcuts through the portal's GlobalShortcuts interface. create probes
 * the interface synchronously, and registerAll starts a chain once. CreateSession runs under a
 * deadline, and its Response leads to BindShortcuts, whose Response fills bindings_. One Request
 * is followed at a time through requestPath_, answered_ and requestMethod_, and onResponse hands
 * its results to the pending step. Deactivated signals for this session post the handler on the
 * main loop, and ShortcutsChanged updates bindings_. A failure sets failed_ once, clears the
 * bindings and closes the session, after which every signal is ignored.
 */
#include "ui/desktop/PortalGlobalShortcuts.h"

#include "platform/Log.h"
#include "ui/desktop/Portal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cctype>
#include <chrono>
#include <mutex>
#include <utility>

namespace quillmere {
namespace {

const Logger& shortcutLog() {
    static const Logger log("Shortcuts");
    return log;
}

const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Long enough for the bus to start the portal on first use.
constexpr int kDetectTimeoutMs = 5'000;
// The methods only hand out a Request path; the answer comes later.
constexpr int kCallTimeoutMs = 10'000;
// Opening a session asks nobody, so a portal silent this long is not coming.
// Binding may show the user a dialog and waits for them as long as it takes.
constexpr auto kSessionAnswerTime = std::chrono::seconds(30);

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    // The text of shortcutId for one ShortcutName; shortcutNamed maps it back.
    QString id;
    // Outgoing entries carry description and preferred_trigger; the portal's answers carry
    // trigger_description.
    QVariantMap properties;
};

// The two fields go between beginStructure and endStructure in this order, so an entry marshals as
// (sa{sv}).
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the fields in the same order the writer puts them.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace quillmere

// The macro has to stand outside every namespace, so it names the type in full.
Q_DECLARE_METATYPE(quillmere::PortalShortcut)

namespace quillmere {
namespace {

// Every instance calls this, but call_once registers the types only once per process. Both the
// entry and its list must be known to the D-Bus type system before QVariant::fromValue or
// qdbus_cast uses them.
void registerPortalTypes() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
    });
}

// The explicit size lets views without a terminating zero convert correctly.
QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A linear search over kAllShortcuts; ids that are not ours give nullopt, so they are ignored.
std::optional<ShortcutName> shortcutNamed(const QString& id) {
    for (ShortcutName name : kAllShortcuts) {
        if (id == toQString(shortcutId(name))) return name;
    }
    return std::nullopt;
}

QString pathOf(const QVariant& value) {
    // The portal documents the session handle as a string; some send an object path.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

// Returns null without a connected bus, or when the blocking Get of the interface's "version"
// property brings anything but a reply, such as an error or a timeout.
std::unique_ptr<PortalGlobalShortcuts> PortalGlobalShortcuts::create(MainLoop& loop, QDBusConnection bus) {
    if (!bus.isConnected()) return nullptr;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portal::kService, portal::kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kDetectTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        shortcutLog().debug("No global shortcuts portal: {}", reply.errorName().toStdString());
        return nullptr;
    }
    // Properties.Get wraps the value in a variant; the version is only logged.
    const unsigned version = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    shortcutLog().debug("Global shortcuts portal, interface version {}", version);
    // The constructor is private, so the object is made with new rather than std::make_unique.
    return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(loop, std::move(bus)));
}

PortalGlobalShortcuts::PortalGlobalShortcuts(MainLoop& loop, QDBusConnection bus) : loop_(loop), bus_(std::move(bus)) {
    // Registering here means the types are known before any request marshals a shortcut list.
    registerPortalTypes();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() { closeSession(); }

void PortalGlobalShortcuts::registerAll(Handler handler) {
    // The handler is replaced on every call. onDeactivated copies handler_ when it posts, so a
    // running session uses the newest handler from then on.
    handler_ = std::move(handler);
    if (started_) return;
    started_ = true;
    createSession();
}

std::optional<std::string> PortalGlobalShortcuts::binding(ShortcutName name) const {
    const auto found = bindings_.find(name);
    if (found == bindings_.end()) return std::nullopt;
    return found->second;
}

QString PortalGlobalShortcuts::preferredTrigger(ShortcutName name) {
    // For example, a default key 'R' becomes "LOGO+SHIFT+r"; the key is lowercased through
    // unsigned char so that tolower gets a valid argument.
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(shortcutDefaultKey(name))));
    // Modifier names from xkbcommon (Super is LOGO), the key by its keysym name.
    return QStringLiteral("LOGO+SHIFT+") + QLatin1Char(key);
}

void PortalGlobalShortcuts::createSession() {
    const QString sessionToken = portal::nextToken();
    // The deadline is armed before the call. It is reset by the CreateSession answer or by fail,
    // and otherwise fails the whole chain after 30 seconds.
    sessionDeadline_ = ScopedTimer(
        loop_, loop_.postDelayed(kSessionAnswerTime, [this] { fail("the portal did not answer CreateSession"); }));
    const QString predictedSession = portal::objectPath(bus_, QLatin1String("session"), sessionToken);
    request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), sessionToken}},
            [this, predictedSession](const QVariantMap& results) {
                sessionDeadline_.reset();
                const QString session = pathOf(results.value(QStringLiteral("session_handle")));
                // When the results carry no session_handle, the path predicted from the session
                // token is used.
                bindShortcuts(session.isEmpty() ? predictedSession : session);
            });
}

void PortalGlobalShortcuts::bindShortcuts(const QString& sessionPath) {
    // sessionPath_ is kept first, so fail can close the session even when subscribing to the
    // signals does not work.
    sessionPath_ = sessionPath;
    // Key presses arrive as signals of the portal object naming the session.
    const bool listening = bus_.connect(portal::kService, portal::kPath, kInterface, QStringLiteral("Deactivated"),
                                        this, SLOT(onDeactivated(QDBusMessage))) &&
                           bus_.connect(portal::kService, portal::kPath, kInterface, QStringLiteral("ShortcutsChanged"),
                                        this, SLOT(onShortcutsChanged(QDBusMessage)));
    if (!listening) {
        fail("cannot listen to the portal's shortcut signals");
        return;
    }
    // One entry per ShortcutName, each with its description and the preferred trigger built by
    // preferredTrigger.
    QList<PortalShortcut> shortcuts;
    for (ShortcutName name : kAllShortcuts) {
        shortcuts.push_back({toQString(shortcutId(name)),
                             {{QStringLiteral("description"), toQString(shortcutDescription(name))},
                              {QStringLiteral("preferred_trigger"), preferredTrigger(name)}}});
    }
    // No parent window: the application may have none open, and on Wayland
    // a window handle needs an exported surface handle.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(sessionPath)), QVariant::fromValue(shortcuts), QString()}, {},
            [this](const QVariantMap& results) { bound(results); });
}

void PortalGlobalShortcuts::bound(const QVariantMap& results) {
    // Shortcuts missing from the answer are the ones the desktop did not bind.
    bindings_.clear();
    updateBindings(results.value(QStringLiteral("shortcuts")));
    for (ShortcutName name : kAllShortcuts) {
        if (auto trigger = binding(name)) {
            shortcutLog().info("Shortcut {} bound to {}", std::string(shortcutId(name)), *trigger);
        } else {
            shortcutLog().info("Shortcut {}: the desktop left it unbound", std::string(shortcutId(name)));
        }
    }
}

// Entries with unknown ids are skipped. An empty trigger_description erases the binding, and any
// other trigger is stored after shortcutText has converted it.
void PortalGlobalShortcuts::updateBindings(const QVariant& shortcuts) {
    for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(shortcuts)) {
        const auto name = shortcutNamed(shortcut.id);
        if (!name) continue;
        const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        if (trigger.isEmpty()) {
            bindings_.erase(*name);
        } else {
            bindings_[*name] = shortcutText(trigger.toStdString());
        }
    }
}

void PortalGlobalShortcuts::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                    Answer answered) {
    const QString token = portal::nextToken();
    const QString predicted = portal::objectPath(bus_, QLatin1String("request"), token);
    // The predicted path is followed before the call, so the Response cannot outrun the
    // subscription.
    followRequest(predicted);
    // followRequest calls fail when it cannot subscribe, and then nothing is sent.
    if (failed_) return;
    // Kept only to name the method if its Response refuses.
    requestMethod_ = method;
    answered_ = std::move(answered);
    // handle_token is added to the caller's options, for example next to session_handle_token from
    // CreateSession.
    options.insert(QStringLiteral("handle_token"), token);
    arguments.push_back(options);
    QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kPath, kInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, predicted] {
        watcher->deleteLater();
        // After a failure, a late method reply changes nothing.
        if (failed_) return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            fail(method.toStdString() + " failed: " + reply.error().message().toStdString());
            return;
        }
        // A portal that ignores handle_token answers on a path of its own.
        const QString path = reply.value().path();
        // Only when this request's predicted path is still followed. If its Response has already
        // cleared requestPath_, or a later request replaced it, the returned path is not followed.
        if (requestPath_ == predicted && path != predicted) followRequest(path);
    });
}

void PortalGlobalShortcuts::followRequest(const QString& path) {
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(portal::kService, requestPath_, portal::kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
    }
    requestPath_ = path;
    if (path.isEmpty()) return;
    if (!bus_.connect(portal::kService, path, portal::kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(QDBusMessage)))) {
        fail("cannot listen for the portal's answers");
    }
}

void PortalGlobalShortcuts::onResponse(const QDBusMessage& message) {
    if (failed_ || requestPath_.isEmpty() || message.path() != requestPath_) return;
    // Stop following before calling answered, because answered may start the next request, such as
    // BindShortcuts after CreateSession, which sets a new requestPath_.
    followRequest({});
    // std::exchange empties answered_ before the call, so the callback's own request can store its
    // successor.
    const Answer answered = std::exchange(answered_, {});
    if (!answered) return;
    // The first argument is the response code and the second the results dictionary.
    const unsigned code = message.arguments().value(0).toUInt();
    if (code != 0) {
        // 1: the user cancelled; 2: the desktop refused or the request ended otherwise.
        fail(fmt::format("the desktop {} {} (response {})", code == 1 ? "cancelled" : "refused",
                         requestMethod_.toStdString(), code));
        return;
    }
    answered(qdbus_cast<QVariantMap>(message.arguments().value(1)));
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal comes from the shared portal object, so only those naming this session count.
    if (failed_ || sessionPath_.isEmpty() || pathOf(arguments.value(0)) != sessionPath_) return;
    const auto name = shortcutNamed(arguments.value(1).toString());
    // Released rather than pressed, as with the X11 grab: the key is up
    // before whatever the shortcut opens takes the keyboard.
    if (!name || !handler_) return;
    // The handler is copied into the task, so a later registerAll does not change a press already
    // posted.
    loop_.post([handler = handler_, name = *name] { handler(name); });
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (failed_ || sessionPath_.isEmpty() || pathOf(arguments.value(0)) != sessionPath_) return;
    // The user rebound some shortcuts in the desktop's settings.
    const auto before = bindings_;
    updateBindings(arguments.value(1));
    for (ShortcutName name : kAllShortcuts) {
        const auto found = before.find(name);
        const std::optional<std::string> was =
            found == before.end() ? std::nullopt : std::optional<std::string>(found->second);
        // Two nullopts, or equal texts, mean no change.
        if (was == binding(name)) continue;
        shortcutLog().info("Shortcut {} now {}", std::string(shortcutId(name)), binding(name).value_or("unbound"));
    }
}

void PortalGlobalShortcuts::fail(const std::string& why) {
    // Only the first failure is logged and acted on.
    if (failed_) return;
    failed_ = true;
    // The deadline is reset first, so it cannot call fail later. The Response subscription and the
    // pending callback are then dropped, so no answer arrives after the failure.
    sessionDeadline_.reset();
    followRequest({});
    answered_ = {};
    bindings_.clear();
    closeSession();
    shortcutLog().error("Global shortcuts through the desktop portal: {}; they stay unbound", why);
}

void PortalGlobalShortcuts::closeSession() {
    // No session exists before CreateSession has answered, so there is nothing to close.
    if (sessionPath_.isEmpty()) return;
    // Not waited for: the portal also ends the sessions of a client that leaves the bus.
    bus_.send(
        QDBusMessage::createMethodCall(portal::kService, sessionPath_, kSessionInterface, QStringLiteral("Close")));
    // Cleared so the destructor sends no second Close after fail.
    sessionPath_.clear();
}

}  // namespace quillmere
