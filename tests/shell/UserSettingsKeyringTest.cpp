/*
 * Stores an API key through UserSettings in the session's real secret store, reads it back by two
 * routes, then scans the home directory for the key's bytes and finally clears it.
 */
#include "TestKeyring.h"
#include "WaitingKeyring.h"
#include "common/UserSettings.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs against the real Secret Service of the test session.
TEST(UserSettingsKeyring, KeyIsReadBackByAnotherProcessAndNeverStoredInTheClear) {
    VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
    // Placed under home so that the scan below also covers the defaults file.
    QTemporaryDir dir(QDir::home().filePath("settings-XXXXXX"));
    Defaults defaults(dir.filePath("defaults.conf"));
    UserSettings settings(defaults, SecretStore::shared());
    // The process id keeps a key left by another run from matching.
    const QString key = QStringLiteral("sk-test-%1-Zq9").arg(QCoreApplication::applicationPid());

    settings.setOpenAIAPIKey(key);
    settings.setUserName("Ada"); // something in the defaults file too

    EXPECT_EQ(testsupport::secretToolLookup(settings.serviceName, "api-key-openai"), key);
    EXPECT_EQ(testsupport::WaitingKeyring::openAIAPIKey(settings), key);

    const QByteArray needle = key.toUtf8();
    const testsupport::HomeScan scan = testsupport::scanHomeFor(needle);
    EXPECT_TRUE(scan.containing.isEmpty()) << "key found in the clear in " << scan.containing.join(", ").toStdString();
    // Without this, a scan that opened no file would pass as well.
    EXPECT_GT(scan.scanned, 0);

    settings.setOpenAIAPIKey("");
    EXPECT_EQ(testsupport::WaitingKeyring::openAIAPIKey(settings), "");
}
