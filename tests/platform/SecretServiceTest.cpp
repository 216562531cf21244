#include "TempEnvironment.h"
#include "platform/SecretStore.h"

#include <QDirIterator>
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {
const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");

QString secretToolLookup(const QString& account) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {"lookup", "service", kService, "account", account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!store.isAvailable())
            GTEST_SKIP() << "no unlocked Secret Service in this session";
    }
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
