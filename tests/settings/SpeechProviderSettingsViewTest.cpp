#include "SettingsTestSupport.h"
#include "WaitingKeyring.h"

#include "settings/ProviderPaneWidgets.h"
#include "settings/SettingsView.h"
#include "settings/SpeechProviderSettingsView.h"

#include "platform/SystemVoice.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace settingstest;
using testsupport::CannedReply;
using testsupport::LoopbackServer;
using testsupport::waitUntil;

namespace {

// Twenty is the shortest length that gets as far as the server: the tests below see 19 characters
// refused and these 20 checked.
const QString key20 = QStringLiteral("0123456789abcdef0123"); // exactly 20 characters

// Two voices as the voice list sends them: a cloned one first, so the sorting shows.
const std::string voiceList = R"({"voices":[
 {"voice_id":"cl0n3d","name":"Aaron","samples":null,"category":"cloned","fine_tuning":{"is_allowed_to_fine_tune":false},
  "labels":{},"description":null,"preview_url":null,"available_for_tiers":[],"settings":null,"sharing":null},
 {"voice_id":"21m00Tcm4TlvDq8ikWAM","name":"Rachel","samples":null,"category":"premade",
  "labels":{"accent":"american","description":"calm","age":"young","gender":"female","use_case":"Narration"},
  "description":null,"preview_url":"https://storage.example/preview.mp3","available_for_tiers":[],"settings":null},
 {"voice_id":"pNInz6obpgDQGcFmaJgB","name":"Adam","category":"premade",
  "labels":{"accent":"american","age":"middle aged","gender":"male","use_case":"news"}}
]})";

// The two lists grow together, so the same index in both belongs to one call of speak().
struct SpeechLog {
    QStringList spoken;   // "<type>: <text>"
    QStringList settings; // speechProvider at each speak
};

// The type is fixed when the object is made, while the provider setting is read when it speaks, so
// the log can show the two apart. It holds references: the log and the settings must outlive it.
class LoggingSpeech final : public SpeechProviderProtocol {
public:
    LoggingSpeech(SpeechLog& log, QString type, UserSettings& settings)
        : m_log(log), m_type(std::move(type)), m_settings(settings) {}
    void speak(const QString& text) override {
        m_log.spoken << m_type + ": " + text;
        m_log.settings << m_settings.speechProvider();
    }
    void stop() override {}
    QString name() const override { return m_type == "elevenlabs" ? "ElevenLabs" : "Apple Speech"; }

private:
    SpeechLog& m_log;
    QString m_type;
    UserSettings& m_settings;
};

class SpeechProviderPaneTest : public ::testing::Test {
protected:
    LoopbackServer server;
    SpeechLog log;
    // Called by the service when it needs a speech output. It refers to the log, which is
    // therefore declared before the rig; the pane uses the rig's service and settings, so it comes
    // after the rig and is destroyed first.
    ServiceRig rig{nullptr, [this](SpeechProviderType type, UserSettings& settings) {
                       return std::make_shared<LoggingSpeech>(log, type.rawValue(), settings);
                   }};
    std::unique_ptr<SpeechProviderSettingsView> pane;

    // Replaces a pane opened earlier. The keys are read from the keyring asynchronously, so a test
    // that went on without this wait could meet a field that is not filled yet. The URL ends in
    // /v1, which makes the voice request go to /v1/voices.
    SpeechProviderSettingsView& open() {
        pane = std::make_unique<SpeechProviderSettingsView>(rig.settings, *rig.service, server.url("/v1"));
        EXPECT_TRUE(keysSettled(pane->keys()));
        return *pane;
    }
    void chooseElevenLabs(const QString& key) {
        rig.settings.setSpeechProvider("elevenlabs");
        rig.settings.setElevenLabsAPIKey(key);
    }
    QString status() const { return pane->statusIndicator()->text(); }
    QStringList voiceRows() const {
        QStringList rows;
        for (int i = 0; i < pane->voicePicker()->count(); ++i)
            rows << pane->voicePicker()->itemText(i);
        return rows;
    }
    // QComboBox sends activated() when a user picks a row, not when code sets the index, so the
    // helper emits it to act as the user.
    void pickVoice(int index) {
        pane->voicePicker()->setCurrentIndex(index);
        Q_EMIT pane->voicePicker()->activated(index);
    }
    // Asks for both, because "not validating" is also true before a check has begun.
    bool validated() {
        return waitUntil([&] { return !pane->isValidating() && pane->isKeyValidated(); });
    }
};

