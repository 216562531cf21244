#include "SettingsTestSupport.h"

#include "ConsoleCapture.h"

#include "settings/AIProviderSettingsView.h"
#include "settings/ProviderPaneWidgets.h"
#include "settings/SettingsView.h"

#include "providers/AIModelService.h"
#include "providers/AIModels.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

using namespace settingstest;
using testsupport::CannedReply;
using testsupport::LoopbackServer;
using testsupport::waitUntil;
using Kind = ProviderPaneWidgets::StatusIndicator::Kind;

namespace {

const QString openAIKey = QStringLiteral("sk-proj-0123456789abcdefghij");
const QString anthropicKey = QStringLiteral("sk-ant-0123456789abcdefghij0123456789abcdefghij");

std::string openAIList(std::initializer_list<const char*> ids) {
    std::string body = R"({"object":"list","data":[)";
    bool first = true;
    for (const char* id : ids) {
        body += std::string(first ? "" : ",") + R"({"id":")" + id +
                R"(","object":"model","created":1715367049,"owned_by":"system"})";
        first = false;
    }
    return body + "]}";
}

void resetCatalogue() {
    for (const char* p : {"openai", "anthropic", "gemini"})
        *AIModels::storedModels(p) = AIModels::builtInModels(p);
}

class AIProviderPaneTest : public ::testing::Test {
protected:
    LoopbackServer server;
    ServiceRig rig;
    testsupport::ConsoleCapture console;
    std::unique_ptr<AIProviderSettingsView> pane;

    void SetUp() override { resetCatalogue(); }
    void TearDown() override {
        pane.reset();
        resetCatalogue();
    }

    AIProviderSettingsView& open() {
        AIModelService::Hosts hosts{server.baseUrl(), server.baseUrl(), server.baseUrl()};
        pane = std::make_unique<AIProviderSettingsView>(rig.settings, *rig.service,
                                                        new AIModelService(hosts, HttpClient::shared()));
        EXPECT_TRUE(keysSettled(pane->keys()));
        return *pane;
    }
    void storeKey(const QString& provider, const QString& key) {
        rig.settings.saveToKeychain(key, *UserSettings::apiKeyAccount(provider));
    }
    QString status() const { return pane->statusIndicator()->text(); }
    bool settled() const { return !pane->isValidating() && !pane->modelService().isLoading(); }
    QStringList pickerRows() const {
        QStringList rows;
        for (int i = 0; i < pane->modelPicker()->count(); ++i)
            rows << pane->modelPicker()->itemText(i);
        return rows;
    }
    void pickProvider(const QString& label) {
        const int index = pane->providerPicker()->findText(label);
        pane->providerPicker()->setCurrentIndex(index);
        Q_EMIT pane->providerPicker()->activated(index);
    }
};

