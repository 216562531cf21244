#pragma once

#include "../session/QtPrinters.h"
#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include "ServiceFakes.h"

#include "session/LocalConversationManager.h"

#include "FakeSecretStore.h"

#include "settings/KeychainKeys.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>

namespace settingstest {

using namespace std::chrono_literals;

using testsupport::IdleRecognizer;

// Whether a pane's keys have come in from the keyring's thread and every write it sent has been
// answered: what a test waits for before it reads the keyring or the fields.
inline bool keysSettled(const KeychainKeys& keys) {
    return testsupport::waitUntil([&] { return !keys.isReading() && !keys.isWriting(); }, 20s);
}

using testsupport::afterTurns;

// The service the settings window talks to, over a temporary HOME, a defaults file of its own and
// the given keyring (an in-memory one unless a test hands in the real one). Its conversation store
// is the real one.
class ServiceRig : public testsupport::FakeFocus {
public:
    using SpeechFactory = VantiroService::SpeechOutputFactory;

    // `defaultsFile`: where the settings file lives, relative to the temporary config folder.
    explicit ServiceRig(SecretStore* keyring = nullptr, SpeechFactory speech = {},
                        const QString& defaultsFile = QStringLiteral("Vantiro/Vantiro.conf"))
        : defaults(env.configHome() + QLatin1Char('/') + defaultsFile),
          settings(defaults, keyring ? *keyring : fakeKeyring) {
        VantiroService::Parts parts = testsupport::serviceParts(settings, defaults, recognizer, *this);
        if (speech)
            parts.makeSpeechOutput = std::move(speech);
        service = std::make_unique<VantiroService>(std::move(parts));
    }

    // Puts one exchange into the current conversation, as a turn would.
    void haveConversation() {
        service->ensureCloudChat();
        testsupport::runTask(service->conversationManager()->addUserMessage(QStringLiteral("hello"), std::nullopt));
        testsupport::runTask(
            service->conversationManager()->addAssistantMessage(QStringLiteral("hi"), std::nullopt, std::nullopt));
    }
    qsizetype conversationLength() {
        service->ensureCloudChat();
        return testsupport::runTask(service->conversationManager()->messages()).size();
    }
    bool conversationCleared() {
        return testsupport::waitUntil([this] { return conversationLength() == 0; }, 3s);
    }

    testsupport::TempEnvironment env;
    Defaults defaults;
    FakeSecretStore fakeKeyring;
    UserSettings settings;
    IdleRecognizer recognizer;
    std::unique_ptr<VantiroService> service;
};

} // namespace settingstest
