#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "ConsoleCapture.h"
#include "RunTask.h"
#include "TestKeyring.h"
#include "linux/SecretServiceStore.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <optional>

#include <gtest/gtest.h>

namespace {
const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");

QString secretToolLookup(const QString& account) {
    return testsupport::secretToolLookup(kService, account);
}
using testsupport::KeyringLock;
} // namespace

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { VANTIRO_REQUIRE_PRIVATE_KEYRING(store); }
    SecretServiceStore store;
};

TEST_F(SecretServiceTest, StoredItemIsReadByAnotherProcessAndReplacedInPlace) {
    const QString account = QStringLiteral("test-account-%1").arg(QCoreApplication::applicationPid());
    ASSERT_EQ(store.store(kService, account, "first"), SecretStore::success);
    ASSERT_EQ(store.store(kService, account, "second value"), SecretStore::success);

    EXPECT_EQ(secretToolLookup(account), QStringLiteral("second value"));
    const auto lookup = store.load(kService, account);
    EXPECT_EQ(lookup.status, SecretStore::success);
    EXPECT_EQ(lookup.data.value_or(QByteArray()), QByteArray("second value"));

    EXPECT_EQ(store.remove(kService, account), SecretStore::success);
    EXPECT_EQ(store.load(kService, account).status, SecretStore::itemNotFound);
    EXPECT_EQ(store.remove(kService, account), SecretStore::itemNotFound);
}

// A keyring locked after start-up is not waited on: reads, writes and removals answer at once that
// the keyring is locked, the log says so once, and the key is readable again after an unlock.
TEST_F(SecretServiceTest, AKeyringLockedAfterStartUpAnswersAtOnce) {
    const QString account = QStringLiteral("locked-%1").arg(QCoreApplication::applicationPid());
    ASSERT_EQ(store.store(kService, account, "kept"), SecretStore::success);
    testsupport::ConsoleCapture console;
    {
        KeyringLock lock;
        ASSERT_TRUE(lock.locked());
        testsupport::PromptWatch prompts;
        ASSERT_TRUE(prompts.watching());
        EXPECT_EQ(store.load(kService, account).status, SecretStore::interactionNotAllowed);
        EXPECT_EQ(store.load(kService, account).status, SecretStore::interactionNotAllowed);
        EXPECT_EQ(store.store(kService, account, "new"), SecretStore::interactionNotAllowed);
        EXPECT_EQ(store.remove(kService, account), SecretStore::interactionNotAllowed);
        // Nothing asked to unlock it, so nothing waited on a prompt that no one answers.
        EXPECT_EQ(prompts.waitCalls(), QStringList());
        EXPECT_EQ(console.lines().filter(QStringLiteral("keyring unavailable")).size(), 1);
    }
    EXPECT_EQ(store.load(kService, account).data.value_or(QByteArray()), QByteArray("kept"));
    EXPECT_EQ(store.remove(kService, account), SecretStore::success);
}

// libsecret keeps the secret it read and the state it saw: a key read before the keyring was
// locked must not be handed out after it, in the foreground or from the reader thread.
TEST_F(SecretServiceTest, AKeyReadBeforeTheLockIsNotServedAfterIt) {
    const QString account = QStringLiteral("read-then-locked-%1").arg(QCoreApplication::applicationPid());
    ASSERT_EQ(store.store(kService, account, "cached"), SecretStore::success);
    ASSERT_EQ(store.load(kService, account).data.value_or(QByteArray()), QByteArray("cached"));
    ASSERT_EQ(testsupport::runTask(store.loadInBackground(kService, account)).data.value_or(QByteArray()),
              QByteArray("cached"));
    {
        KeyringLock lock;
        ASSERT_TRUE(lock.locked());
        const SecretStore::Lookup now = store.load(kService, account);
        EXPECT_EQ(now.status, SecretStore::interactionNotAllowed);
        EXPECT_FALSE(now.data);
        const SecretStore::Lookup background = testsupport::runTask(store.loadInBackground(kService, account));
        EXPECT_EQ(background.status, SecretStore::interactionNotAllowed);
        EXPECT_FALSE(background.data);
    }
    EXPECT_EQ(testsupport::runTask(store.loadInBackground(kService, account)).data.value_or(QByteArray()),
              QByteArray("cached"));
    EXPECT_EQ(store.remove(kService, account), SecretStore::success);
}