TEST_F(SpeechProviderPaneTest, TheSystemVoiceNeedsNothingAndNeverValidates) {
    // A usable key is stored on purpose: the pane could check it, and must leave it alone as long
    // as the system voice is chosen.
    rig.settings.setElevenLabsAPIKey(key20);
    open();
    EXPECT_EQ(status(), "Configured");
    // The pane is not shown in these tests, so isVisible() would be false throughout.
    // isVisibleTo() tells whether the section would appear if the pane did.
    EXPECT_TRUE(pane->appleSection()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->elevenLabsSection()->isVisibleTo(pane.get()));
    // A check on appearance would start one delay after the keys came: ours comes due after it.
    EXPECT_TRUE(testsupport::holdsWhenTimerFires(
        [&] { return !pane->isValidating(); },
        std::chrono::milliseconds(SpeechProviderSettingsView::appearanceCheckDelayMs)));
    EXPECT_EQ(server.requestCount(), 0u);
}

namespace {
// A system voice whose engine did not load, as on a system without espeak-ng's library (which the
// test machine has, so the real engine cannot show it); loading answers from the event loop.
class UnloadableVoice final : public SystemVoice {
public:
    QString defaultVoice() override { return {}; }
    std::unique_ptr<SpeechSynthesizer> makeSynthesizer(const std::optional<QString>&) override { return nullptr; }
    void whenLoaded(QObject* context, std::function<void()> ready) override {
        // Marks the voice as loaded before calling back, so loadFailure() already has its text
        // when the pane asks for it. Until then it is empty, like that of a voice still loading.
        // The timer is tied to the context, so nothing is called once that is destroyed.
        QTimer::singleShot(0, context, [this, ready = std::move(ready)] {
            loaded = true;
            ready();
        });
    }
    QString loadFailure() const override { return loaded ? failure : QString(); }

    bool loaded = false;
    QString failure = "espeak-ng could not be loaded (Cannot load library espeak-ng: (libespeak-ng.so.1: cannot "
                      "open shared object file: No such file or directory))";
};
} // namespace

// The pane says when the system voice cannot speak, and, when it can, says so with the real engine.
TEST_F(SpeechProviderPaneTest, SaysWhenTheSystemVoiceCannotBeLoaded) {
    UnloadableVoice broken;
    SystemVoice::setShared(&broken);
    open();
    ASSERT_TRUE(waitUntil([&] { return status() == "System voice unavailable"; })) << status().toStdString();
    EXPECT_EQ(pane->statusIndicator()->kind(), ProviderPaneWidgets::StatusIndicator::Kind::failure);
    EXPECT_TRUE(pane->systemVoiceProblem()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->systemVoiceProblem()->text(), "The system voice cannot speak: " + broken.failure);
    // ElevenLabs does not need it: its own status shows.
    pane->providerPicker()->setCurrentIndex(1);
    Q_EMIT pane->providerPicker()->activated(1);
    EXPECT_NE(status(), "System voice unavailable");
    // The pane goes first so that it is not left working with `broken`, a local of this test.
    // Passing nullptr then brings the real system voice back for the second half.
    pane.reset();
    SystemVoice::setShared(nullptr);

    // The pick above stored ElevenLabs as the provider; without this the new pane would show the
    // status of that one.
    rig.settings.setSpeechProvider("apple");
    open(); // espeak-ng, loaded for real: the pane's answer comes before this one
    bool loaded = false;
    QObject context;
    SystemVoice::shared().whenLoaded(&context, [&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }, std::chrono::seconds(30)));
    EXPECT_EQ(SystemVoice::shared().loadFailure(), QString());
    EXPECT_EQ(status(), "Configured");
    EXPECT_FALSE(pane->systemVoiceProblem()->isVisibleTo(pane.get()));
}

