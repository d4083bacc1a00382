// Running without a window: the desktop's background portal asked over a
// private bus, with a fake portal that answers as the real one does (the
// Response sent before the reply that names its Request).

#include "ui/desktop/BackgroundPortal.h"

#include "ui/PrivateBus.h"
#include "ui/QtTestEnvironment.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The portal's well-known bus name and object path. The fake registers itself under both on the
// private bus.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Blocks in processEvents until done() holds or a 10 s single-shot timer fires. The timer's
// timeout is itself an event, so the wait always ends; the result is done() checked again.
bool eventually(const std::function<bool()>& done) {
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { expired = true; });
    limit.start(10s);
    while (!done() && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Stands in for the desktop's background portal. It answers RequestBackground and records the
// reason and autostart option of each call.
class FakeBackgroundPortal final : public QDBusVirtualObject {
public:
    // The response is the code carried by the Response signal: the cases map 0 with background
    // true to allowed and 1 to refused. A non-empty error name replaces the whole exchange with an
    // error reply.
    struct Behaviour {
        unsigned response = 0;
        bool background = true;
        QString error = {};  // a D-Bus error name instead of a Request
    };
    explicit FakeBackgroundPortal(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

    // Empty introspection data is enough, because calls are dispatched only through handleMessage.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Any other interface or member returns false, leaving that message unhandled.
        if (message.interface() != QLatin1String("org.freedesktop.portal.Background") ||
            message.member() != QLatin1String("RequestBackground")) {
            return false;
        }
        // Argument 1 holds the options map. A missing autostart is recorded as true, so the test's
        // false check fails unless the client sends autostart=false.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        reasons.push_back(options.value(QStringLiteral("reason")).toString());
        autostart.push_back(options.value(QStringLiteral("autostart"), true).toBool());
        // In error mode only the error reply is sent, and no Response signal.
        if (!behaviour_.error.isEmpty()) {
            connection.send(message.createErrorReply(behaviour_.error, QStringLiteral("No such interface")));
            return true;
        }
        // The request path is built from the caller's unique name with its first character dropped
        // and dots turned into underscores. For example ":1.42" gives
        // ".../request/1_42/<handle_token>". The client can only catch the signal if it subscribed
        // to that path from its own token before calling.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        // The Response carries the code and a results map holding background and autostart=false.
        response << behaviour_.response
                 << QVariantMap{{QStringLiteral("background"), behaviour_.background},
                                {QStringLiteral("autostart"), false}};
        // The signal goes out before the method reply, so a client that subscribes only after the
        // reply arrives misses the answer.
        connection.send(response);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return true;
    }

    // Each handled request adds one entry to both lists.
    std::vector<QString> reasons;
    std::vector<bool> autostart;

private:
    Behaviour behaviour_;
};

struct BackgroundPortalTest : ::testing::Test {
    void SetUp() override {
        // Without a running dbus-daemon the private bus has no address and the test is skipped.
        if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started (scripts/setup.sh installs it)";
    }
    void TearDown() override {
        // Unregisters the fake before the unique_ptr destroys it, and drops both named connections
        // so a later test can reuse the names.
        if (portal) portalBus.unregisterObject(kPortalPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("quillmere"));
    }
    void serve(FakeBackgroundPortal::Behaviour behaviour) {
        portal = std::make_unique<FakeBackgroundPortal>(std::move(behaviour));
        // These ASSERTs only leave serve(), so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(portalBus.registerVirtualObject(kPortalPath, portal.get()));
        ASSERT_TRUE(portalBus.registerService(kPortalService));
    }
    std::optional<BackgroundPortal::Answer> ask(BackgroundPortal& background) {
        std::optional<BackgroundPortal::Answer> answer;
        background.request(QStringLiteral("Keeps recording"), [&](BackgroundPortal::Answer a) { answer = a; });
        // On a timeout the expectation fails and the empty optional is returned.
        EXPECT_TRUE(eventually([&] { return answer.has_value(); }));
        return answer;
    }

    PrivateBus bus;
    // Initialised after bus, because members are constructed in declaration order, so the private
    // bus address already exists.
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal"));
    std::unique_ptr<FakeBackgroundPortal> portal;
};

TEST_F(BackgroundPortalTest, TheDesktopsVerdictIsTheAnswer) {
    using A = BackgroundPortal::Answer;
    struct Case {
        const char* what;
        FakeBackgroundPortal::Behaviour behaviour;
        A answer;
    };
    // A user cancel (response 1) counts as refused. An UnknownMethod error means no portal is
    // there.
    for (const Case& c : {Case{"allowed", {0, true}, A::allowed}, Case{"refused", {0, false}, A::refused},
                          Case{"cancelled by the user", {1, true}, A::refused},
                          Case{"no such interface",
                               {0, true, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
                               A::noPortal}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(serve(c.behaviour));
        // Each case opens its own "quillmere" connection and its own BackgroundPortal, so no
        // answer is cached from an earlier case.
        BackgroundPortal background(QDBusConnection::connectToBus(bus.address(), QStringLiteral("quillmere")));
        EXPECT_EQ(ask(background), c.answer);
        ASSERT_EQ(portal->reasons.size(), 1u);
        EXPECT_EQ(portal->reasons[0], QStringLiteral("Keeps recording"));
        EXPECT_FALSE(portal->autostart[0]) << "starting at login stays the user's choice";

        // Asked once: a later closing of the window gets the same answer at once.
        std::optional<A> again;
        background.request(QStringLiteral("Keeps recording"), [&](A a) { again = a; });
        // The repeated request is answered synchronously from the first answer. again is checked
        // at once, and the fake still counts one call.
        EXPECT_EQ(again, c.answer);
        EXPECT_EQ(portal->reasons.size(), 1u);

        // Takes down the fake and its service name so the next case can register again under the
        // same name.
        portalBus.unregisterObject(kPortalPath);
        portalBus.unregisterService(kPortalService);
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("quillmere"));
    }
}

TEST_F(BackgroundPortalTest, NoPortalOnTheBusLeavesTheChoiceToUs) {
    BackgroundPortal background(QDBusConnection::connectToBus(bus.address(), QStringLiteral("quillmere")));
    // With nothing registered under the portal name the call fails, and the answer is noPortal.
    EXPECT_EQ(ask(background), BackgroundPortal::Answer::noPortal);
}

}  // namespace
}  // namespace quillmere::testing