// Writes and reads on the keyring's thread keep the order they were asked in, and the asking thread
// goes on serving its events while a keyring that does not answer holds them all.
TEST_F(SecretServiceTest, BackgroundWritesAndReadsKeepTheirOrderWhileTheCallerRuns) {
    const QString account = QStringLiteral("background-%1").arg(QCoreApplication::applicationPid());
    ASSERT_EQ(store.store(kService, account, "before"), SecretStore::success);
    std::optional<QCoro::Task<int>> storing;
    std::optional<QCoro::Task<SecretStore::Lookup>> reading;
    {
        testsupport::FrozenKeyring frozen;
        ASSERT_TRUE(frozen.frozen());
        storing.emplace(store.storeInBackground(kService, account, "frozen write"));
        reading.emplace(store.loadInBackground(kService, account));
        EXPECT_FALSE(storing->isReady());
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        EXPECT_TRUE(testsupport::waitUntil([&] { return ticks >= 5; }));
        EXPECT_FALSE(storing->isReady()); // still held by the keyring
    }
    EXPECT_EQ(testsupport::runTask(std::move(*storing), std::chrono::seconds(60)), SecretStore::success);
    const SecretStore::Lookup read = testsupport::runTask(std::move(*reading), std::chrono::seconds(60));
    // The read waited behind the write (or gave up at its limit, saying so): never the old value.
    if (read.status == SecretStore::success) {
        EXPECT_EQ(read.data.value_or(QByteArray()), QByteArray("frozen write"));
    } else {
        EXPECT_EQ(read.status, SecretStore::notAvailable);
    }
    EXPECT_EQ(secretToolLookup(account), QStringLiteral("frozen write"));
    auto removing = store.removeInBackground(kService, account);
    auto readingAgain = store.loadInBackground(kService, account);
    EXPECT_EQ(testsupport::runTask(std::move(removing)), SecretStore::success);
    EXPECT_EQ(testsupport::runTask(std::move(readingAgain)).status, SecretStore::itemNotFound);
}

// A key set by hand with secret-tool is the same item: read, replaced and removed by service and account.
TEST_F(SecretServiceTest, ItemStoredBySecretToolIsFoundByServiceAndAccount) {
    const QString account = QStringLiteral("hand-set-%1").arg(QCoreApplication::applicationPid());
    QProcess tool;
    tool.start("secret-tool", {"store", "--label=test", "service", kService, "account", account});
    ASSERT_TRUE(tool.waitForStarted(5000));
    tool.write("typed by hand");
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    EXPECT_EQ(store.load(kService, account).data.value_or(QByteArray()), QByteArray("typed by hand"));
    ASSERT_EQ(store.store(kService, account, "replaced"), SecretStore::success);
    EXPECT_EQ(store.load(kService, account).data.value_or(QByteArray()), QByteArray("replaced"));
    EXPECT_EQ(secretToolLookup(account), QStringLiteral("replaced"));
    EXPECT_EQ(store.remove(kService, account), SecretStore::success);
    EXPECT_EQ(secretToolLookup(account), QString());
}

// Without a Secret Service every call answers at once with "not available", and the log says so once.
TEST(SecretServiceUnavailable, ReportedOnceAndNoCallWaits) {
    if (qEnvironmentVariableIsSet("VANTIRO_NO_BUS_CHILD")) {
        testsupport::ConsoleCapture console;
        SecretServiceStore store;
        EXPECT_FALSE(store.isAvailable());
        EXPECT_EQ(store.store(kService, "api-key-openai", "sk-never-stored"), SecretStore::notAvailable);
        EXPECT_EQ(store.load(kService, "api-key-openai").status, SecretStore::notAvailable);
        EXPECT_EQ(store.remove(kService, "api-key-openai"), SecretStore::notAvailable);
        EXPECT_EQ(console.lines(),
                  QStringList{"⚠️ Keychain: keyring unavailable (no Secret Service, or its keyring is locked)"});
        EXPECT_FALSE(console.text().contains("sk-never-stored"));
        return;
    }
    // The same test in a process whose session bus does not exist.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANTIRO_NO_BUS_CHILD", "1");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantiro-bus");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("DISPLAY"); // no D-Bus auto-launch
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SecretServiceUnavailable.ReportedOnceAndNoCallWaits"});
    // A call waiting on the missing bus would run into D-Bus's own 25 s time-out.
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

// A read in the background that the keyring does not answer within its limit says so apart from a
// locked keyring, which answers at once.
TEST_F(SecretServiceTest, AReadWithoutAnAnswerIsToldApartFromALockedKeyring) {
    const QString account = QStringLiteral("no-answer-%1").arg(QCoreApplication::applicationPid());
    ASSERT_EQ(store.store(kService, account, "held"), SecretStore::success);
    testsupport::ConsoleCapture console;
    {
        testsupport::FrozenKeyring frozen;
        ASSERT_TRUE(frozen.frozen());
        const SecretStore::Lookup read =
            testsupport::runTask(store.loadInBackground(kService, account), std::chrono::seconds(60));
        EXPECT_FALSE(read.answered);
        EXPECT_EQ(read.status, SecretStore::notAvailable);
        EXPECT_FALSE(read.data.has_value());
    }
    EXPECT_TRUE(console.lines().contains(QStringLiteral("⚠️ Keychain: the keyring did not answer in time")))
        << console.text().toStdString();
    {
        KeyringLock lock;
        ASSERT_TRUE(lock.locked());
        const SecretStore::Lookup read =
            testsupport::runTask(store.loadInBackground(kService, account), std::chrono::seconds(60));
        EXPECT_TRUE(read.answered);
        EXPECT_EQ(read.status, SecretStore::interactionNotAllowed);
    }
    const SecretStore::Lookup again = testsupport::runTask(store.loadInBackground(kService, account));
    EXPECT_TRUE(again.answered);
    EXPECT_EQ(again.data.value_or(QByteArray()), QByteArray("held"));
    EXPECT_EQ(store.remove(kService, account), SecretStore::success);
}
