// Keys typed or pasted into the provider panes, read back from the real keyring by another
// process, and found nowhere in the settings file or under HOME.
#include "SettingsTestSupport.h"
#include "TestKeyring.h"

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

using namespace settingstest;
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
    type(pane.keyField(), typed);
    EXPECT_EQ(pane.keyField()->text(), typed);
    EXPECT_EQ(secretToolLookup(service, "api-key-openai"), typed);

    // A pasted key is kept as pasted, line break included; only the request refuses it.
    const QString pasted = QStringLiteral("sk-proj-first line\r\nsecond line ");
    paste(pane.keyField(), pasted);
    const QString held = pane.keyField()->text();
    EXPECT_EQ(held, pasted); // a line edit keeps the line break
    EXPECT_EQ(secretToolLookup(service, "api-key-openai"), held);
    EXPECT_EQ(rig->settings.openAIAPIKey(), held);

    // The other providers' keys go to their own items.
    const int gemini = pane.providerPicker()->findText("Gemini");
    pane.providerPicker()->setCurrentIndex(gemini);
    Q_EMIT pane.providerPicker()->activated(gemini);
    type(pane.keyField(), "AIza-ÿ");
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
    type(pane.keyField(), typed);
    EXPECT_EQ(secretToolLookup(service, "api-key-elevenlabs"), typed);
    testsupport::runTask(pane.validateKeyAndLoadVoices());
    EXPECT_EQ(pane.statusIndicator()->text(), "Valid API Key");
    EXPECT_EQ(server.lastRequest().header("xi-api-key"), typed.trimmed().toStdString());
    EXPECT_EQ(secretToolLookup(service, "elevenLabsLastValidatedKey"), typed.trimmed());

    const QString pasted = QStringLiteral("el-pasted-0123456789\nabcdef");
    paste(pane.keyField(), pasted);
    const QString held = pane.keyField()->text();
    EXPECT_EQ(held, pasted);
    EXPECT_EQ(secretToolLookup(service, "api-key-elevenlabs"), held);
    // The edit forgot the validated key.
    EXPECT_EQ(secretToolLookup(service, "elevenLabsLastValidatedKey"), "");

    for (const QString& key : {typed.trimmed(), QStringLiteral("el-pasted")})
        EXPECT_EQ(filesHolding(rig->env.home(), key), QStringList()) << key.toStdString();
    EXPECT_FALSE(testsupport::readFile(rig->defaults.fileName()).contains("el-"));
}

} // namespace
