#include "ContactTestSupport.h"
#include "Printers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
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
        shown += uris;
    }
};

TEST(RevealContact, TheFileManagerShowsTheCard) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("filemanager"));
    ASSERT_TRUE(bus.isConnected()) << "the test environment has a session bus";
    FakeFileManager manager;
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    testsupport::TempEnvironment env;
    contacttest::FakeOpener opener;
    contacttest::addContact({{"firstName", "Ann"}, {"emails", {"ann@x.org"}}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager.shown.isEmpty(); }));
    const QStringList files = contacttest::cardFiles(env);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(manager.shown,
              QStringList{
                  QUrl::fromLocalFile(contacttest::contactsFolder(env) + QLatin1Char('/') + files.first()).toString()});
    EXPECT_EQ(opener.opened(), QString()) << "nothing is opened when the file manager answers";

    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("filemanager"));
}

} // namespace

#include "RevealTest.moc"
