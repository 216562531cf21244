#pragma once

// For suites that link VantiroProviders: the search providers' keys in the real keyring of the test
// session, with a private settings file and support folder.
#include "TestKeyring.h"
#include "common/ApplicationSupportManager.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "providers/ToolsConfigManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class SearchKeysFixture : public ::testing::Test {
protected:
    void SetUp() override {
        VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
        AppPaths::overrideApplicationSupportBase(root.filePath("support"));
        clearKeys();
        defaults = std::make_unique<Defaults>(root.filePath("defaults.conf"));
        support = std::make_unique<ApplicationSupportManager>();
        keys = std::make_unique<ToolsConfigManager>(*defaults, SecretStore::shared(), *support);
    }
    void TearDown() override {
        if (keys) {
            // Writes a pane queued on the keyring's thread land before the keys are cleared.
            SecretStore::waitForBackgroundCalls();
            clearKeys();
        }
        AppPaths::resetOverrides();
    }
    void clearKeys() {
        for (const char* account : {"api-key-tavily", "api-key-brave", "api-key-google-search"})
            SecretStore::shared().remove(QStringLiteral("kva.fsbjvxl.zdadasx"), QString::fromLatin1(account));
    }

    QTemporaryDir root;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<ApplicationSupportManager> support;
    std::unique_ptr<ToolsConfigManager> keys;
};

} // namespace testsupport
