#include "TestKeyring.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {
const QString kService = QStringLiteral("kva.fsbjvxl.zdadasx");

QString secretToolLookup(const QString& account) { return testsupport::secretToolLookup(kService, account); }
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
