// The key step against loopback servers in each provider's model-list format, with the keys in the
// real Secret Service of the test session.
#include "LoopbackServer.h"
#include "RunTask.h"
#include "TestKeyring.h"

#include "common/UserSettings.h"
#include "onboarding/APIKeySetupStepView.h"
#include "onboarding/OnboardingNavigationView.h"
#include "providers/AIModelService.h"
#include "settings/KeychainKeys.h"

#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/SecretStore.h"

#include <VTViewerCore/VTNotificationCenter.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::CannedReply;
using testsupport::LoopbackServer;

namespace {

const char* const openAIList = R"({"object":"list","data":[
 {"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},
 {"id":"gpt-4o-mini","object":"model","created":1721172741,"owned_by":"system"},
 {"id":"text-embedding-3-small","object":"model","created":1705948997,"owned_by":"system"}]})";
const char* const anthropicList = R"({"data":[
 {"type":"model","id":"claude-3-5-haiku-20241022","display_name":"Claude Haiku 3.5","created_at":"2024-10-22T00:00:00Z"}],
 "has_more":false,"first_id":"claude-3-5-haiku-20241022","last_id":"claude-3-5-haiku-20241022"})";
const char* const geminiList = R"({"models":[
 {"name":"models/gemini-2.5-flash","version":"001","displayName":"Gemini 2.5 Flash","description":"Fast",
  "inputTokenLimit":1048576,"outputTokenLimit":65536,"supportedGenerationMethods":["generateContent","countTokens"]}],
 "nextPageToken":""})";

struct Provider {
    const char* value;
    const char* label;
    const char* account;
    QString key;
    const char* path;
    const char* keyHeader;
    std::string keyHeaderValue;
    const char* reply;
};

std::vector<Provider> providers() {
    const QString openai = QStringLiteral("sk-proj-0123456789abcdefghij");
    const QString anthropic = QStringLiteral("sk-ant-api03-0123456789abcdefghijklmnopqrstu");
    const QString gemini = QStringLiteral("AIzaSyA0123456789abcdefghijklmnopqrs");
    return {
        {"openai", "OpenAI", "api-key-openai", openai, "/v1/models", "Authorization", "Bearer " + openai.toStdString(),
         openAIList},
        {"anthropic", "Anthropic", "api-key-anthropic", anthropic, "/v1/models", "x-api-key", anthropic.toStdString(),
         anthropicList},
        {"gemini", "Gemini", "api-key-google", gemini, "/v1beta/models", "x-goog-api-key", gemini.toStdString(),
         geminiList},
    };
}

class APIKeyStep : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Defaults defaults{dir.filePath("Vantiro.conf")};
    UserSettings settings{defaults, SecretStore::shared()};
    LoopbackServer server;
    std::unique_ptr<APIKeySetupStepView> step;
    QList<QVariantMap> answers;
    VTNotificationCenter::Token token = 0;

    void SetUp() override {
        VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
        for (const Provider& p : providers())
            settings.deleteFromKeychain(QString::fromLatin1(p.account));
        step = makeStep(server.baseUrl());
        token = VTNotificationCenter::defaultCenter().addObserver(
            OnboardingNotifications::apiKeyValidationCompleted, nullptr,
            [this](const VTNotification& n) { answers.append(n.userInfo); });
    }
    void TearDown() override {
        if (token)
            VTNotificationCenter::defaultCenter().removeObserver(token);
    }

    std::unique_ptr<APIKeySetupStepView> makeStep(const QString& base) {
        AIModelService::Hosts hosts{base, base, base};
        auto made =
            std::make_unique<APIKeySetupStepView>(settings, new AIModelService(hosts, HttpClient::shared()), QString());
        made->appear();
        EXPECT_TRUE(settled(*made));
        return made;
    }

    void choose(const char* label) {
        QComboBox* picker = step->providerPicker();
        const int index = picker->findText(QString::fromLatin1(label));
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    }

    void type(const QString& text) { QTest::keyClicks(step->keyField(), text); }

    // What the navigation row does on the key step: ask, then wait for the answer.
    QVariantMap askForCheck() {
        const qsizetype before = answers.size();
        VTNotificationCenter::defaultCenter().post(OnboardingNotifications::performAPIKeyValidation);
        EXPECT_TRUE(testsupport::waitUntil([&] { return answers.size() > before; }, std::chrono::seconds(20)));
        return answers.isEmpty() ? QVariantMap() : answers.last();
    }

    // The step's keys came in from the keyring's thread and every write it sent was answered.
    static bool settled(const APIKeySetupStepView& view) {
        const KeychainKeys& keys = view.keys();
        return testsupport::waitUntil([&] { return !keys.isReading() && !keys.isWriting(); }, std::chrono::seconds(20));
    }

    QString stored(const char* account) {
        if (step) {
            EXPECT_TRUE(settled(*step));
        }
        return testsupport::secretToolLookup(settings.serviceName, QString::fromLatin1(account));
    }
};

