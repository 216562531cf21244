/*
 * Checks what the desktop is asked to show after addContact has written a card. Each test opens
 * its own named session bus connection, registers an object under the file manager's path and
 * takes the file manager's service name, all before addContact runs. The outcome is then read from
 * the URIs the object recorded, from FakeOpener or from the captured console. At the end the name
 * is released and the connection dropped, so that the next test can take the name for its own
 * object.
 */
#include "ContactTestSupport.h"
#include "Printers.h"

#include "ConsoleCapture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QObject>

#include <gtest/gtest.h>

namespace {

// A file manager on the session bus that records what it is asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        // Adds to the list instead of replacing it, so a second request for the same card would
        // leave two entries and fail the exact comparison in the test.
        shown += uris;
    }
};

TEST(RevealContact, TheFileManagerShowsTheCard) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("filemanager"));
    ASSERT_TRUE(bus.isConnected()) << "the test environment has a session bus";
    FakeFileManager manager;
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(contacttest::takeFileManagerName(bus));

    testsupport::TempEnvironment env;
    contacttest::FakeOpener opener;
    contacttest::addContact({{"firstName", "Ann"}, {"emails", {"ann@x.org"}}});
    // The call arrives through the event loop of this thread, where the manager lives, so the wait
    // gives it the turns it needs.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager.shown.isEmpty(); }));
    const QStringList files = contacttest::cardFiles(env);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(manager.shown,
              QStringList{
                  QUrl::fromLocalFile(contacttest::contactsFolder(env) + QLatin1Char('/') + files.first()).toString()});
    EXPECT_EQ(opener.openedUnder(contacttest::contactsFolder(env)), QString())
        << "nothing is opened when the file manager answers";

    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("filemanager"));
}

// A file manager service that cannot show anything, as when none is installed.
class RefusingFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public Q_SLOTS:
    void ShowItems(const QStringList&, const QString&) {
        // An error reply takes the place of the normal return, so the caller gets ServiceUnknown
        // although the name has an owner and the object was reached.
        sendErrorReply(QDBusError::ServiceUnknown, QStringLiteral("no file manager here"));
    }
};

// Without a file manager on the bus, the card's folder is opened only when the desktop opens
// folders with a file manager; a web browser there is never started.
TEST(RevealContact, WithoutAFileManagerServiceOnlyAFileManagerOpensTheFolder) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("refusing"));
    ASSERT_TRUE(bus.isConnected()) << "the test environment has a session bus";
    RefusingFileManager manager;
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(contacttest::takeFileManagerName(bus));
    const struct {
        const char* name;
        const char* categories;
        bool opens;
    } cases[] = {
        {"a web browser opens folders", "Network;WebBrowser;", false},
        {"a file manager opens folders", "System;Utility;FileManager;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempEnvironment env;
        testsupport::ConsoleCapture console;
        // The opener's categories must be in place before addContact, because the choice between
        // opening the folder and reporting is made on them.
        ASSERT_TRUE(contacttest::setFolderOpener(env, c.categories));
        contacttest::FakeOpener opener;
        contacttest::addContact({{"firstName", "Ann"}, {"emails", {"ann@x.org"}}});
        const QString folder = contacttest::contactsFolder(env);
        if (c.opens) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return !opener.openedUnder(folder).isEmpty(); }));
            EXPECT_EQ(opener.openedUnder(folder), folder + QLatin1Char('\n'));
        } else {
            const QString said = QStringLiteral("No file manager to show ") + folder +
                                 QStringLiteral(" in: its opener is vt-opener.desktop");
            // Waiting for the console line first shows that the decision has been taken; an empty
            // opener record checked right after addContact could merely mean that nothing had
            // happened yet.
            EXPECT_TRUE(testsupport::waitUntil([&] { return console.lines().contains(said); }))
                << console.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(opener.openedUnder(folder), QString());
        }
    }
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("refusing"));
}

} // namespace

#include "RevealTest.moc"
