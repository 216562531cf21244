// Keys typed or pasted into the provider panes, read back from the real keyring by another
// process, and found nowhere in the settings file or under HOME.
#include "SettingsTestSupport.h"
#include "TestKeyring.h"
#include "WaitingKeyring.h"

#include "settings/AIProviderSettingsView.h"
#include "settings/ProviderPaneWidgets.h"
#include "settings/SpeechProviderSettingsView.h"

#include "providers/AIModelService.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <tuple>

using namespace settingstest;
using testsupport::FrozenKeyring;
using testsupport::LoopbackServer;
using testsupport::secretToolLookup;
using testsupport::waitUntil;

namespace {

const QString service = QStringLiteral("kva.fsbjvxl.zdadasx");

// Files under the folder whose bytes hold the text.
QStringList filesHolding(const QString& folder, const QString& text) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (testsupport::readFile(path).contains(text.toUtf8()))
            found << path;
    }
    return found;
}

// Key presses carrying each character, as an input method delivers text QTest cannot name.
void type(QLineEdit* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

void paste(QLineEdit* field, const QString& text) {
    QApplication::clipboard()->setText(text);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

class SettingsKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTIRO_REQUIRE_PRIVATE_KEYRING(SecretStore::shared());
        // Other suites share this keyring: start from no keys, as a new user would.
        clearKeys();
        rig = std::make_unique<ServiceRig>(&SecretStore::shared());
    }
    void TearDown() override { clearKeys(); }
    static void clearKeys() {
        for (const char* account : {"api-key-openai", "api-key-anthropic", "api-key-google", "api-key-elevenlabs",
                                    "elevenLabsLastValidatedKey"})
            SecretStore::shared().remove(service, account);
    }
    LoopbackServer server;
    std::unique_ptr<ServiceRig> rig;
};

TEST_F(SettingsKeyringTest, AIKeysTypedOrPastedAreStoredByteExact) {
    AIProviderSettingsView pane(
        rig->settings, *rig->service,
        new AIModelService({server.baseUrl(), server.baseUrl(), server.baseUrl()}, HttpClient::shared()));
    const QString typed = QStringLiteral("  sk-proj-Ünïcødé 鍵 with blanks  ");
    ASSERT_TRUE(keysSettled(pane.keys()));
    type(pane.keyField(), typed);
    EXPECT_EQ(pane.keyField()->text(), typed);
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(secretToolLookup(service, "api-key-openai"), typed);

    // A pasted key is kept as pasted, line break included; only the request refuses it.
    const QString pasted = QStringLiteral("sk-proj-first line\r\nsecond line ");
    paste(pane.keyField(), pasted);
    const QString held = pane.keyField()->text();
    EXPECT_EQ(held, pasted); // a line edit keeps the line break
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(secretToolLookup(service, "api-key-openai"), held);
    EXPECT_EQ(testsupport::WaitingKeyring::openAIAPIKey(rig->settings), held);

    // The other providers' keys go to their own items.
    const int gemini = pane.providerPicker()->findText("Gemini");
    pane.providerPicker()->setCurrentIndex(gemini);
    Q_EMIT pane.providerPicker()->activated(gemini);
    type(pane.keyField(), "AIza-ÿ");
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(secretToolLookup(service, "api-key-google"), "AIza-ÿ");
    EXPECT_EQ(secretToolLookup(service, "api-key-openai"), held);

    for (const QString& key : {typed.trimmed(), QStringLiteral("first line"), QStringLiteral("AIza-ÿ")})
        EXPECT_EQ(filesHolding(rig->env.home(), key), QStringList()) << key.toStdString();
}