TEST_F(APIKeyStep, EachProviderIsCheckedWithItsExactModelListRequest) {
    for (const Provider& p : providers()) {
        SCOPED_TRACE(p.value);
        choose(p.label);
        EXPECT_EQ(settings.selectedAIProvider(), QString::fromLatin1(p.value));
        type(p.key);
        // The right form shows at once, before any request.
        EXPECT_EQ(step->statusText(), QStringLiteral("Configured"));
        EXPECT_EQ(stored(p.account), p.key);
        const size_t before = server.requestCount();

        server.enqueue({200, p.reply});
        const QVariantMap answer = askForCheck();
        EXPECT_EQ(answer.value("isValid").typeId(), QMetaType::Bool);
        EXPECT_TRUE(answer.value("isValid").toBool());
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, p.path);
        EXPECT_EQ(request.target, p.path); // the key never goes into the address
        EXPECT_EQ(request.header(p.keyHeader), p.keyHeaderValue);
        if (std::string(p.value) == "anthropic") {
            EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        }
        EXPECT_EQ(step->statusText(), QStringLiteral("Configured"));

        server.enqueue({401, R"({"error":{"message":"Incorrect API key provided"}})"});
        EXPECT_FALSE(askForCheck().value("isValid").toBool());
        EXPECT_EQ(step->statusText(), APIKeySetupStepView::validationFailed);
        // A key that failed stays stored.
        EXPECT_EQ(stored(p.account), p.key);
        QTest::keyClick(step->keyField(), Qt::Key_End);
        QTest::keyClick(step->keyField(), Qt::Key_Backspace);
        EXPECT_EQ(step->statusText(), QStringLiteral("Configured")) << "an edit takes the failure away";
        type(p.key.right(1));
    }
    // Each provider kept its own key.
    for (const Provider& p : providers()) {
        choose(p.label);
        EXPECT_EQ(step->keyField()->text(), p.key);
    }
}

TEST_F(APIKeyStep, NoKeyOrTheWrongFormAsksNothing) {
    choose("OpenAI");
    EXPECT_FALSE(askForCheck().value("isValid").toBool());
    EXPECT_EQ(step->statusText(), QStringLiteral("Please enter an API key"));
    type(QStringLiteral("pk-0123456789abcdefghijklmn"));
    EXPECT_EQ(step->statusText(), QString());
    EXPECT_FALSE(askForCheck().value("isValid").toBool());
    EXPECT_EQ(step->statusText(), QStringLiteral("Invalid format. OpenAI keys start with 'sk-' or 'sk-proj-'"));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(step->isValidating());
}

