// The portal's global shortcuts against a fake portal on a private bus: the
// Request/Response exchange, the bindings the desktop answers with, key
// releases, rebinding, and every way the portal can say no.

#include "ui/desktop/PortalGlobalShortcuts.h"

#include "platform/Log.h"
#include "platform/VirtualMainLoop.h"

#include "ui/PrivateBus.h"
#include "ui/QtTestEnvironment.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quillmere::testing {

// One entry of an a(sa{sv}) shortcut list, marshalled here independently of
// the code under test.
struct WireShortcut {
    // The shortcut id sent on the wire, for example "startRecording".
    QString id;
    // The a{sv} properties: description and preferred_trigger when the application asks,
    // trigger_description when the desktop answers.
    QVariantMap properties;
};

// Writes one (sa{sv}) struct; the structure markers make id and properties a single struct on the
// wire rather than two loose values.
inline QDBusArgument& operator<<(QDBusArgument& argument, const WireShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads fields back in the same order as they are written, so what the application sent can be
// compared field by field.
inline const QDBusArgument& operator>>(const QDBusArgument& argument, WireShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace quillmere::testing

// Lets QVariant hold a WireShortcut, which QVariant::fromValue and qdbus_cast below need; the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(quillmere::testing::WireShortcut)

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Runs the Qt event loop until `done`, waking for each event (D-Bus messages
// arrive as events). The limit only ends a test that would otherwise hang.
bool eventually(const std::function<bool()>& done) {
    // Set from the timer's timeout; the timer's own event also ends a WaitForMoreEvents wait, so
    // the loop stops even when no D-Bus message ever arrives.
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { expired = true; });
    limit.start(10s);
    while (!done() && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Checked once more after the loop, so the result reflects the condition and not only whether
    // time ran out.
    return done();
}

// Where the portal documents its Request and Session objects.
QString portalObject(const QString& kind, const QString& sender, const QString& token) {
    // The sender's unique name loses its leading colon and has dots turned into underscores: for
    // sender ":1.42", kind "request" and token "t" the path is
    // "/org/freedesktop/portal/desktop/request/1_42/t".
    QString mangled = sender.mid(1);
    mangled.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QLatin1Char('/') + kind + QLatin1Char('/') + mangled + QLatin1Char('/') + token;
}

// A desktop portal with GlobalShortcuts, answering from a thread of its own
// (the application asks for the interface version with a blocking call).
// Each Response is sent before the reply that names its Request, as a fast
// portal may: only a client listening on the documented path gets it.
class FakePortal final : public QDBusVirtualObject {
public:
    // The defaults make a portal that cooperates; each field switches on one way of refusing or
    // staying silent.
    struct Behaviour {
        bool offersShortcuts = true;
        bool answersCreateSession = true;
        // Response codes follow the portal's Request convention: 0 is success, 1 the user
        // cancelled, 2 any other refusal.
        unsigned createSessionResponse = 0;
        unsigned bindResponse = 0;
        QString bindError = {};                   // a D-Bus error name instead of a Request
        std::map<QString, QString> granted = {};  // id → trigger_description
    };

    explicit FakePortal(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        // Properties.Get is how the interface version is read; answering InvalidArgs, for another
        // interface or when shortcuts are not offered, is how an absent GlobalShortcuts is played.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
            if (!behaviour_.offersShortcuts || message.arguments().value(0).toString() != kShortcutsInterface) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such interface")));
            } else {
                // Interface version 2, wrapped in QDBusVariant so the reply carries a variant as
                // Properties.Get does.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(2u))));
            }
            return true;
        }
        // Session.Close arrives on the session's own path; recording that path lets tests check
        // which session was given up.
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == "Close") {
            {
                std::lock_guard lock(mutex_);
                closed_.push_back(message.path());
            }
            wakeTheTest();
            connection.send(message.createReply());
            return true;
        }
        // Other interfaces are not handled here.
        if (message.interface() != kShortcutsInterface) return false;
        if (member == "CreateSession") return createSession(message, connection);
        if (member == "BindShortcuts") return bindShortcuts(message, connection);
        return false;
    }

    // Each accessor copies under the mutex, because handleMessage writes from the portal thread
    // while the test thread reads.
    std::vector<QString> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    QString session() const {
        std::lock_guard lock(mutex_);
        return session_;
    }
    std::vector<WireShortcut> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    QString parentWindow() const {
        std::lock_guard lock(mutex_);
        return parentWindow_;
    }
    std::vector<QString> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // The test waits for events on its own thread; what the portal records
    // here must wake it.
    static void wakeTheTest() {
        // Queues an empty call on the application object in the main thread; its arrival is an
        // event that ends a WaitForMoreEvents wait, so eventually re-checks its condition.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }

    // Reads one string option out of the a{sv} argument at position optionsIndex.
    static QString token(const QDBusMessage& message, int optionsIndex, const char* key) {
        return qdbus_cast<QVariantMap>(message.arguments().value(optionsIndex)).value(QLatin1String(key)).toString();
    }

    void respond(const QDBusConnection& connection, const QString& request, unsigned code,
                 const QVariantMap& results) const {
        // The Response signal comes from the Request object's path with a code (u) and results
        // (a{sv}); only a client matching that path receives it.
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        connection.send(response);
    }

    bool createSession(const QDBusMessage& message, const QDBusConnection& connection) {
        // Both paths are predicted from the sender and the tokens the client put in the options at
        // argument 0, so the client can listen before the reply arrives.
        const QString request =
            portalObject(QStringLiteral("request"), message.service(), token(message, 0, "handle_token"));
        const QString session =
            portalObject(QStringLiteral("session"), message.service(), token(message, 0, "session_handle_token"));
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(message.member());
            session_ = session;
        }
        wakeTheTest();
        // Sent before the method reply below, so a client that only subscribes after learning the
        // path from the reply misses it.
        if (behaviour_.answersCreateSession) {
            respond(connection, request, behaviour_.createSessionResponse,
                    {{QStringLiteral("session_handle"), session}});
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return true;
    }

    bool bindShortcuts(const QDBusMessage& message, const QDBusConnection& connection) {
        // Arguments are session (o), shortcuts (a(sa{sv})), parent window (s) and options (a{sv}).
        const QList<QVariant> arguments = message.arguments();
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(message.member());
            const QList<WireShortcut> shortcuts = qdbus_cast<QList<WireShortcut>>(arguments.value(1));
            asked_.assign(shortcuts.begin(), shortcuts.end());
            parentWindow_ = arguments.value(2).toString();
            // A wrong signature or a session other than the one created overwrites the recorded
            // parent window, so a test checking that window also catches a malformed call.
            if (message.signature() != QLatin1String("oa(sa{sv})sa{sv}") ||
                arguments.value(0).value<QDBusObjectPath>().path() != session_) {
                parentWindow_ = QStringLiteral("<malformed call>");
            }
        }
        wakeTheTest();
        // With bindError set the call fails outright: no Request path and no Response signal.
        if (!behaviour_.bindError.isEmpty()) {
            connection.send(message.createErrorReply(behaviour_.bindError, QStringLiteral("Not allowed")));
            return true;
        }
        const QString request =
            portalObject(QStringLiteral("request"), message.service(), token(message, 3, "handle_token"));
        QList<WireShortcut> bound;
        // Only ids in granted come back, each with its trigger_description; asked ids missing from
        // the map are left out of the answer.
        for (const auto& [id, trigger] : behaviour_.granted) {
            bound.push_back({id,
                             {{QStringLiteral("description"), QStringLiteral("whatever")},
                              {QStringLiteral("trigger_description"), trigger}}});
        }
        respond(connection, request, behaviour_.bindResponse,
                {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return true;
    }

    // Never changes after construction, so the portal thread reads it without the lock.
    const Behaviour behaviour_;
    // mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<QString> calls_;
    QString session_;
    std::vector<WireShortcut> asked_;
    QString parentWindow_;
    std::vector<QString> closed_;
};

struct PortalShortcutsTest : ::testing::Test {
    static void SetUpTestSuite() {
        // Registered once per suite, before any test, so Qt D-Bus can marshal a WireShortcut and a
        // list of them.
        qDBusRegisterMetaType<WireShortcut>();
        qDBusRegisterMetaType<QList<WireShortcut>>();
    }
    void SetUp() override {
        if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started (scripts/setup.sh installs it)";
    }
    void TearDown() override {
        // The client goes first so its Session.Close still reaches a live portal; the object is
        // unregistered before its thread stops and the thread stops before the object is
        // destroyed, since the object lives on that thread.
        shortcuts.reset();
        if (portal) {
            portalBus.unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
            portalThread.quit();
            portalThread.wait();
            portal.reset();
        }
        // Named connections are dropped so the next test's connectToBus under the same names opens
        // a fresh connection to its own private bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("quillmere"));
    }

    void servePortal(FakePortal::Behaviour behaviour) {
        portal = std::make_unique<FakePortal>(std::move(behaviour));
        // Registering gives the object a child, which must move along with it.
        ASSERT_TRUE(portalBus.registerVirtualObject(kPortalPath, portal.get(), QDBusConnection::SubPath));
        // Moved after registering so the child made by registration moves too; messages are then
        // handled on portalThread, leaving the main thread free to make blocking calls.
        portal->moveToThread(&portalThread);
        portalThread.start();
        // The service name is claimed last, so the portal only becomes reachable once its object
        // is registered and its thread runs.
        ASSERT_TRUE(portalBus.registerService(kPortalService));
    }

    std::unique_ptr<PortalGlobalShortcuts> openShortcuts() {
        // create returns null when the portal cannot be used; the absence tests below depend on
        // that.
        return PortalGlobalShortcuts::create(loop,
                                             QDBusConnection::connectToBus(bus.address(), QStringLiteral("quillmere")));
    }

    // Starts binding and waits for the portal's answer to be read.
    void bindWith(std::map<QString, QString> granted) {
        // Only granted is set; every other Behaviour field keeps its cooperating default.
        ASSERT_NO_FATAL_FAILURE(servePortal({.granted = std::move(granted)}));
        shortcuts = openShortcuts();
        ASSERT_NE(shortcuts, nullptr);
        shortcuts->registerAll([this](ShortcutName name) { released.push_back(name); });
        // Waits on startRecording's binding, so callers must grant startRecording or the wait runs
        // out.
        ASSERT_TRUE(eventually([&] { return shortcuts->binding(ShortcutName::startRecording).has_value(); }));
    }

    void emitFromPortal(const QString& member, const QList<QVariant>& arguments) {
        // Signals come from the portal's main path on the shortcuts interface; which session they
        // belong to is their first argument.
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kShortcutsInterface, member);
        signal.setArguments(arguments);
        ASSERT_TRUE(portalBus.send(signal));
    }

    void release(const QString& session, const QString& id) {
        // Deactivated carries session (o), shortcut id (s), timestamp (t) and options (a{sv}).
        emitFromPortal(QStringLiteral("Deactivated"), {QVariant::fromValue(QDBusObjectPath(session)), id,
                                                       QVariant::fromValue(qulonglong(1234)), QVariantMap()});
    }

    PrivateBus bus;
    // Declared after bus because members are initialised in declaration order and this connection
    // needs the bus address.
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal"));
    QThread portalThread;
    std::unique_ptr<FakePortal> portal;
    // Handlers are dispatched on this virtual loop, so tests must run its pending work to see
    // them.
    VirtualMainLoop loop;
    std::unique_ptr<PortalGlobalShortcuts> shortcuts;
    std::vector<ShortcutName> released;
};

TEST_F(PortalShortcutsTest, AsksForTheFourShortcutsAndKeepsWhatTheDesktopBound) {
    ASSERT_NO_FATAL_FAILURE(bindWith({{QStringLiteral("startRecording"), QStringLiteral("Super+Shift+R")},
                                      {QStringLiteral("pauseResumeRecording"), QStringLiteral("Super+Shift+P")},
                                      {QStringLiteral("endMeeting"), QStringLiteral("Ctrl+Alt+E")}}));

    struct Asked {
        QString id, description, trigger;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;
    for (const WireShortcut& shortcut : portal->asked()) {
        asked.push_back({shortcut.id, shortcut.properties.value(QStringLiteral("description")).toString(),
                         shortcut.properties.value(QStringLiteral("preferred_trigger")).toString()});
    }
    // Preferred triggers are sent in the portal's syntax, while the bindings checked below keep
    // the desktop's trigger_description verbatim.
    const std::vector<Asked> expected{
        {"startRecording", "Start Recording", "LOGO+SHIFT+r"},
        {"pauseResumeRecording", "Pause or Resume Recording", "LOGO+SHIFT+p"},
        {"endMeeting", "End Meeting", "LOGO+SHIFT+s"},
        {"toggleWindow", "Show or Hide Window", "LOGO+SHIFT+t"},
    };
    EXPECT_EQ(asked, expected);
    // The application names no parent window; a malformed call would leave "<malformed call>" here
    // instead.
    EXPECT_EQ(portal->parentWindow(), QString());

    EXPECT_EQ(shortcuts->binding(ShortcutName::startRecording), "Super+Shift+R");
    EXPECT_EQ(shortcuts->binding(ShortcutName::pauseResumeRecording), "Super+Shift+P");
    EXPECT_EQ(shortcuts->binding(ShortcutName::endMeeting), "Ctrl+Alt+E");
    // Left out of the answer: the desktop did not bind it.
    EXPECT_FALSE(shortcuts->binding(ShortcutName::toggleWindow).has_value());
}

TEST_F(PortalShortcutsTest, ReleasingAShortcutOfOurSessionRunsTheHandlerOnTheLoop) {
    ASSERT_NO_FATAL_FAILURE(bindWith({{QStringLiteral("startRecording"), QStringLiteral("Super+Shift+R")}}));
    const QString session = portal->session();

    // Pressing is not acting; another session's key and an unknown id are not ours.
    emitFromPortal(QStringLiteral("Activated"),
                   {QVariant::fromValue(QDBusObjectPath(session)), QStringLiteral("startRecording"),
                    QVariant::fromValue(qulonglong(1)), QVariantMap()});
    // Wrong session; then an id the application does not know; then endMeeting, which counts
    // although the desktop never bound it.
    release(kPortalPath + QStringLiteral("/session/1_99/other"), QStringLiteral("toggleWindow"));
    release(session, QStringLiteral("startDancing"));
    release(session, QStringLiteral("endMeeting"));
    // The handler runs through the virtual loop, so each wake-up runs its pending work before
    // checking.
    ASSERT_TRUE(eventually([&] {
        loop.runPending();
        return !released.empty();
    }));
    // Only the release of our own known id got through: the press, the other session's key and the
    // unknown id were all ignored.
    EXPECT_EQ(released, std::vector<ShortcutName>{ShortcutName::endMeeting});
}

TEST_F(PortalShortcutsTest, RebindingInTheDesktopUpdatesTheBindings) {
    ASSERT_NO_FATAL_FAILURE(bindWith({{QStringLiteral("startRecording"), QStringLiteral("Super+Shift+R")},
                                      {QStringLiteral("endMeeting"), QStringLiteral("Super+Shift+S")}}));

    // An entry with a trigger_description sets that binding, an entry without one clears it, and
    // ids left out keep what they had.
    const QList<WireShortcut> changed{
        {QStringLiteral("toggleWindow"), {{QStringLiteral("trigger_description"), QStringLiteral("Super+W")}}},
        {QStringLiteral("startRecording"), {{QStringLiteral("description"), QStringLiteral("Start Recording")}}},
    };
    emitFromPortal(QStringLiteral("ShortcutsChanged"),
                   {QVariant::fromValue(QDBusObjectPath(portal->session())), QVariant::fromValue(changed)});
    ASSERT_TRUE(eventually([&] { return shortcuts->binding(ShortcutName::toggleWindow).has_value(); }));
    EXPECT_EQ(shortcuts->binding(ShortcutName::toggleWindow), "Super+W");
    EXPECT_FALSE(shortcuts->binding(ShortcutName::startRecording).has_value());
    EXPECT_EQ(shortcuts->binding(ShortcutName::endMeeting), "Super+Shift+S");  // not in the change
}

TEST_F(PortalShortcutsTest, GoingAwayClosesThePortalSession) {
    ASSERT_NO_FATAL_FAILURE(bindWith({{QStringLiteral("startRecording"), QStringLiteral("Super+Shift+R")}}));
    // Destroying the client is what closes its portal session.
    shortcuts.reset();
    ASSERT_TRUE(eventually([&] { return !portal->closed().empty(); }));
    EXPECT_EQ(portal->closed(), std::vector<QString>{portal->session()});
}

// The ways the portal can refuse; each leaves every shortcut unbound, logs one
// error, and gives up the session it had opened.
struct Refusal {
    const char* name;
    FakePortal::Behaviour behaviour;
    // The calls the portal must have received before the test looks for the error.
    std::vector<QString> callsMade;
    // Whether a session was opened and must be closed again.
    bool sessionOpened;
};

// Lets gtest print a case by its name.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

struct PortalRefusalTest : PortalShortcutsTest, ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusalTest, LeavesTheShortcutsUnboundAndSaysSoOnce) {
    ScopedLogCapture capture;
    // Counts error records in the Shortcuts category, so other logging is not counted.
    auto errors = [&] {
        const auto records = capture.sink().records();
        return std::count_if(records.begin(), records.end(), [](const LogRecord& record) {
            return record.category == "Shortcuts" && record.level == LogLevel::error;
        });
    };
    ASSERT_NO_FATAL_FAILURE(servePortal(GetParam().behaviour));
    shortcuts = openShortcuts();
    ASSERT_NE(shortcuts, nullptr);
    shortcuts->registerAll([this](ShortcutName name) { released.push_back(name); });

    // Waits for the full call sequence first, so the error check below cannot come before the last
    // call.
    ASSERT_TRUE(eventually([&] { return portal->calls() == GetParam().callsMade; }));
    // No Response ever arrives in this case, so only the virtual loop can end the wait; a minute
    // of virtual time lets a timeout of up to that length run out.
    if (!GetParam().behaviour.answersCreateSession) loop.advance(1min);
    ASSERT_TRUE(eventually([&] { return errors() > 0; }));
    if (GetParam().sessionOpened) {
        ASSERT_TRUE(eventually([&] { return !portal->closed().empty(); }));
        EXPECT_EQ(portal->closed(), std::vector<QString>{portal->session()});
    }

    // Exactly one error for the refusal, and destroying the client adds none.
    EXPECT_EQ(errors(), 1);
    for (ShortcutName name : kAllShortcuts) EXPECT_FALSE(shortcuts->binding(name).has_value()) << shortcutId(name);
    shortcuts.reset();
    EXPECT_EQ(errors(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Portal, PortalRefusalTest,
    ::testing::Values(Refusal{"SessionRefused", {.createSessionResponse = 2}, {"CreateSession"}, false},
                      Refusal{"SessionNeverAnswered", {.answersCreateSession = false}, {"CreateSession"}, false},
                      Refusal{"UserCancelledTheBinding",
                              {.bindResponse = 1, .granted = {{"startRecording", "Super+Shift+R"}}},
                              {"CreateSession", "BindShortcuts"},
                              true},
                      Refusal{"DesktopRefusedTheBinding",
                              {.bindResponse = 2, .granted = {{"startRecording", "Super+Shift+R"}}},
                              {"CreateSession", "BindShortcuts"},
                              true},
                      Refusal{"BindingIsAnError",
                              {.bindError = "org.freedesktop.DBus.Error.AccessDenied"},
                              {"CreateSession", "BindShortcuts"},
                              true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Without the interface there is nothing to fall back from: create() says none.
struct Absence {
    const char* name;
    bool portalRuns;
};

void PrintTo(const Absence& absence, std::ostream* out) { *out << absence.name; }

struct PortalAbsenceTest : PortalShortcutsTest, ::testing::WithParamInterface<Absence> {};

TEST_P(PortalAbsenceTest, GivesNoShortcuts) {
    // The portal runs but declines GlobalShortcuts through Properties.Get; otherwise nothing holds
    // the service name at all.
    if (GetParam().portalRuns) {
        ASSERT_NO_FATAL_FAILURE(servePortal({.offersShortcuts = false}));
    }
    EXPECT_EQ(openShortcuts(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalAbsenceTest,
                         ::testing::Values(Absence{"NoPortalOnTheBus", false},
                                           Absence{"PortalWithoutGlobalShortcuts", true}),
                         [](const ::testing::TestParamInfo<Absence>& info) { return std::string(info.param.name); });

TEST(PortalWithoutBusTest, GivesNoShortcuts) {
    VirtualMainLoop loop;
    // A bus address that cannot be reached also gives no shortcuts instead of failing later.
    EXPECT_EQ(
        PortalGlobalShortcuts::create(loop, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                          QStringLiteral("nowhere"))),
        nullptr);
    // Drops the named connection so it does not outlive the test.
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace quillmere::testing