TEST_F(SettingsKeyringTest, ElevenLabsKeysAndTheLastValidatedKeyLiveInTheKeyring) {
    rig->settings.setSpeechProvider("elevenlabs");
    server.setDefaultReply({200, R"({"voices":[{"voice_id":"v1","name":"Rachel","category":"premade"}]})"});
    SpeechProviderSettingsView pane(rig->settings, *rig->service, server.url("/v1"));
    const QString typed = QStringLiteral(" el-Ünïcødé-0123456789abcdef ");
    ASSERT_TRUE(keysSettled(pane.keys()));
    type(pane.keyField(), typed);
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(secretToolLookup(service, "api-key-elevenlabs"), typed);
    testsupport::runTask(pane.validateKeyAndLoadVoices());
    EXPECT_EQ(pane.statusIndicator()->text(), "Valid API Key");
    EXPECT_EQ(server.lastRequest().header("xi-api-key"), typed.trimmed().toStdString());
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(secretToolLookup(service, "elevenLabsLastValidatedKey"), typed.trimmed());

    const QString pasted = QStringLiteral("el-pasted-0123456789\nabcdef");
    paste(pane.keyField(), pasted);
    const QString held = pane.keyField()->text();
    EXPECT_EQ(held, pasted);
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(secretToolLookup(service, "api-key-elevenlabs"), held);
    // The edit forgot the validated key.
    EXPECT_EQ(secretToolLookup(service, "elevenLabsLastValidatedKey"), "");

    for (const QString& key : {typed.trimmed(), QStringLiteral("el-pasted")})
        EXPECT_EQ(filesHolding(rig->env.home(), key), QStringList()) << key.toStdString();
    EXPECT_FALSE(testsupport::readFile(rig->defaults.fileName()).contains("el-"));
}

// While the Secret Service does not answer, each pane opens, its event loop runs and it takes
// typing; once the service answers, the typed key is the one stored, and a key the pane was not
// edited for shows as stored.
TEST_F(SettingsKeyringTest, PanesOpenAndTakeTypingWhileTheKeyringDoesNotAnswer) {
    ASSERT_EQ(SecretStore::shared().store(service, "api-key-anthropic", "sk-ant-stored"), SecretStore::success);
    ASSERT_EQ(SecretStore::shared().store(service, "api-key-elevenlabs", "el-stored-0123456789"), SecretStore::success);
    struct Case {
        const char* name;
        std::function<std::pair<std::unique_ptr<QWidget>, KeychainKeys*>()> open;
        std::function<QLineEdit*(QWidget*)> field;
        const char* account;
    };
    const Case cases[] = {
        {"AI provider",
         [&] {
             auto pane = std::make_unique<AIProviderSettingsView>(
                 rig->settings, *rig->service,
                 new AIModelService({server.baseUrl(), server.baseUrl(), server.baseUrl()}, HttpClient::shared()));
             KeychainKeys* keys = &pane->keys();
             return std::pair<std::unique_ptr<QWidget>, KeychainKeys*>(std::move(pane), keys);
         },
         [](QWidget* w) { return static_cast<AIProviderSettingsView*>(w)->keyField(); }, "api-key-openai"},
        {"Speech provider",
         [&] {
             rig->settings.setSpeechProvider("apple");
             auto pane = std::make_unique<SpeechProviderSettingsView>(rig->settings, *rig->service, server.url("/v1"));
             KeychainKeys* keys = &pane->keys();
             return std::pair<std::unique_ptr<QWidget>, KeychainKeys*>(std::move(pane), keys);
         },
         [](QWidget* w) { return static_cast<SpeechProviderSettingsView*>(w)->keyField(); }, "api-key-elevenlabs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString typed = QStringLiteral("typed-while-frozen-0123456789");
        std::unique_ptr<QWidget> pane;
        KeychainKeys* keys = nullptr;
        {
            FrozenKeyring frozen;
            ASSERT_TRUE(frozen.frozen());
            std::tie(pane, keys) = c.open(); // returns: nothing waited on the keyring
            EXPECT_TRUE(keys->isReading());  // the read waits on the keyring thread, not here
            // The event loop runs while the read waits.
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(5);
            EXPECT_TRUE(waitUntil([&] { return ticks >= 5; }));
            QLineEdit* field = c.field(pane.get());
            field->setFocus();
            field->selectAll();
            type(field, typed);
            EXPECT_EQ(field->text(), typed);
        }
        ASSERT_TRUE(keysSettled(*keys));
        EXPECT_EQ(c.field(pane.get())->text(), typed);
        EXPECT_EQ(keys->value(QString::fromLatin1(c.account)), typed);
        EXPECT_EQ(secretToolLookup(service, c.account), typed);
        pane.reset();
    }
    // A pane opened after the keyring came back shows what is stored.
    AIProviderSettingsView pane(
        rig->settings, *rig->service,
        new AIModelService({server.baseUrl(), server.baseUrl(), server.baseUrl()}, HttpClient::shared()));
    ASSERT_TRUE(keysSettled(pane.keys()));
    EXPECT_EQ(pane.keys().value("api-key-anthropic"), "sk-ant-stored");
    EXPECT_EQ(pane.keyField()->text(), "typed-while-frozen-0123456789");
}

} // namespace
