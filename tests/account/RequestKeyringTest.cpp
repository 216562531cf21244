/*
 * Runs account operations against a real keyring, a settings file on disk and a local HTTP server,
 * to see where the token ends up. Each test plants a token, lets the shared request object act,
 * and then looks from outside, through a separate lookup tool and the raw files.
 */
#include "AccountTestSupport.h"

#include "LoopbackServer.h"
#include "RunTask.h"
#include "TestKeyring.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace accounttest;
using testsupport::CannedReply;

// Against the real Secret Service of the test session.
class RequestKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands first because the steps below delete an entry from whatever keyring is in use.
        VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
        m_defaults = std::make_unique<Defaults>(m_dir.filePath("Vantiro.conf"));
        Defaults::setStandard(m_defaults.get());
        setUpAccountClient(HttpClient::shared(), Corrial::Environment{server.baseUrl()});
        SecretStore::shared().remove(service, account);
    }
    void TearDown() override {
        SecretStore::shared().remove(service, account);
        // Cleared before m_defaults is destroyed, so the global pointer does not outlive its
        // object.
        Defaults::setStandard(nullptr);
    }
    // Reads the file itself instead of asking Defaults. A file that cannot be opened gives empty
    // text, so a test should see the token there before checking that it is gone.
    QByteArray iniText() const {
        QFile f(m_defaults->fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir{QDir::home().filePath("account-XXXXXX")};
    std::unique_ptr<Defaults> m_defaults;
    testsupport::LoopbackServer server;
    Corvale::Request& request = Corvale::Request::shared();
};

TEST_F(RequestKeyringTest, ARefreshedTokenIsReadByAnotherProcessAndLiesInNoFile) {
    // The process id makes the token differ between runs, so remains of an earlier run are
    // unlikely to match.
    const std::string fresh = "fresh-token-" + std::to_string(QCoreApplication::applicationPid()) + "-Qx7";
    ASSERT_EQ(SecretStore::shared().store(service, account, "old-token"), 0);
    server.enqueue({401, "{}"});
    server.enqueue({200, refreshBody(fresh)});
    server.enqueue({200, userBody});
    m_defaults->setValue(QStringLiteral("userName"), "Ada"); // something in the settings file too

    EXPECT_EQ(testsupport::runTask(request.currentUserAsync()).deviceId(), "dev-1");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer " + fresh);
    EXPECT_EQ(testsupport::secretToolLookup(service, account), QString::fromStdString(fresh));

    const QByteArray needle = QByteArray::fromStdString(fresh);
    const testsupport::HomeScan scan = testsupport::scanHomeFor(needle);
    EXPECT_TRUE(scan.containing.isEmpty())
        << "token found in the clear in " << scan.containing.join(", ").toStdString();
    // Without this, a scan that looked at no file would pass as well.
    EXPECT_GT(scan.scanned, 0);
}

TEST_F(RequestKeyringTest, TheSettingsFileLosesTheLegacyTokenOnceTheKeyringHoldsIt) {
    m_defaults->setValue(account, "legacy-token");
    ASSERT_TRUE(iniText().contains("legacy-token"));
    // Asking for the login state is enough to move the token; no request is sent.
    EXPECT_TRUE(request.isLogin());
    EXPECT_EQ(testsupport::secretToolLookup(service, account), "legacy-token");
    EXPECT_FALSE(iniText().contains("legacy-token"));
    EXPECT_FALSE(iniText().contains("bearerToken"));

    request.signOut();
    EXPECT_FALSE(request.isLogin());
    EXPECT_EQ(testsupport::secretToolLookup(service, account), "");
    EXPECT_EQ(server.requestCount(), 0u);
}