TEST_F(SpeechProviderPaneTest, ShortOrMissingKeysAreRefusedWithoutARequest) {
    rig.settings.setSpeechProvider("elevenlabs");
    open();
    // Blanks around a key do not count. Three blanks are the same as no key, and a blank followed
    // by 19 characters, 20 typed in all, is still too short.
    for (const auto& [typed, expected] :
         std::vector<std::pair<QString, QString>>{{"", "No API key"},
                                                  {"   ", "No API key"},
                                                  {key20.left(19), "Key too short"},
                                                  {" " + key20.left(19) + "\t", "Key too short"}}) {
        pane->keyField()->clear();
        QTest::keyClicks(pane->keyField(), typed);
        // Runs the check itself to its end, not through the button, so the status read next is the
        // final one.
        testsupport::runTask(pane->validateKeyAndLoadVoices());
        EXPECT_EQ(status(), expected) << typed.toStdString();
        EXPECT_FALSE(pane->isValidating());
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // The emptied field deleted the item.
    pane->keyField()->selectAll();
    QTest::keyClick(pane->keyField(), Qt::Key_Delete);
    ASSERT_TRUE(keysSettled(pane->keys()));
    // The item is gone from the keyring, which is not the same as being there with an empty text.
    EXPECT_EQ(rig.fakeKeyring.load(rig.settings.serviceName, "api-key-elevenlabs").status, SecretStore::itemNotFound);
}

TEST_F(SpeechProviderPaneTest, ATrimmedKeyValidatesAndTheVoicesAreOffered) {
    rig.settings.setSpeechProvider("elevenlabs");
    server.setDefaultReply({200, voiceList});
    open();
    QTest::keyClicks(pane->keyField(), "  " + key20 + " ");
    ASSERT_TRUE(keysSettled(pane->keys()));
    // The keyring keeps what was typed, blanks included. The trimmed key is what goes into the
    // request header and is remembered as validated, as the checks below show.
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsAPIKey(rig.settings), "  " + key20 + " ");
    EXPECT_FALSE(pane->voiceRow()->isVisibleTo(pane.get()));
    QTest::mouseClick(pane->validateButton(), Qt::LeftButton);
    // Set within the click, before the server can have answered.
    EXPECT_EQ(status(), "Checking...");
    ASSERT_TRUE(validated());
    EXPECT_EQ(status(), "Valid API Key");
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/voices");
    EXPECT_EQ(request.header("xi-api-key"), key20.toStdString());
    EXPECT_EQ(request.header("Accept"), "application/json");
    // The validated key goes to the keyring as well, so it has to settle once more before it is
    // read.
    ASSERT_TRUE(keysSettled(pane->keys()));
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsLastValidatedKey(rig.settings), key20);
    EXPECT_TRUE(pane->voiceRow()->isVisibleTo(pane.get()));
    // The server sent Aaron, Rachel, Adam. The premade voices come first, by name, and the cloned
    // one last. Gender and accent are added where the labels have them; Aaron has none, so his row
    // is the name alone. Row 0 is the prompt, which stays selected as no voice is stored.
    EXPECT_EQ(voiceRows(),
              QStringList({"Select a voice", "Adam • Male • American", "Rachel • Female • American", "Aaron"}));
    EXPECT_EQ(pane->voicePicker()->currentIndex(), 0);
    EXPECT_FALSE(pane->previewButton()->isVisibleTo(pane.get()));
    // Nothing in the settings file carries the key.
    EXPECT_FALSE(testsupport::readFile(rig.defaults.fileName()).contains(key20.toUtf8()));
}