TEST_F(APIKeyStep, AnUnreachableHostFailsTheCheck) {
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    step = makeStep(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    choose("Gemini");
    type(providers()[2].key);
    EXPECT_FALSE(askForCheck().value("isValid").toBool());
    EXPECT_EQ(step->statusText(), APIKeySetupStepView::validationFailed);
}

TEST_F(APIKeyStep, KeysAreStoredAsTypedAndClearingDeletesTheItem) {
    choose("Anthropic");
    const QString key = providers()[1].key;
    type(QStringLiteral("  ") + key + QStringLiteral(" "));
    EXPECT_EQ(stored("api-key-anthropic"), QStringLiteral("  ") + key + QStringLiteral(" "));
    EXPECT_EQ(step->statusText(), QStringLiteral("Configured")) << "the form check trims";
    server.enqueue({200, anthropicList});
    EXPECT_TRUE(askForCheck().value("isValid").toBool());
    EXPECT_EQ(server.requestCount(), 1u);

    // A key pasted with its line break: kept as it came, and refused before any header carries it.
    step->setCurrentKey(key + QStringLiteral("\n"));
    EXPECT_EQ(stored("api-key-anthropic"), key + QStringLiteral("\n"));
    EXPECT_EQ(step->statusText(), QStringLiteral("Configured"));
    EXPECT_FALSE(askForCheck().value("isValid").toBool());
    EXPECT_EQ(step->statusText(), APIKeySetupStepView::validationFailed);
    EXPECT_EQ(server.requestCount(), 1u);

    step->keyField()->setFocus();
    QTest::keyClick(step->keyField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(step->keyField(), Qt::Key_Backspace);
    EXPECT_EQ(step->keyField()->text(), QString());
    ASSERT_TRUE(settled(*step));
    const SecretStore::Lookup lookup = SecretStore::shared().load(settings.serviceName, "api-key-anthropic");
    EXPECT_EQ(lookup.status, SecretStore::itemNotFound);
}

TEST_F(APIKeyStep, StoredProviderAndKeysComeBackWithANewPage) {
    choose("Gemini");
    type(providers()[2].key);
    choose("OpenAI");
    type(providers()[0].key);
    choose("Gemini");
    ASSERT_TRUE(settled(*step));
    auto again = makeStep(server.baseUrl());
    EXPECT_EQ(again->selectedProvider(), QStringLiteral("gemini"));
    EXPECT_EQ(again->providerPicker()->currentText(), QStringLiteral("Gemini"));
    EXPECT_EQ(again->keyField()->text(), providers()[2].key);
    EXPECT_EQ(again->keyField()->placeholderText(), QStringLiteral("AI..."));
    again->setSelectedProvider(QStringLiteral("openai"));
    EXPECT_EQ(again->keyField()->text(), providers()[0].key);
}

// The step appears and takes a key while the Secret Service does not answer; the key typed then
// is the one stored once it answers.
TEST_F(APIKeyStep, TheStepTakesAKeyWhileTheKeyringDoesNotAnswer) {
    ASSERT_EQ(SecretStore::shared().store(settings.serviceName, "api-key-google", providers()[2].key.toUtf8()),
              SecretStore::success);
    settings.setSelectedAIProvider(QStringLiteral("openai"));
    step.reset();
    {
        testsupport::FrozenKeyring frozen;
        ASSERT_TRUE(frozen.frozen());
        AIModelService::Hosts hosts{server.baseUrl(), server.baseUrl(), server.baseUrl()};
        step =
            std::make_unique<APIKeySetupStepView>(settings, new AIModelService(hosts, HttpClient::shared()), QString());
        step->appear();
        EXPECT_TRUE(step->keys().isReading()); // the read waits on the keyring thread, not here
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        EXPECT_TRUE(testsupport::waitUntil([&] { return ticks >= 5; }));
        type(providers()[0].key);
        EXPECT_EQ(step->keyField()->text(), providers()[0].key);
    }
    EXPECT_EQ(stored("api-key-openai"), providers()[0].key);
    EXPECT_EQ(step->keyField()->text(), providers()[0].key);
    // A new step reads what the keyring holds now.
    settings.setSelectedAIProvider(QStringLiteral("gemini"));
    auto again = makeStep(server.baseUrl());
    EXPECT_EQ(again->keyField()->text(), providers()[2].key);
}

TEST_F(APIKeyStep, AnUnknownStoredProviderOffersNoFieldAndFailsTheCheck) {
    settings.setSelectedAIProvider(QStringLiteral("mistral"));
    auto odd = makeStep(server.baseUrl());
    EXPECT_EQ(odd->providerPicker()->currentIndex(), -1);
    EXPECT_EQ(odd->keyField()->placeholderText(), QStringLiteral("Enter API key"));
    QTest::keyClicks(odd->keyField(), QStringLiteral("sk-0123456789abcdefghijk"));
    EXPECT_EQ(odd->keyField()->text(), QString()) << "edits are dropped";
    step.reset(); // only the odd step answers
    EXPECT_FALSE(askForCheck().value("isValid").toBool());
    EXPECT_EQ(odd->statusText(), QStringLiteral("Please enter an API key"));
}

} // namespace
