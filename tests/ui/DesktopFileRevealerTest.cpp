// Showing a file in the file manager over D-Bus, on a private bus of the
// test's own.

#include "ui/desktop/DesktopFileRevealer.h"

#include "ui/PrivateBus.h"
#include "ui/QtTestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace quillmere::testing {
namespace {

// Answers ShowItems like a file manager, remembering what it was asked.
class FakeFileManager final : public QDBusVirtualObject {
public:
    // Introspection data is empty; handleMessage does all the dispatching.
    QString introspect(const QString&) const override { return {}; }
    // Records the URI list in ShowItems' first argument and sends an empty reply. Other calls are
    // left unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems")) {
            return false;
        }
        shown.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    std::vector<QStringList> shown;
};

// Polls done() for up to 5000 ms, processing events in slices of at most 20 ms each, then returns
// done() checked again.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct RevealerTest : ::testing::Test {
    void SetUp() override {
        if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started (scripts/setup.sh installs it)";
    }
    void TearDown() override {
        // Drops both named connections so the next test can connect under the same names.
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("quillmere"));
    }
    // Each call opens a connection to the private bus under the given name.
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(bus.address(), name); }

    PrivateBus bus;
    std::vector<QUrl> openedFolders;
    // Records folders instead of opening them, so the fallback path can be checked.
    DesktopFileRevealer::OpenFolder openFolder = [this](const QUrl& folder) { openedFolders.push_back(folder); };
};

TEST_F(RevealerTest, AsksTheFileManagerToShowTheFileSelected) {
    QDBusConnection manager = connect(QStringLiteral("file-manager"));
    FakeFileManager fake;
    ASSERT_TRUE(manager.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake));
    ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    DesktopFileRevealer revealer(openFolder, connect(QStringLiteral("quillmere")));
    revealer.reveal("/home/sam/Transcripts/Weekly sync — 2025-01-15 1430.md");
    ASSERT_TRUE(waitFor([&] { return !fake.shown.empty(); }));
    // The file manager receives the path as a file URL string built by QUrl, not as a plain path.
    EXPECT_EQ(
        fake.shown[0],
        QStringList{
            QUrl::fromLocalFile(QStringLiteral("/home/sam/Transcripts/Weekly sync — 2025-01-15 1430.md")).toString()});
    // One more event pass, so a late fallback would show up in openedFolders.
    QApplication::processEvents();
    EXPECT_TRUE(openedFolders.empty());
    // The fake is local, so it is unregistered before it is destroyed at the end of the test.
    manager.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(RevealerTest, WithoutAFileManagerTheFolderIsOpened) {
    DesktopFileRevealer revealer(openFolder, connect(QStringLiteral("quillmere")));
    revealer.reveal("/home/sam/Transcripts/Weekly.md");
    // With no file manager on the bus the call fails, and the parent folder is opened
    // asynchronously, hence the wait.
    ASSERT_TRUE(waitFor([&] { return !openedFolders.empty(); }));
    EXPECT_EQ(openedFolders[0], QUrl::fromLocalFile(QStringLiteral("/home/sam/Transcripts")));
}

TEST(RevealerWithoutBusTest, WithoutASessionBusTheFolderIsOpenedAtOnce) {
    std::vector<QUrl> opened;
    DesktopFileRevealer revealer(
        [&](const QUrl& folder) { opened.push_back(folder); },
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
    revealer.reveal("/tmp/notes/a.md");
    // An unreachable bus makes the revealer open the folder synchronously: the result is checked
    // with no waiting.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QStringLiteral("/tmp/notes")));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace quillmere::testing