TEST_F(SpeechProviderPaneTest, FailedValidationsGiveTheirShortTexts) {
    const struct {
        CannedReply reply;
        const char* expected;
    } cases[] = {
        {{401, R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})"}, "Invalid key"},
        {{429, R"({"detail":{"status":"too_many_concurrent_requests"}})"}, "Rate limited"},
        {{500, "boom", "text/plain"}, "Failed"},
        {{503, "busy", "text/plain"}, "Failed"},
        {{404, R"({"detail":"Not Found"})"}, "Failed"},
    };
    chooseElevenLabs(key20);
    rig.settings.setElevenLabsVoiceId("kept");
    rig.settings.setElevenLabsVoiceName("Kept");
    // Each round queues one reply and opens a new pane. The pane checks the stored key by itself a
    // moment after it appears, so no click is needed to use the reply up.
    for (const auto& c : cases) {
        server.enqueue(c.reply);
        open();
        ASSERT_TRUE(waitUntil([&] { return pane->validationError().has_value(); }));
        EXPECT_EQ(status(), c.expected);
        EXPECT_FALSE(pane->voiceRow()->isVisibleTo(pane.get()));
    }
    // None of the failures may cost the user the chosen voice: it stays stored while its row is
    // hidden.
    EXPECT_EQ(rig.settings.elevenLabsVoiceId(), "kept");
    EXPECT_EQ(rig.settings.elevenLabsVoiceName(), "Kept");
}

TEST_F(SpeechProviderPaneTest, ValidationMessagesFollowTheDescription) {
    using Error = ElevenLabsVoiceManager::VoiceManagerError;
    // The short text is picked from the wording of the description, not from the kind of error, so
    // rewording a message of VoiceManagerError can change the status shown. An invalid response
    // counts as an invalid key, while 502 and 403 both end as "Failed".
    const struct {
        QString description;
        const char* expected;
    } cases[] = {{Error::invalidAPIKey().message(), "Invalid key"},
                 {Error::invalidResponse().message(), "Invalid key"},
                 {Error::rateLimitExceeded().message(), "Rate limited"},
                 {Error::serverError(502).message(), "Failed"},
                 {Error::httpError(403).message(), "Failed"},
                 {"Network unreachable", "Network error"},
                 {"request timeout", "Network error"},
                 {"unauthorized", "Failed"}};
    for (const auto& c : cases)
        EXPECT_EQ(SpeechProviderSettingsView::validationMessage(c.description), c.expected)
            << c.description.toStdString();
}

TEST_F(SpeechProviderPaneTest, EditingAValidatedKeyHidesTheVoicesAtOnce) {
    chooseElevenLabs(key20);
    rig.settings.setElevenLabsVoiceId("21m00Tcm4TlvDq8ikWAM");
    rig.settings.setElevenLabsVoiceName("Rachel");
    server.setDefaultReply({200, voiceList});
    open();
    ASSERT_TRUE(validated());
    EXPECT_EQ(pane->voicePicker()->currentText(), "Rachel • Female • American");
    // Moves the cursor to the end so that the x makes a key of 21 characters, which no longer
    // matches the one that was validated.
    QTest::keyClick(pane->keyField(), Qt::Key_End);
    QTest::keyClicks(pane->keyField(), "x");
    EXPECT_FALSE(pane->voiceRow()->isVisibleTo(pane.get()));
    EXPECT_TRUE(pane->availableVoices().isEmpty());
    ASSERT_TRUE(keysSettled(pane->keys()));
    // The remembered key is cleared along with the list and the status. The chosen voice stays
    // stored.
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsLastValidatedKey(rig.settings), "");
    EXPECT_EQ(status(), "");
    EXPECT_EQ(rig.settings.elevenLabsVoiceId(), "21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(rig.settings.elevenLabsVoiceName(), "Rachel");
}

