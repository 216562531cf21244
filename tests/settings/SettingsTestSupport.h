#pragma once

#include "../session/QtPrinters.h"
#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include "focus/DocumentReader.h"
#include "focus/Focus.h"
#include "session/LocalConversationManager.h"
#include "session/VantiroService.h"
#include "shell/UserSettings.h"

#include "FakeFrontWindow.h"
#include "FakeKeySynth.h"
#include "FakeMenuProbe.h"
#include "FakePasteboard.h"
#include "FakeSecretStore.h"
#include "FakeSourceLookup.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <memory>

namespace settingstest {

using namespace std::chrono_literals;

class IdleRecognizer final : public SpeechRecognition {
public:
    QCoro::Task<> initialize() override { co_return; }
    void startListening() override {}
    void stopListening() override {}
    void cancelListening() override {}
    void setOnRecognitionComplete(ResultCallback) override {}
};

class NoDocuments final : public DocumentReader {
public:
    QCoro::Task<QString> readWebPage(QUrl, std::stop_token) override { co_return QString(); }
    QCoro::Task<QString> readFile(QUrl) override { co_return QString(); }
};

// The service the settings window talks to, over a temporary HOME, a defaults file of its own and
// the given keyring (an in-memory one unless a test hands in the real one). Its conversation store
// is the real one.
class ServiceRig {
public:
    using SpeechFactory = VantiroService::SpeechOutputFactory;

    // `defaultsFile`: where the settings file lives, relative to the temporary config folder.
    explicit ServiceRig(SecretStore* keyring = nullptr, SpeechFactory speech = {},
                        const QString& defaultsFile = QStringLiteral("Vantiro/Vantiro.conf"))
        : defaults(env.configHome() + QLatin1Char('/') + defaultsFile),
          settings(defaults, keyring ? *keyring : fakeKeyring) {
        VantiroService::Parts parts;
        parts.userSettings = &settings;
        parts.defaults = &defaults;
        parts.speechRecognizer = &recognizer;
        parts.focus = &focus;
        parts.pasteboard = &pasteboard;
        parts.hotkeysAvailable = false;
        parts.playCue = [](const QString&) {};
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
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeMenuProbe menuProbe;
    FakeSourceLookup lookup;
    FakeKeySynth keys;
    NoDocuments documents;
    Focus focus{Focus::Services{&pasteboard, &frontWindow, &menuProbe, &lookup, &keys, &documents}};
    std::unique_ptr<VantiroService> service;
};

} // namespace settingstest
