#include "TestKeyring.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "shell/UserSettings.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs against the real Secret Service of the test session.
TEST(UserSettingsKeyring, KeyIsReadBackByAnotherProcessAndNeverStoredInTheClear) {
    VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
    QTemporaryDir dir(QDir::home().filePath("settings-XXXXXX"));
    Defaults defaults(dir.filePath("defaults.conf"));
    UserSettings settings(defaults, SecretStore::shared());
    const QString key = QStringLiteral("sk-test-%1-Zq9").arg(QCoreApplication::applicationPid());

    settings.setOpenAIAPIKey(key);
    settings.setUserName("Ada"); // something in the defaults file too

    EXPECT_EQ(testsupport::secretToolLookup(settings.serviceName, "api-key-openai"), key);
    EXPECT_EQ(settings.openAIAPIKey(), key);

    const QByteArray needle = key.toUtf8();
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    int scanned = 0;
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.size() > 64 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
            continue;
        ++scanned;
        EXPECT_FALSE(f.readAll().contains(needle)) << "key found in the clear in " << f.fileName().toStdString();
    }
    EXPECT_GT(scanned, 0);

    settings.setOpenAIAPIKey("");
    EXPECT_EQ(settings.openAIAPIKey(), "");
}