TEST_F(AIProviderPaneTest, MissingOrMalformedKeysFailWithoutARequest) {
    const struct {
        QString key;
        const char* provider;
        const char* expected;
    } cases[] = {
        {"", "openai", "No API key"},
        {"  \n ", "openai", "No API key"},
        {"sk-short", "openai", "Invalid format"},
        {"pk-0123456789abcdefghijklmno", "openai", "Invalid format"},
        {openAIKey, "anthropic", "Invalid format"},
        {"AIza-too-short", "gemini", "Invalid format"},
    };
    for (const auto& c : cases) {
        rig.settings.setSelectedAIProvider(c.provider);
        storeKey(c.provider, c.key);
        open();
        testsupport::runTask(pane->validateAPIKey());
        EXPECT_EQ(pane->validationError(), QString::fromLatin1(c.expected)) << c.key.toStdString();
        EXPECT_EQ(status(), c.expected);
        EXPECT_FALSE(pane->isValidating());
        rig.settings.deleteFromKeychain(*UserSettings::apiKeyAccount(c.provider));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AIProviderPaneTest, AnAcceptedKeyIsCheckedWithTheExactRequestAndMarkedValid) {
    rig.settings.setOpenaiModel("gpt-3.5-turbo");
    open();
    server.enqueue({200, openAIList({"gpt-4.1", "gpt-4.1-mini", "whisper-1"}), "application/json", {}, 400ms});
    pane->keyField()->setFocus();
    QTest::keyClicks(pane->keyField(), openAIKey);
    ASSERT_TRUE(keysSettled(pane->keys()));
    EXPECT_EQ(rig.settings.loadFromKeychain("api-key-openai"), openAIKey);
    EXPECT_TRUE(pane->refreshButton()->isVisibleTo(pane.get()));
    QTest::mouseClick(pane->validateButton(), Qt::LeftButton);
    EXPECT_EQ(status(), "Checking...");
    EXPECT_FALSE(pane->validateButton()->isEnabled());
    EXPECT_FALSE(pane->modelPicker()->isEnabled());
    EXPECT_FALSE(pane->refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(status(), "Valid API Key");
    EXPECT_TRUE(pane->isKeyValid());
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + openAIKey.toStdString());
    EXPECT_EQ(AIModels::openAIModels().size(), 2);
    // The stored choice is not among the rows: the provider's default takes its place.
    EXPECT_EQ(pickerRows(), QStringList({"gpt-5", "gpt-5-mini • Small", "gpt-4.1", "gpt-4.1-mini • Small", "gpt-4o"}));
    EXPECT_EQ(rig.settings.openaiModel(), "gpt-5");
    EXPECT_EQ(pane->modelPicker()->currentText(), "gpt-5");
    EXPECT_FALSE(pane->modelErrorLine()->isVisibleTo(pane.get()));
    EXPECT_FALSE(console.text().contains(openAIKey));
}

TEST_F(AIProviderPaneTest, ARefusedKeyOrADeadHostFailsTheCheckAndFallsBack) {
    const struct {
        CannedReply reply;
        bool serverUp;
    } cases[] = {{{401, R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})"}, true},
                 {{500, "oops", "text/plain"}, true},
                 {{}, false}};
    for (const auto& c : cases) {
        resetCatalogue();
        *AIModels::storedModels("openai") = {AIModels::builtInModels("openai").at(4)};
        storeKey("openai", openAIKey);
        std::optional<LoopbackServer> dead;
        AIModelService::Hosts hosts{server.baseUrl(), {}, {}};
        if (!c.serverUp) {
            dead.emplace();
            hosts.openai = dead->baseUrl();
            dead.reset(); // nothing listens there any more
        } else {
            server.enqueue(c.reply);
        }
        pane = std::make_unique<AIProviderSettingsView>(rig.settings, *rig.service,
                                                        new AIModelService(hosts, HttpClient::shared()));
        ASSERT_TRUE(waitUntil([&] { return pane->validationError().has_value(); }));
        EXPECT_EQ(status(), "Validation failed");
        // The service's own text stays under the picker only when no check failed.
        EXPECT_FALSE(pane->modelErrorLine()->isVisibleTo(pane.get()));
        EXPECT_EQ(pickerRows().size(), AIModels::builtInModels("openai").size());
    }
    EXPECT_FALSE(console.text().contains(openAIKey));
}

TEST_F(AIProviderPaneTest, AKeyWithALineBreakNeverReachesTheServer) {
    storeKey("openai", openAIKey + "\r\nX-Injected: 1");
    open();
    testsupport::runTask(pane->validateAPIKey());
    EXPECT_EQ(status(), "Validation failed");
    EXPECT_EQ(server.requestCount(), 0u);
    ASSERT_TRUE(keysSettled(pane->keys()));
    EXPECT_EQ(rig.settings.loadFromKeychain("api-key-openai"), openAIKey + "\r\nX-Injected: 1");
}

TEST_F(AIProviderPaneTest, TheKeyIsKeptAsTypedAndCheckedAsIfTrimmed) {
    open();
    server.setDefaultReply({200, openAIList({"gpt-4o"})});
    const QString typed = "  " + openAIKey + " ";
    QTest::keyClicks(pane->keyField(), typed);
    ASSERT_TRUE(keysSettled(pane->keys()));
    EXPECT_EQ(rig.settings.loadFromKeychain("api-key-openai"), typed);
    testsupport::runTask(pane->validateAPIKey());
    EXPECT_EQ(status(), "Valid API Key");
    // Emptying the field deletes the item.
    pane->keyField()->selectAll();
    QTest::keyClick(pane->keyField(), Qt::Key_Backspace);
    ASSERT_TRUE(keysSettled(pane->keys()));
    EXPECT_TRUE(rig.fakeKeyring.load(rig.settings.serviceName, "api-key-openai").status == SecretStore::itemNotFound);
    testsupport::runTask(pane->validateAPIKey());
    EXPECT_EQ(status(), "No API key");
}

TEST_F(AIProviderPaneTest, EditingAValidKeyClearsTheStatusAndTheConversation) {
    server.setDefaultReply({200, openAIList({"gpt-4o"})});
    storeKey("openai", openAIKey);
    open();
    ASSERT_TRUE(waitUntil([&] { return status() == "Valid API Key"; }));
    rig.haveConversation();
    ASSERT_EQ(rig.conversationLength(), 2);
    const size_t requests = server.requestCount();
    QTest::keyClick(pane->keyField(), Qt::Key_End);
    QTest::keyClicks(pane->keyField(), "x");
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(pane->isKeyValid());
    EXPECT_TRUE(rig.conversationCleared());
    // No check starts by itself: not once the edit is stored, nor when a check put off by the
    // pane's own delay would have come due (timers come due in order).
    ASSERT_TRUE(keysSettled(pane->keys()));
    EXPECT_TRUE(
        testsupport::holdsWhenTimerFires([&] { return !pane->isValidating(); },
                                         std::chrono::milliseconds(AIProviderSettingsView::appearanceCheckDelayMs)));
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(AIProviderPaneTest, SwitchingTheProviderClearsStatusAndConversationWithoutAFetch) {
    server.setDefaultReply({200, openAIList({"gpt-4o"})});
    storeKey("openai", openAIKey);
    storeKey("anthropic", anthropicKey);
    open();
    ASSERT_TRUE(waitUntil([&] { return status() == "Valid API Key"; }));
    rig.haveConversation();
    const size_t requests = server.requestCount();
    pickProvider("Anthropic");
    EXPECT_EQ(rig.settings.selectedAIProvider(), "anthropic");
    EXPECT_EQ(status(), "");
    EXPECT_EQ(pane->keyField()->text(), anthropicKey);
    EXPECT_EQ(pane->keyField()->placeholderText(), "sk-ant-...");
    EXPECT_EQ(pickerRows(), QStringList({"claude-sonnet-4-20250514", "claude-3-7-sonnet-20250219",
                                         "claude-3-5-haiku-20241022 • Small"}));
    EXPECT_EQ(pane->modelPicker()->currentText(), "claude-3-5-haiku-20241022 • Small");
    EXPECT_TRUE(rig.conversationCleared());
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(AIProviderPaneTest, RefillingThePickerIsNeverTakenForAPick) {
    // A newer model brings a separator row; the stored choice sits lower down.
    QList<AIModel> stored = AIModels::builtInModels("openai");
    stored.append({"gpt-6-2026-01-01", "gpt-6-2026-01-01", false, true, true});
    *AIModels::storedModels("openai") = stored;
    rig.settings.setOpenaiModel("gpt-4o");
    open();
    rig.haveConversation();
    int writes = 0;
    QObject::connect(&rig.defaults, &Defaults::changed, [&](const QString& key) { writes += key == "openaiModel"; });
    for (int i = 0; i < 3; ++i) {
        *AIModels::storedModels("openai") = i % 2 ? stored : AIModels::builtInModels("openai");
        testsupport::runTask(pane->refreshModels()); // no key: nothing fetched, the rows are drawn again
        pane->modelService().onModelsUpdated("openai");
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(rig.settings.openaiModel(), "gpt-4o");
    EXPECT_EQ(rig.conversationLength(), 2);

    *AIModels::storedModels("openai") = stored;
    pane->modelService().onModelsUpdated("openai");
    auto* rows = static_cast<QStandardItemModel*>(pane->modelPicker()->model());
    const int separator = pane->modelPicker()->findText(QString(16, QChar(0x2500)));
    ASSERT_GE(separator, 0);
    EXPECT_FALSE(rows->item(separator)->isEnabled());
    Q_EMIT pane->modelPicker()->activated(separator);
    EXPECT_EQ(rig.settings.openaiModel(), "gpt-4o");
    const int newer = pane->modelPicker()->findText("gpt-6-2026-01-01 • Thinking");
    ASSERT_EQ(newer, separator + 1);
    pane->modelPicker()->setCurrentIndex(newer);
    Q_EMIT pane->modelPicker()->activated(newer);
    EXPECT_EQ(rig.settings.openaiModel(), "gpt-6-2026-01-01");
    EXPECT_TRUE(rig.conversationCleared());
}

TEST_F(AIProviderPaneTest, AFailedRefreshShowsTheServicesTextAndLeavesTheCheckAlone) {
    storeKey("gemini", "AIza0123456789abcdefghijklmnopqrstuvw");
    rig.settings.setSelectedAIProvider("gemini");
    server.enqueue({403, R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})"});
    server.enqueue({503, "busy", "text/plain"});
    open();
    ASSERT_TRUE(waitUntil([&] { return pane->validationError().has_value(); }));
    testsupport::runTask(pane->refreshModels());
    EXPECT_EQ(server.lastRequest().target, "/v1beta/models");
    EXPECT_EQ(server.lastRequest().header("x-goog-api-key"), "AIza0123456789abcdefghijklmnopqrstuvw");
    // The check's failure still decides the header; the refresh leaves it alone.
    EXPECT_EQ(status(), "Validation failed");
    EXPECT_FALSE(pane->modelErrorLine()->isVisibleTo(pane.get()));
}

TEST_F(AIProviderPaneTest, ARefreshFailureWithoutACheckShowsFailedToLoadModels) {
    storeKey("openai", openAIKey);
    server.setDefaultReply({500, "down", "text/plain"});
    open();
    ASSERT_TRUE(waitUntil([&] { return pane->validationError().has_value(); }));
    // A key edit puts the check back to untested; the refresh's failure is then what shows.
    QTest::keyClick(pane->keyField(), Qt::Key_End);
    QTest::keyClicks(pane->keyField(), "z");
    testsupport::runTask(pane->refreshModels());
    EXPECT_EQ(status(), "Failed to load models");
    EXPECT_TRUE(pane->modelErrorLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->modelErrorLine()->text(), "Error: Using default models (couldn't fetch latest list)");
}

TEST_F(AIProviderPaneTest, AppearanceFillsEmptyModelsAndChecksAStoredKeyAfterATenthOfASecond) {
    rig.settings.setOpenaiModel(" ");
    rig.settings.setAnthropicModel("");
    rig.settings.setGoogleModel("");
    storeKey("openai", openAIKey);
    server.setDefaultReply({200, openAIList({"gpt-4o"})});
    QElapsedTimer clock;
    clock.start();
    open();
    EXPECT_EQ(rig.settings.openaiModel(), AIModels::defaultModel("openai"));
    EXPECT_EQ(rig.settings.anthropicModel(), AIModels::defaultModel("anthropic"));
    EXPECT_EQ(rig.settings.googleModel(), AIModels::defaultModel("gemini"));
    EXPECT_EQ(server.requestCount(), 0u);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    EXPECT_GE(clock.elapsed(), AIProviderSettingsView::appearanceCheckDelayMs);
    ASSERT_TRUE(waitUntil([&] { return status() == "Valid API Key"; }));
}

TEST_F(AIProviderPaneTest, APaneClosedDuringACheckLeavesTheCheckToFinishHarmlessly) {
    storeKey("anthropic", anthropicKey);
    rig.settings.setSelectedAIProvider("anthropic");
    server.enqueue({200,
                    R"({"data":[{"type":"model","id":"claude-3-5-haiku-20241022"}],"has_more":false})",
                    "application/json",
                    {},
                    500ms});
    open();
    ASSERT_TRUE(waitUntil([&] { return pane->isValidating(); }));
    pane.reset();
    // The answer still lands in the catalogue; nothing touches the pane that is gone.
    ASSERT_TRUE(waitUntil([&] { return AIModels::anthropicModels().size() == 1; }));
    // What the ended check queued (its reply let go, its callers resumed) has run.
    ASSERT_TRUE(afterTurns(3));
    EXPECT_EQ(server.lastRequest().header("x-api-key"), anthropicKey.toStdString());
}

TEST_F(AIProviderPaneTest, AnUnknownProviderValueDropsEditsAndListsNothing) {
    rig.settings.setSelectedAIProvider("mistral");
    open();
    EXPECT_EQ(pane->providerPicker()->currentIndex(), -1);
    EXPECT_EQ(pane->keyField()->placeholderText(), "Enter API key");
    QTest::keyClicks(pane->keyField(), "abc");
    EXPECT_EQ(pane->keyField()->text(), "");
    EXPECT_EQ(pickerRows(), QStringList({"No models available"}));
    EXPECT_FALSE(pane->refreshButton()->isVisibleTo(pane.get()));
    testsupport::runTask(pane->validateAPIKey());
    EXPECT_EQ(status(), "No API key");
}

TEST(AIProviderPane, FailureTextsMapToShortMessages) {
    const struct {
        QString text;
        const char* expected;
    } cases[] = {{"HTTP 401", "Invalid API key"},
                 {"Invalid key", "Invalid API key"},
                 {"Unauthorized", "Invalid API key"},
                 {"429 Too Many", "Rate limit exceeded"},
                 {"Rate", "Rate limit exceeded"},
                 {"Network down", "Network error"},
                 {"timeout", "Network error"},
                 {"invalid", "Validation failed"},
                 {AIModelService::failureMessage, "Validation failed"}};
    for (const auto& c : cases)
        EXPECT_EQ(AIProviderSettingsView::validationErrorFor(c.text), c.expected) << c.text.toStdString();
}

} // namespace

// Built as the settings window builds it, the pane checks the key at the address the settings name
// (`Vantiro.Endpoint.*`), the one the turns and onboarding use, never at the provider's public host.
TEST_F(AIProviderPaneTest, TheWindowsPaneChecksTheKeyAtTheConfiguredEndpoint) {
    ASSERT_TRUE(rig.defaults.setValue(QStringLiteral("Vantiro.Endpoint.OpenAI"), server.baseUrl()));
    rig.settings.setSelectedAIProvider("openai");
    server.enqueue({200, openAIList({"gpt-4.1", "gpt-4.1-mini"})});
    SettingsView window(*rig.service, SettingOption::aiProvider, &rig.defaults);
    auto* built = qobject_cast<AIProviderSettingsView*>(window.currentPane());
    ASSERT_TRUE(built);
    built->keyField()->setFocus();
    QTest::keyClicks(built->keyField(), openAIKey);
    QTest::mouseClick(built->validateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return server.requestCount() >= 1 && !built->isValidating() && !built->modelService().isLoading(); }));
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + openAIKey.toStdString());
    EXPECT_EQ(built->statusIndicator()->text(), "Valid API Key");
    EXPECT_TRUE(built->isKeyValid());
}
