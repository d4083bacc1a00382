// Showing a file in the file manager over D-Bus, on a private bus of the
// test's own (a dbus-daemon with a minimal configuration: nothing is started
// by activation, nothing touches the user's session).

#include "ui/DesktopFileRevealer.h"

#include "QtTestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace quillmere::testing {
namespace {

class PrivateBus {
public:
    PrivateBus() {
        QFile config(folder_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           // Qt's connection asks to eavesdrop while it connects.
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n")
                .arg(folder_.filePath(QStringLiteral("bus")))
                .toUtf8());
        config.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

// Answers ShowItems like a file manager, remembering what it was asked.
class FakeFileManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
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
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("quillmere"));
    }
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(bus.address(), name); }

    PrivateBus bus;
    std::vector<QUrl> openedFolders;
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
    EXPECT_EQ(
        fake.shown[0],
        QStringList{
            QUrl::fromLocalFile(QStringLiteral("/home/sam/Transcripts/Weekly sync — 2025-01-15 1430.md")).toString()});
    QApplication::processEvents();
    EXPECT_TRUE(openedFolders.empty());
    manager.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

TEST_F(RevealerTest, WithoutAFileManagerTheFolderIsOpened) {
    DesktopFileRevealer revealer(openFolder, connect(QStringLiteral("quillmere")));
    revealer.reveal("/home/sam/Transcripts/Weekly.md");
    ASSERT_TRUE(waitFor([&] { return !openedFolders.empty(); }));
    EXPECT_EQ(openedFolders[0], QUrl::fromLocalFile(QStringLiteral("/home/sam/Transcripts")));
}

TEST(RevealerWithoutBusTest, WithoutASessionBusTheFolderIsOpenedAtOnce) {
    std::vector<QUrl> opened;
    DesktopFileRevealer revealer(
        [&](const QUrl& folder) { opened.push_back(folder); },
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
    revealer.reveal("/tmp/notes/a.md");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QStringLiteral("/tmp/notes")));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace quillmere::testing