TEST_F(SpeechProviderPaneTest, PickingVoicesWritesIdAndNameAndRefillsWriteNothing) {
    chooseElevenLabs(key20);
    server.setDefaultReply({200, voiceList});
    open();
    ASSERT_TRUE(validated());
    // Counts changes of settings whose name starts with "elevenLabsVoice". It is connected after
    // the first list has come, so what the opening wrote is left out; a pick should add exactly
    // two, the id and the name.
    int writes = 0;
    QObject::connect(&rig.defaults, &Defaults::changed,
                     [&](const QString& k) { writes += k.startsWith("elevenLabsVoice"); });
    // Row 0 is the prompt and row 1 is Adam, so 2 is Rachel.
    pickVoice(2);
    EXPECT_EQ(rig.settings.elevenLabsVoiceId(), "21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(rig.settings.elevenLabsVoiceName(), "Rachel");
    EXPECT_TRUE(pane->previewButton()->isVisibleTo(pane.get()));
    EXPECT_EQ(writes, 2);
    // A refresh refills the picker (its index moves through "Loading voices..."): no write.
    pane->refreshVoices();
    ASSERT_TRUE(waitUntil([&] { return !pane->isLoadingVoices(); }));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(pane->voicePicker()->currentText(), "Rachel • Female • American");
    // Going back to the prompt clears the id and leaves the name. Without an id there is nothing
    // to preview, so the button hides.
    pickVoice(0); // "Select a voice"
    EXPECT_EQ(rig.settings.elevenLabsVoiceId(), "");
    EXPECT_EQ(rig.settings.elevenLabsVoiceName(), "Rachel");
    EXPECT_FALSE(pane->previewButton()->isVisibleTo(pane.get()));
}

TEST_F(SpeechProviderPaneTest, AFailedRefreshKeepsTheListAndSendsTheKeyUntrimmed) {
    chooseElevenLabs(key20 + " ");
    server.enqueue({200, voiceList});
    // Replies are used in the order queued: the list answers the check made on opening, this one
    // the refresh. Its delay of 300 ms keeps the request pending while the loading state is looked
    // at.
    server.enqueue({500, "down", "text/plain", {}, 300ms});
    open();
    ASSERT_TRUE(validated());
    pane->refreshVoices();
    EXPECT_TRUE(pane->isLoadingVoices());
    EXPECT_EQ(status(), "Checking...");
    EXPECT_EQ(voiceRows(), QStringList({"Loading voices..."}));
    EXPECT_FALSE(pane->voicePicker()->isEnabled());
    EXPECT_FALSE(pane->refreshButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !pane->isLoadingVoices(); }));
    EXPECT_EQ(status(), "Failed to load voices");
    // The three voices of the first reply are still there: a failed refresh does not empty the
    // list.
    EXPECT_EQ(pane->availableVoices().size(), 3);
    // The server's parser drops the trailing blank; the client sent what is stored.
    EXPECT_EQ(server.lastRequest().header("xi-api-key"), key20.toStdString());
    EXPECT_EQ(pane->refreshButton()->toolTip(), "Refresh voice list");
}

TEST_F(SpeechProviderPaneTest, PreviewSentencesFollowTheVoicesUseCase) {
    chooseElevenLabs(key20);
    server.setDefaultReply({200, voiceList});
    open();
    ASSERT_TRUE(validated());
    // Adam's use case is "news" and Rachel's is "Narration", and each gets an opening to match.
    // Aaron has no labels, so he gets the general sentence with his name in it.
    const struct {
        int row;
        const char* starts;
    } cases[] = {{1, "Breaking news:"}, {2, "Once upon a time,"}, {3, "Hello! This is a preview of the Aaron voice."}};
    for (const auto& c : cases) {
        pickVoice(c.row);
        EXPECT_TRUE(pane->previewSentence().startsWith(c.starts)) << pane->previewSentence().toStdString();
    }
}

TEST_F(SpeechProviderPaneTest, ThePreviewSwitchesToElevenLabsAndBack) {
    // Lets the service follow the provider setting; the preview works by changing that setting, so
    // without this the held system voice would not be replaced.
    rig.service->observeSettingsChanges();
    rig.settings.setSpeechProvider("apple");
    rig.settings.setElevenLabsAPIKey(key20);
    rig.settings.setElevenLabsVoiceId("cl0n3d");
    rig.settings.setElevenLabsVoiceName("Aaron");
    open();
    rig.service->speechProvider(); // the system voice is held
    QElapsedTimer clock;
    clock.start();
    pane->previewVoice();
    EXPECT_EQ(rig.settings.speechProvider(), "elevenlabs");
    pane.reset(); // the preview does not depend on the pane
    ASSERT_TRUE(waitUntil([&] { return !log.spoken.isEmpty(); }));
    // The clock was started before the preview, so the time measured cannot be shorter than the
    // pane's own delay. The delay leaves the service time to change over, and the logged type
    // "elevenlabs" shows that it did.
    EXPECT_GE(clock.elapsed(), SpeechProviderSettingsView::previewDelayMs);
    EXPECT_EQ(log.spoken, QStringList({"elevenlabs: Hello! This is a preview of the Aaron voice."}));
    ASSERT_TRUE(waitUntil([&] { return rig.settings.speechProvider() == "apple"; }));
    // The old provider returns only after both delays, one before the speaking and one after it,
    // so their sum is the lower bound.
    EXPECT_GE(clock.elapsed(), SpeechProviderSettingsView::previewDelayMs + SpeechProviderSettingsView::restoreDelayMs);
}

TEST_F(SpeechProviderPaneTest, ChoosingElevenLabsShowsTheKeyRowWithoutValidating) {
    rig.settings.setElevenLabsAPIKey(key20);
    open();
    const int index = pane->providerPicker()->findText("ElevenLabs");
    pane->providerPicker()->setCurrentIndex(index);
    // A choice made by the user stores the provider and shows the section. Unlike a pane opened
    // with ElevenLabs already chosen, it does not send the stored key to the server.
    Q_EMIT pane->providerPicker()->activated(index);
    EXPECT_EQ(rig.settings.speechProvider(), "elevenlabs");
    EXPECT_TRUE(pane->elevenLabsSection()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->keyField()->placeholderText(), "Enter your ElevenLabs API key");
    // A check put off by the pane's own delay would have started when ours comes due.
    EXPECT_TRUE(testsupport::holdsWhenTimerFires(
        [&] { return !pane->isValidating(); },
        std::chrono::milliseconds(SpeechProviderSettingsView::appearanceCheckDelayMs)));
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace

// Built as the settings window builds it, the pane checks the key at `Vantiro.Endpoint.ElevenLabs`.
TEST_F(SpeechProviderPaneTest, TheWindowsPaneChecksTheKeyAtTheConfiguredEndpoint) {
    // No address is handed over here: the window takes it from this setting, which must therefore
    // be stored before the window is built.
    ASSERT_TRUE(rig.defaults.setValue(QStringLiteral("Vantiro.Endpoint.ElevenLabs"), server.url("/v1")));
    rig.settings.setSpeechProvider("elevenlabs");
    server.setDefaultReply({200, voiceList});
    SettingsView window(*rig.service, SettingOption::speechProvider, &rig.defaults);
    auto* built = qobject_cast<SpeechProviderSettingsView*>(window.currentPane());
    ASSERT_TRUE(built);
    QTest::keyClicks(built->keyField(), key20);
    QTest::mouseClick(built->validateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !built->isValidating() && built->isKeyValidated(); }));
    ASSERT_GE(server.requestCount(), 1u);
    // Looks at the first request, the one made by the click, since others may have followed it.
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/voices");
    EXPECT_EQ(request.header("xi-api-key"), key20.toStdString());
    EXPECT_EQ(built->statusIndicator()->text(), "Valid API Key");
}
