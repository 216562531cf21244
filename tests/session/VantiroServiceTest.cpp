/*
 * Runs a VantiroService against fakes of the desktop and a loopback provider, and checks what it
 * does to the clipboard, the keystrokes, the cues, the speech and the viewer. The fixture fills a
 * set of parts and builds the service from them; a test then sets the window in front, queues a
 * provider reply and acts as the user. A spoken request runs from the press through the capture,
 * the release and the transcript to the request and its answer. Much of this happens on later
 * turns of the event loop, so tests wait for a visible effect before they check anything.
 */
#include "QtPrinters.h"
#include "RunTask.h"
#include "SettableClock.h"
#include "TestPaths.h"
#include "TurnTestSupport.h"

#include "ConsoleCapture.h"
#include "Hotkeys.h"
#include "ScriptedKeySource.h"

#include "ServiceFakes.h"

#include "session/VantiroService.h"
#include "textmode/TextModeWindow.h"
#include "textmode/VTReference.h"
#include "textmode/VTReferenceView.h"

#include "Trellin/Trellin.h"
#include "VTActionsCore/VTActionError.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;
using testsupport::afterTurns;
using testsupport::holdsWhenTimerFires;
using testsupport::SettableClock;
using testsupport::waitUntil;
using State = Sparvel::SparkleViewModel::AnimationState;
using testsupport::CannedReply;

using testsupport::frontApplication;

namespace {

// Recognises nothing by itself: it counts the calls, and a test delivers a transcript or a failure
// by calling `callback`. That is empty until the service has been started, so calling it earlier
// would throw std::bad_function_call.
class FakeRecognizer final : public SpeechRecognition {
public:
    int initializeCalls = 0, starts = 0, stops = 0, cancels = 0;
    ResultCallback callback;
    QCoro::Task<> initialize() override {
        ++initializeCalls;
        co_return;
    }
    void startListening() override { ++starts; }
    void stopListening() override { ++stops; }
    void cancelListening() override { ++cancels; }
    void setOnRecognitionComplete(ResultCallback c) override { callback = std::move(c); }
};

// One log shared by every fake provider of a test, so the counts survive the provider that made
// them. `stops` adds up over providers: silencing a current and a dropped one raises it by two.
struct SpeechLog {
    QStringList spoken;
    int stops = 0;
    int made = 0;
    QStringList types;
    bool speaking = false; // what every fake provider answers to isSpeaking()
    int destroyed = 0;
};

// Keeps its record in the log rather than in itself, since tests read it after the provider has
// gone. The log has to outlive the provider, whose destructor still writes to it.
class FakeSpeech final : public SpeechProviderProtocol {
public:
    FakeSpeech(SpeechLog& log, QString name) : m_log(log), m_name(std::move(name)) {}
    ~FakeSpeech() override { ++m_log.destroyed; }
    void speak(const QString& text) override { m_log.spoken.append(text); }
    void stop() override { ++m_log.stops; }
    QString name() const override { return m_name; }
    bool isSpeaking() const override { return m_log.speaking; }

private:
    SpeechLog& m_log;
    QString m_name;
};

// The fakes of the desktop (`focus`, `frontWindow`, `keys`, `pasteboard`, `menuProbe`) come from
// the FakeFocus base, so they are built before the members here and destroyed after them. The
// service takes several members by pointer and is therefore declared after them.
class VantiroServiceTest : public ::testing::Test, protected testsupport::FakeFocus {
protected:
    turntest::TurnEnvironment env;
    // The factory yields no key source, so no keyboard is read. Tests call the manager's callbacks
    // themselves, in the order a press would.
    Tapwire::Hotkeys engine{[] { return std::unique_ptr<Tapwire::KeyEventSource>(); }};
    Tapwire::HotkeyManager hotkeys{engine};
    FakeRecognizer recognizer;
    Sparvel::SparkleViewModel cursor;
    SettableClock clock;
    SpeechLog speech;
    QStringList cues;
    QList<ViewerType> viewers;
    testsupport::ConsoleCapture console;
    std::unique_ptr<VantiroService> service;
    std::function<void()> actionOutcome = [] {};
    QStringList actionJson;
    std::vector<std::shared_ptr<SpeechProviderProtocol>> madeProviders;
    // While true, `madeProviders` keeps each fake alive whatever the service does. A test about
    // when the service lets go has to turn it off, or `destroyed` would never rise.
    bool keepMadeProviders = true;

    VantiroService::Parts parts; // kept: a test may make a service of its own from them

    // Builds the service but does not start it: the hotkey and recogniser callbacks stay empty
    // until a test calls start(). Tests that need other parts change `parts` and build a second
    // service from them, since the first was constructed from the values set here.
    void SetUp() override {
        parts = testsupport::serviceParts(env.settings, env.defaults, recognizer, *this);
        parts.hotkeyManager = &hotkeys;
        parts.cursor = &cursor;
        parts.clock = &clock;
        parts.playCue = [this](const QString& name) { cues.append(name); };
        parts.showViewer = [this](const ViewerType& content) { viewers.append(content); };
        parts.makeSpeechOutput = [this](SpeechProviderType type, UserSettings&) {
            ++speech.made;
            speech.types.append(type.rawValue());
            auto provider = std::make_shared<FakeSpeech>(speech, type == SpeechProviderType::elevenLabs
                                                                     ? QStringLiteral("ElevenLabs")
                                                                     : QStringLiteral("Apple Speech"));
            // As a real provider does while it speaks, each one outlives the service's hold on it.
            if (keepMadeProviders)
                madeProviders.push_back(provider);
            return provider;
        };
        // Both actions share one handler. The JSON is recorded before `actionOutcome` runs, so it
        // is there even when the outcome throws, and the exception reaches the service through the
        // awaited task, as a real action's would.
        parts.addContact = parts.addNote = [this](QString json) -> QCoro::Task<> {
            actionJson.append(json);
            actionOutcome();
            co_return;
        };
        // The service passes in its own conversation store, so env.store and env.history() see
        // nothing of these requests. Server, tools and HTTP client are those of `env`, which is
        // why replies are queued on env.server.
        parts.makeCloudChat = [this](UserSettings& settings, LocalConversationManager& store) {
            const QString base = env.server.baseUrl();
            return std::make_unique<CloudChatRequest>(settings, store, *env.tools, ProviderEndpoints{base, base, base},
                                                      env.client);
        };
        service = std::make_unique<VantiroService>(parts);
    }

    // The application in front with a menu bar whose Copy and Paste items are as given.
    void frontIs(const QString& name, const std::optional<QString>& title, bool copy = true, bool paste = true) {
        // Sets the application, its window title and its menu bar together. The bar is filed under
        // process id 4242, so a test that puts an application with another id in front has to see
        // to its menu or focused element itself. No title stands for a window that reports none.
        frontWindow.front = frontApplication(name);
        frontWindow.title = title;
        menuProbe.menuBars[4242] = FakeMenuProbe::bar(
            {FakeMenuProbe::item(QStringLiteral("Edit"), true,
                                 {FakeMenuProbe::item(QStringLiteral("Copy"), copy, {}, QStringLiteral("Ctrl+C")),
                                  FakeMenuProbe::item(QStringLiteral("Paste"), paste, {}, QStringLiteral("Ctrl+V"))})});
    }

    void answerWith(const std::string& body) { env.server.enqueue(CannedReply{200, body}); }
    // Stores a key as well as the choice of provider. Without the key a request ends at the key
    // sentence and never reaches the server.
    void selectOpenAI() { env.select(turntest::providerKinds[0]); }

    // A held voice key: press, capture, and the recogniser's transcript after the release.
    void speakRequest(const QString& transcript) {
        // Read before the press, because `busy` alone does not tell a capture that has ended from
        // one that has not begun. With the count at 3, say, the wait below needs 4 or more and an
        // idle `focus`.
        const quint64 captures = focus.capturesBegun();
        // A press while the service is already listening does nothing, so any earlier hold is
        // ended first. The real manager cancels at a press too, as the short-press test at the end
        // counts.
        hotkeys.onHotkeyCancelled();
        hotkeys.onHotkeyPressed();
        // The press's capture of the selection (after its copy delay) has begun and ended.
        ASSERT_TRUE(waitUntil([&] { return focus.capturesBegun() > captures && !focus.busy; }));
        // The release comes before the transcript, as with a real recogniser that is told to stop
        // and then reports.
        hotkeys.onHotkeyReleased();
        recognizer.callback(RecognitionResult::text(transcript));
    }
};

// ---- state and start-up ----

TEST_F(VantiroServiceTest, ConstructionStartsNothingAndStartRunsOnce) {
    // Before start() nothing is connected: the callbacks are empty, so neither a key nor a
    // transcript could reach the service.
    EXPECT_EQ(service->route(), VantiroService::Route::loading());
    EXPECT_FALSE(service->isInitialized());
    EXPECT_TRUE(service->isLoading);
    EXPECT_FALSE(recognizer.callback);
    EXPECT_FALSE(hotkeys.onHotkeyPressed);

    service->start();
    service->start();
    EXPECT_TRUE(service->isInitialized());
    EXPECT_EQ(recognizer.initializeCalls, 1);
    EXPECT_TRUE(recognizer.callback);
    // The three callbacks are checked together, since a hold needs all of them: one missing would
    // leave a press without its end.
    EXPECT_TRUE(hotkeys.onHotkeyPressed && hotkeys.onHotkeyReleased && hotkeys.onHotkeyCancelled);
    // One subscription: a defaults change after the second start resets the provider once.
    service->speechProvider();
    env.defaults.setValue(QStringLiteral("profile"), QStringLiteral("x"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    service->speechProvider();
    EXPECT_EQ(speech.made, 2);
}

TEST_F(VantiroServiceTest, RouteFollowsUserAndOnboarding) {
    // Onboarding is done but no user is known yet, and the user counts first: the route stays at
    // loading.
    env.settings.setHasCompletedOnboarding(true);
    service->updateRoute();
    EXPECT_EQ(service->route(), VantiroService::Route::loading());

    VantiroService::User user(QStringLiteral("device-1"), {}, {}, {}, {}, clock.now());
    service->setUser(user);
    env.settings.setHasCompletedOnboarding(false);
    service->updateRoute();
    EXPECT_EQ(service->route(), VantiroService::Route::onboarding());
    // Only the dashboard turns the closing of the dock on; on the onboarding route it stays off.
    EXPECT_FALSE(service->isDockAutoCloseEnabled());

    env.settings.setHasCompletedOnboarding(true);
    service->updateRoute();
    EXPECT_EQ(service->route(), VantiroService::Route::dashboard(user));
    const QDateTime enabledAt = clock.now();
    EXPECT_EQ(service->autoCloseEnabledTime(), enabledAt);
    // A second update on the same route must not restart the time. The clock is now five seconds
    // on, yet the time stays at `enabledAt`; were it set anew, each update would put the closing
    // off again.
    clock.advance(5);
    service->updateRoute();
    EXPECT_EQ(service->autoCloseEnabledTime(), enabledAt);
}

TEST_F(VantiroServiceTest, DockAutoClosesFromTwoSecondsAfterEnabling) {
    // An explicit request survives as long as the dock may not close. It is given up at the first
    // call that answers true, so shouldAutoCloseDock() is a question that also changes state.
    service->setDockExplicitlyRequested(true);
    EXPECT_FALSE(service->shouldAutoCloseDock());
    EXPECT_TRUE(service->isDockExplicitlyRequested());

    service->enableDockAutoClose();
    clock.advance(1.9);
    EXPECT_FALSE(service->shouldAutoCloseDock());
    EXPECT_TRUE(service->isDockExplicitlyRequested());
    // The limit itself counts: 1.9 seconds is too early, and 1.9 + 0.1 = 2.0 is enough.
    clock.advance(0.1);
    EXPECT_TRUE(service->shouldAutoCloseDock());
    EXPECT_FALSE(service->isDockExplicitlyRequested());
    EXPECT_TRUE(service->isDockAutoCloseEnabled());
    clock.advance(10);
    EXPECT_TRUE(service->shouldAutoCloseDock());
}

TEST_F(VantiroServiceTest, SystemVoiceIsRemadeAfterAnyDefaultsChangeElevenLabsOnlyOnItsOwn) {
    service->start();
    // Providers are made on request, so each change is followed by a call that would make a new
    // one if the old had been dropped. `made` then goes from 1 to 2 for the system voice.
    service->speechProvider();
    env.defaults.setValue(QStringLiteral("profile"), QStringLiteral("unrelated"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    service->speechProvider();
    EXPECT_EQ(speech.made, 2);

    env.settings.setSpeechProvider(QStringLiteral("elevenlabs"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    service->speechProvider();
    EXPECT_EQ(speech.types.last(), QStringLiteral("elevenlabs"));
    // Remembered because only the difference matters: an unrelated change must leave the
    // ElevenLabs provider in place, so the count stays the same.
    const int made = speech.made;
    env.defaults.setValue(QStringLiteral("profile"), QStringLiteral("other"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    service->speechProvider();
    EXPECT_EQ(speech.made, made);

    // The setting is matched with its letter case. "ElevenLabs" is not "elevenlabs", so the choice
    // falls back to the system voice.
    env.settings.setSpeechProvider(QStringLiteral("ElevenLabs"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    service->speechProvider();
    EXPECT_EQ(speech.types.last(), QStringLiteral("apple"));
}

TEST_F(VantiroServiceTest, ApiKeyIsLookedUpForTheSelectedProvider) {
    // Each case stores one key under `account` and asks for `provider`. Gemini's key lies under
    // the google account; "Gemini" with a capital matches no provider, so the stored key is not
    // found; and a key for another provider does not help, as the last case shows.
    const struct {
        const char* provider;
        const char* account;
        bool expected;
    } cases[] = {{"openai", "api-key-openai", true},
                 {"anthropic", "api-key-anthropic", true},
                 {"gemini", "api-key-google", true},
                 {"Gemini", "api-key-google", false},
                 {"openai", "api-key-anthropic", false}};
    // Run before each case, because keys stay in the store. The last case would otherwise find the
    // OpenAI key of the first and answer true.
    const auto clearKeys = [this] {
        for (const char* account : {"api-key-openai", "api-key-anthropic", "api-key-google"})
            env.secrets.remove(env.settings.serviceName, QString::fromLatin1(account));
    };
    for (const auto& c : cases) {
        clearKeys();
        env.settings.setSelectedAIProvider(QString::fromLatin1(c.provider));
        env.settings.saveToKeychain(QStringLiteral("k"), QString::fromLatin1(c.account));
        EXPECT_EQ(testsupport::runTask(service->hasAPIKeyForSelectedProvider()), c.expected)
            << c.provider << " " << c.account;
    }
    clearKeys();
    env.settings.setSelectedAIProvider(QStringLiteral("openai"));
    // An empty key counts as none, although something was saved under the right account.
    env.settings.saveToKeychain(QString(), QStringLiteral("api-key-openai"));
    EXPECT_FALSE(testsupport::runTask(service->hasAPIKeyForSelectedProvider()));
    // A locked keyring may hold the key: the turn goes on and says it is locked.
    env.secrets.locked = true;
    EXPECT_TRUE(testsupport::runTask(service->hasAPIKeyForSelectedProvider()));
}

// ---- acting on intents ----

TEST_F(VantiroServiceTest, IntentTableFramesAndOpensTheViewer) {
    // The second argument is the content and the third the result text. Diagram, flashcards and
    // quiz frame the content in a fenced block before showing it, and viewerData() holds the
    // framed text, which is also what a later request sends when the viewer is in front.
    service->performIntent(QStringLiteral("create_diagram"), QStringLiteral("graph TD; A-->B"), QString());
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0].kind(), ViewerType::Kind::mermaid);
    EXPECT_EQ(service->viewerData()->text, QStringLiteral("```mermaid\ngraph TD; A-->B\n```"));
    EXPECT_FALSE(service->viewerData()->image);

    service->performIntent(QStringLiteral("flashcards"), QStringLiteral("[1]"), QString());
    EXPECT_EQ(viewers.last().kind(), ViewerType::Kind::flashcardsData);
    EXPECT_EQ(service->viewerData()->text, QStringLiteral("Flash Card: \n\n```markdown\n[1]\n```"));

    service->performIntent(QStringLiteral("create_quiz"), QStringLiteral("{}"), QString());
    EXPECT_EQ(viewers.last().kind(), ViewerType::Kind::quizData);
    EXPECT_EQ(service->viewerData()->text, QStringLiteral("Quiz: \n\n```markdown\n{}\n```"));

    // Letter case counts; nothing happens for an unknown intent.
    service->performIntent(QStringLiteral("Diagram"), QStringLiteral("x"), QString());
    service->performIntent(QStringLiteral("dance"), QStringLiteral("x"), QString());
    EXPECT_EQ(viewers.size(), 3);
    EXPECT_TRUE(speech.spoken.isEmpty());
    EXPECT_TRUE(cues.isEmpty());

    // The search speaks its third argument, "results text", and not its second; "speak" takes the
    // second. An error is first turned into a sentence for the user, so the provider's wording is
    // not read out.
    service->performIntent(QStringLiteral("search"), QStringLiteral("IMAGE"), QStringLiteral("results text"));
    service->performIntent(QStringLiteral("speak"), QStringLiteral("hello"), QString());
    service->performIntent(QStringLiteral("error"), QStringLiteral("I encountered an error: Invalid API key"),
                           QString());
    EXPECT_EQ(speech.spoken,
              (QStringList{QStringLiteral("results text"), QStringLiteral("hello"),
                           QStringLiteral("Authentication failed. Please check your API key in settings.")}));
}

TEST_F(VantiroServiceTest, FriendlyErrorSentences) {
    const std::pair<const char*, const char*> cases[] = {
        {"I encountered an error: You hit the RATE LIMIT", "Rate limit exceeded. Please wait a moment and try again."},
        {"I encountered an error: Invalid API key", "Authentication failed. Please check your API key in settings."},
        {"I encountered an error: Model not found",
         "The selected AI model is not available. Please try a different model."},
        {"I encountered an error: model overloaded, server error", "Server error occurred. Please try again later."},
        {"I encountered an error: insufficient quota", "API quota exceeded. Please check your account billing."},
        {"Error: connection reset", "Network error. Please check your internet connection and try again."},
        {"I encountered an error: The request timed out.", "Request timed out. Please try again."},
        {"I encountered an error: The network connection was lost.",
         "Network error. Please check your internet connection and try again."},
        {"I encountered an error: Could not connect to the server.",
         "Network connection error. Please check your internet connection and API key."},
        {"I encountered an error: A server with the specified hostname could not be found.",
         "Network connection error. Please check your internet connection and API key."},
        {"I encountered an error: Failed to fetch models",
         "Unable to fetch available models. Please check your API key and internet connection."},
        {"  Something Odd Happened \n", "Something Odd Happened"},
        {"Prefix I encountered an error:   Strange Thing  ", "Strange Thing"},
        // The services' own error bodies, as each sends them for a 500 and a refused request: the
        // message and its type are read, never the JSON.
        {"I encountered an error: API error: OpenAI API error 500: {\n  \"error\": {\n    \"message\": \"The server "
         "had an error while processing your request. Sorry about that!\",\n    \"type\": \"server_error\",\n"
         "    \"param\": null,\n    \"code\": null\n  }\n}",
         "Server error occurred. Please try again later."},
        {"I encountered an error: API error: Anthropic API error 500: {\"type\":\"error\",\"error\":{\"type\":"
         "\"api_error\",\"message\":\"Internal server error\"}}",
         "Server error occurred. Please try again later."},
        {"I encountered an error: API error: Gemini API error 500: {\"error\":{\"code\":500,\"message\":"
         "\"Internal error encountered.\",\"status\":\"INTERNAL\"}}",
         "Server error occurred. Please try again later."},
        {"I encountered an error: API error: OpenAI API error 400: {\"error\":{\"message\":\"Invalid image.\","
         "\"type\":\"invalid_request_error\"}}",
         "Invalid image."},
    };
    // friendlyErrorMessage() is static, so the table needs no request. The input is streamed on a
    // failure because several cases share one sentence, which alone would not tell them apart.
    for (const auto& [text, sentence] : cases)
        EXPECT_EQ(VantiroService::friendlyErrorMessage(QString::fromUtf8(text)), QString::fromUtf8(sentence)) << text;
}

TEST_F(VantiroServiceTest, WriteAnswerPastesOrOpensTheViewer) {
    frontIs(QStringLiteral("Editor"), QStringLiteral("notes.txt"), true, true);
    // Records the window an answer is meant for. writeAnswer() pastes into that window and not
    // into whatever is in front later, so the capture comes first.
    focus.captureFrontmostWindow();
    testsupport::runTask(service->writeAnswer(QStringLiteral("**hi**")));
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(keys.sent[0].shortcut, KeySynth::Shortcut::paste);
    // The paste goes by way of the clipboard, so the answer is on it afterwards, with its markdown
    // untouched.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("**hi**"));
    EXPECT_EQ(cues, QStringList{QStringLiteral("Glass")});
    EXPECT_TRUE(viewers.isEmpty());

    // Paste now reads as disabled in the menu. The answer goes to the viewer, and the cue count
    // stays at the one "Glass" of the first answer.
    frontIs(QStringLiteral("Editor"), QStringLiteral("notes.txt"), true, false);
    testsupport::runTask(service->writeAnswer(QStringLiteral("plain")));
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0].kind(), ViewerType::Kind::markdown);
    EXPECT_EQ(cues.size(), 1);

    // A window that does not come back to the front gets no keystroke: the viewer shows the answer.
    frontIs(QStringLiteral("Editor"), QStringLiteral("notes.txt"), true, true);
    focus.captureFrontmostWindow();
    // Another process and window are in front and activation is refused, so the captured window
    // cannot be brought back.
    frontWindow.front = frontApplication(QStringLiteral("Other"), 99, 5);
    frontWindow.activatable = false;
    testsupport::runTask(service->writeAnswer(QStringLiteral("lost?")), 10s);
    EXPECT_EQ(keys.sent.size(), 2);
    ASSERT_EQ(viewers.size(), 2);
    EXPECT_EQ(cues.size(), 1);
    frontWindow.activatable = true;

    // An empty answer pastes nothing.
    const int changes = pasteboard.changeCount();
    testsupport::runTask(service->writeAnswer(QString()));
    EXPECT_EQ(pasteboard.changeCount(), changes);
    EXPECT_EQ(keys.sent.size(), 2);
    EXPECT_EQ(cues.last(), QStringLiteral("Funk"));
}

TEST_F(VantiroServiceTest, NewSessionEndsTheReferenceAndEmptiesOnlyTheCurrentSource) {
    // Makes the conversation store. conversationManager() is dereferenced on the next line, so
    // this has to come first.
    service->ensureCloudChat();
    LocalConversationManager& store = *service->conversationManager();
    store.setConversationForTesting(QStringLiteral("default"), {ChatMessage{}});
    // A conversation under another source, here a page's address. The new session empties only
    // "default", the source in use, and this one keeps its single message.
    store.setConversationForTesting(QStringLiteral("https://a.example/"), {ChatMessage{}});
    service->setReference(QStringLiteral("reference text"));
    testsupport::runTask(service->startNewSession());
    EXPECT_FALSE(service->referedContext());
    EXPECT_FALSE(service->referedWindow());
    EXPECT_FALSE(service->refererdApp());
    EXPECT_TRUE(store.conversationsBySource().value(QStringLiteral("default")).isEmpty());
    EXPECT_EQ(store.conversationsBySource().value(QStringLiteral("https://a.example/")).size(), 1);
}

TEST_F(VantiroServiceTest, SystemActionsOutcomes) {
    // Runs the contact action once with the given outcome: an empty function is success, a throw
    // is the failure the service has to translate.
    const auto runContact = [this](std::function<void()> outcome) {
        actionOutcome = std::move(outcome);
        testsupport::runTask(service->addContact(QStringLiteral("{\"name\":\"Ann\"}")));
    };
    runContact([] {});
    EXPECT_EQ(cues, QStringList{QStringLiteral("Glass")});
    // The user's own cancelling is no error: it gets the "Funk" cue, and nothing is spoken.
    runContact([] { throw VTActionCancelled(); });
    EXPECT_EQ(cues.last(), QStringLiteral("Funk"));
    EXPECT_TRUE(speech.spoken.isEmpty());

    // Cleared so that the lines can be checked by position; output of the two earlier runs would
    // shift them.
    console.clear();
    runContact([] {
        throw VTActionError::missingRequiredParameters({QStringLiteral("name"), QStringLiteral("email")});
    });
    // The spoken sentence names the action add_contact, while the log calls the tool "contact".
    // The missing fields are listed in the order they were given.
    EXPECT_EQ(speech.spoken.last(),
              QStringLiteral("Could not complete add_contact. Missing required information: name, email"));
    const QStringList lines = console.lines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("\n=============== TOOL ERROR ==============="));
    EXPECT_EQ(lines[1], QStringLiteral("Tool: contact"));
    EXPECT_EQ(lines[3], QStringLiteral("Data: {\"name\":\"Ann\"}"));

    actionOutcome = [] { throw VTActionError::permissionDenied(VTPermissionType::contacts); };
    testsupport::runTask(service->addNote(QStringLiteral("{}")));
    EXPECT_EQ(speech.spoken.last(),
              QStringLiteral("Permission denied for add_note. Please check your system permissions."));

    // An exception of another type gets a general sentence; "disk full" is not spoken.
    actionOutcome = [] { throw std::runtime_error("disk full"); };
    testsupport::runTask(service->addNote(QStringLiteral("{}")));
    EXPECT_EQ(speech.spoken.last(), QStringLiteral("Sorry, I couldn't add the note. Please try again."));
}

TEST_F(VantiroServiceTest, AProviderDroppedBySettingsIsStillStoppedWithTheNextStop) {
    service->start();
    service->speechProvider().speak(QStringLiteral("long answer"));
    env.defaults.setValue(QStringLiteral("profile"), QStringLiteral("changed"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    // Taken after the change was handled, so only the stops of the press count. The fixture's own
    // hold in `madeProviders` keeps the dropped provider alive, and both providers write to one
    // log, hence two.
    const int stops = speech.stops;
    hotkeys.onHotkeyPressed(); // stops speech: the new provider and the dropped one
    EXPECT_EQ(speech.stops, stops + 2);
}

TEST_F(VantiroServiceTest, ADroppedProviderIsKeptUntilItHasFinishedSpeaking) {
    keepMadeProviders = false; // the service's hold is the only one
    service->start();
    service->speechProvider().speak(QStringLiteral("a long answer"));
    // Set before the settings change, because whether a provider is kept is decided by its
    // speaking at the drop. The log's flag holds for both providers, so the new one also reports
    // that it speaks.
    speech.speaking = true;
    env.defaults.setValue(QStringLiteral("profile"), QStringLiteral("changed"));
    ASSERT_TRUE(afterTurns(2)); // the change is handled on a queued call
    service->speechProvider();
    EXPECT_EQ(speech.made, 2);
    // The service's own check of dropped providers has run, twice, since the drop.
    QTimer* check = nullptr;
    // The service gives no access to its timer, so it is found among its children by interval and
    // by being active. Another active timer with the same interval would be mistaken for it.
    for (QTimer* timer : service->findChildren<QTimer*>())
        if (timer->interval() == VantiroService::retiredSpeechCheckInterval.count() && timer->isActive())
            check = timer;
    ASSERT_TRUE(check) << "no check of the dropped provider is running";
    int checks = 0;
    // A second connection to the same signal, which counts the service's checks. Two of them
    // without a destroyed provider show that a check ran and kept it; a wait for mere time could
    // pass without any check. The wait also ends early if the provider goes.
    QObject::connect(check, &QTimer::timeout, [&checks] { ++checks; });
    ASSERT_TRUE(waitUntil([&] { return checks >= 2 || speech.destroyed > 0; }));
    EXPECT_EQ(speech.destroyed, 0) << "the dropped provider went while it spoke";
    EXPECT_EQ(speech.stops, 0);

    speech.speaking = false;
    // Exactly one: the dropped provider goes at a later check, and the current one stays with the
    // service.
    EXPECT_TRUE(waitUntil([this] { return speech.destroyed == 1; }));
}

// ---- the voice road ----

TEST_F(VantiroServiceTest, PressListensAndCapturesReleaseStops) {
    service->start();
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
    // Plays the application's part: the fake keystroke does nothing by itself, so the clipboard
    // changes here as it would after a real copy. Setting the clipboard before the press would not
    // do, for the capture looks for what the copy brought.
    keys.onPost = [this](KeySynth::Shortcut shortcut) {
        if (shortcut == KeySynth::Shortcut::copy)
            pasteboard.externalChange({{QStringLiteral("text/plain"), "the selection"}});
    };
    hotkeys.onHotkeyCancelled();
    hotkeys.onHotkeyPressed();
    EXPECT_EQ(cursor.currentState(), State::listening);
    EXPECT_EQ(cues, QStringList{QStringLiteral("Submarine")});
    EXPECT_EQ(recognizer.starts, 1);
    // A press silences speech before it listens, even when nothing was being said.
    EXPECT_EQ(speech.stops, 1);
    // A second press while listening does nothing.
    hotkeys.onHotkeyPressed();
    EXPECT_EQ(recognizer.starts, 1);
    // The selected text arrives before the capture is over, so both are awaited. The release comes
    // only afterwards, and the title has been read by then.
    ASSERT_TRUE(waitUntil([this] { return focus.selectedText.has_value() && !focus.busy; }));
    EXPECT_EQ(*focus.selectedText, QStringLiteral("the selection"));
    EXPECT_EQ(focus.focusedWindowTitle, QStringLiteral("draft.txt"));

    hotkeys.onHotkeyReleased();
    EXPECT_EQ(cursor.currentState(), State::inactive);
    EXPECT_EQ(recognizer.stops, 1);
}

TEST_F(VantiroServiceTest, NoCopyKeystrokeWhenCopyIsDisabled) {
    service->start();
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"), false);
    // That no keystroke came can only be checked once the capture has passed the point where it
    // would have sent one, so the test waits for this press's capture to end.
    const quint64 captures = focus.capturesBegun();
    hotkeys.onHotkeyPressed();
    // The capture runs on past the point of the copy keystroke, to its end.
    ASSERT_TRUE(waitUntil([&] { return focus.capturesBegun() > captures && !focus.busy; }));
    ASSERT_TRUE(afterTurns(2));
    EXPECT_TRUE(keys.sent.isEmpty());
}

TEST_F(VantiroServiceTest, TranscriptsEmptyBlankAndFailed) {
    service->start();
    // An empty transcript means nothing was said: "Funk" and back to inactive. It differs from the
    // single blank further down, which goes on as a request.
    recognizer.callback(RecognitionResult::text(QString()));
    ASSERT_TRUE(waitUntil([this] { return !cues.isEmpty(); }));
    EXPECT_EQ(cues, QStringList{QStringLiteral("Funk")});
    EXPECT_EQ(cursor.currentState(), State::inactive);

    // A failure is only logged. The message is awaited first, and then two more turns, so that a
    // cue coming late would still be counted.
    recognizer.callback(RecognitionResult::failure(QStringLiteral("no speech")));
    EXPECT_TRUE(
        waitUntil([this] { return console.lines().contains(QStringLiteral("❌ Recognition error - no speech")); }));
    ASSERT_TRUE(afterTurns(2)); // a cue the failure queued would have played
    EXPECT_EQ(cues.size(), 1);

    // A blank is a request: without a key the key sentence is spoken and nothing is sent.
    env.settings.setSelectedAIProvider(QStringLiteral("openai"));
    // No key was pressed here, so the state is set by hand. It has to be other than inactive, or
    // the last wait of the test would pass at once and show nothing.
    cursor.setCurrentState(State::listening);
    recognizer.callback(RecognitionResult::text(QStringLiteral(" ")));
    ASSERT_TRUE(waitUntil([this] { return !speech.spoken.isEmpty(); }));
    EXPECT_EQ(cues.last(), QStringLiteral("Blow"));
    EXPECT_EQ(speech.spoken, QStringList{VantiroService::apiKeySentence});
    // The key is looked for before anything is sent. "Blow" plays all the same, since it marks the
    // request as accepted and not its answer.
    EXPECT_EQ(env.server.requestCount(), 0u);
    ASSERT_TRUE(waitUntil([this] { return cursor.currentState() == State::inactive; }));
}

TEST_F(VantiroServiceTest, SpokenRequestCarriesTheContextAndSpeaksTheAnswer) {
    service->start();
    selectOpenAI();
    env.settings.setProfile(QStringLiteral("a teacher"));
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
    keys.onPost = [this](KeySynth::Shortcut shortcut) {
        if (shortcut == KeySynth::Shortcut::copy)
            pasteboard.externalChange({{QStringLiteral("text/plain"), "selected words"}});
    };
    // A reply that calls the "speak" tool, so the answer is spoken. A plain text reply would be
    // written into the window instead.
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "Spoken answer"}}}}));
    speakRequest(QStringLiteral("what is this"));
    ASSERT_TRUE(waitUntil([this] { return !speech.spoken.isEmpty(); }));
    // The three finds cover the three sources of a request: the transcript, the selection brought
    // by the copy keystroke, and the window title read in the capture.
    const std::string body = env.server.lastRequest().body;
    EXPECT_NE(body.find("what is this"), std::string::npos);
    EXPECT_NE(body.find("selected words"), std::string::npos);
    EXPECT_NE(body.find("draft.txt"), std::string::npos);
    EXPECT_EQ(speech.spoken.last(), QStringLiteral("Spoken answer"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("Spoken answer"));
    // A spoken answer is put on the clipboard, and its change count is remembered as the service's
    // own. A later "refer this" compares the two, so as not to offer the user the service's own
    // words.
    EXPECT_EQ(pasteboard.lastAnswerChangeCount, pasteboard.changeCount());
    EXPECT_EQ(focus.clipboardChangeCount, pasteboard.changeCount());
    EXPECT_EQ(cues, (QStringList{QStringLiteral("Submarine"), QStringLiteral("Blow")}));
    ASSERT_TRUE(waitUntil([this] { return cursor.currentState() == State::inactive; }));
}

// Where the hotkeys cannot catch the user's screenshot, one is taken as the request starts: the
// request waits for it and carries it, fitted as the hotkeys fit theirs; none taken, none sent.
TEST_F(VantiroServiceTest, AScreenShotTakenAsTheRequestStartsIsItsImage) {
    // `taken` is what the desktop gives and `carried` what the request has to send; no value means
    // no picture. 1600 x 1000 is halved to 800 x 500 with its proportions kept, while 640 x 400
    // already fits and is not enlarged.
    struct Case {
        const char* name;
        std::optional<QSize> taken;
        std::optional<QSize> carried;
    };
    const Case cases[] = {{"a large screen, fitted", QSize(1600, 1000), QSize(800, 500)},
                          {"a small one, as it is", QSize(640, 400), QSize(640, 400)},
                          {"refused by the desktop", std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the coroutine by value, so the flag is still valid if a failed assertion
        // leaves this case while the coroutine is polling it.
        auto answered = std::make_shared<bool>(false);
        int takes = 0;
        // A coroutine made from a lambda reads its captures from the lambda object and not from
        // its own frame, so that object has to live until the coroutine ends. The size is copied
        // in, as `c` belongs to the loop.
        parts.takeScreenShot = [&takes, answered, size = c.taken]() -> QCoro::Task<std::optional<QImage>> {
            ++takes;
            while (!*answered) // the desktop answers when the test says so
                co_await QCoro::sleepFor(10ms);
            if (!size)
                co_return std::nullopt;
            QImage image(*size, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            co_return image;
        };
        // A new service for each case, because the parts are handed over when it is constructed.
        // Changing `parts` alone would leave the running one with the old function.
        service = std::make_unique<VantiroService>(parts);
        service->start();
        selectOpenAI();
        frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
        // The copy brings a selection at once, so only the screenshot holds the request.
        keys.onPost = [this](KeySynth::Shortcut shortcut) {
            if (shortcut == KeySynth::Shortcut::copy)
                pasteboard.externalChange({{QStringLiteral("text/plain"), "selected words"}});
        };
        // The server is shared by the cases and its count keeps growing, so each case compares
        // with the count at its own start: 0, then 1, then 2.
        const size_t before = env.server.requestCount();
        answerWith(turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "Seen"}}}}));
        // The wait for the answer below looks for any spoken text and would be met at once by that
        // of the case before.
        speech.spoken.clear();
        speakRequest(QStringLiteral("what is on my screen"));
        ASSERT_TRUE(waitUntil([this] { return !focus.busy; }));
        // A request that did not wait for the screenshot would take its context on the poll that
        // comes within one interval of the capture's end.
        EXPECT_TRUE(holdsWhenTimerFires([this] { return !service->lastWindow().has_value(); },
                                        VantiroService::busyPollInterval * 2));
        EXPECT_EQ(env.server.requestCount(), before); // held for the screenshot
        *answered = true;
        ASSERT_TRUE(waitUntil([this] { return !speech.spoken.isEmpty(); }));
        EXPECT_EQ(takes, 1);
        ASSERT_EQ(env.server.requestCount(), before + 1);
        const std::string body = env.server.lastRequest().body;
        // The key "image_url" marks a picture in an OpenAI message. With nothing taken it must be
        // absent altogether; an empty picture would not do.
        EXPECT_EQ(body.find("image_url") != std::string::npos, c.carried.has_value());
        ASSERT_EQ(service->lastScreenShot().has_value(), c.carried.has_value());
        if (c.carried) {
            EXPECT_EQ(service->lastScreenShot()->size(), *c.carried);
            // Encodes the fitted picture the service kept and looks for exactly that text in the
            // body. This ties the sent image to the fitted one; sending the full-size picture
            // would fail here although the size check passes.
            const std::optional<QString> png = Trellin::toBase64(*service->lastScreenShot());
            ASSERT_TRUE(png.has_value());
            EXPECT_NE(body.find(png->toStdString()), std::string::npos);
        }
        ASSERT_TRUE(waitUntil([this] { return cursor.currentState() == State::inactive; }));
    }
}

TEST_F(VantiroServiceTest, InteractionFieldsComeFromContextSettingsAndClock) {
    env.settings.setProfile(QStringLiteral("profile text"));
    env.settings.setPersona(QStringLiteral("persona text"));
    // The fields are filled by position: application, window, source, selection, context, image,
    // target. The first five are all strings, so each has its own value and a swap would show in
    // the checks below.
    VantiroService::GatheredContext gathered{
        QStringLiteral("Editor"), QStringLiteral("w"), QStringLiteral("/doc"), QStringLiteral("sel"),
        QStringLiteral("ctx"),    std::nullopt,        AnswerTarget{}};
    const Interaction interaction = service->makeInteraction(QStringLiteral("said"), gathered);
    EXPECT_EQ(interaction.said, QStringLiteral("said"));
    EXPECT_EQ(interaction.app, QStringLiteral("Editor"));
    EXPECT_EQ(interaction.window, QStringLiteral("w"));
    EXPECT_EQ(interaction.source, QStringLiteral("/doc"));
    EXPECT_EQ(interaction.selected, QStringLiteral("sel"));
    EXPECT_EQ(interaction.context, QStringLiteral("ctx"));
    EXPECT_FALSE(interaction.image); // no screenshot either
    EXPECT_EQ(interaction.profile, QStringLiteral("profile text"));
    EXPECT_EQ(interaction.persona, QStringLiteral("persona text"));
    // From the clock in the parts, not from the system's; the time beside it is formed from the
    // same moment.
    EXPECT_EQ(interaction.date, QStringLiteral("2024-03-01"));
    EXPECT_EQ(interaction.time, CloudChatRequest::timeWithOffset(clock.now()));
    // The location is no more than the id of the system's time zone, so the expected value depends
    // on the machine and is computed here.
    EXPECT_EQ(interaction.location, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    EXPECT_FALSE(interaction.search);
}

TEST_F(VantiroServiceTest, WindowRuleWithReferences) {
    service->ensureCloudChat();
    LocalConversationManager& store = *service->conversationManager();
    // Puts a message back into the conversation before each gathering, so that kept() tells what
    // this one call did. Without it, one emptying would make the later checks fail as well. The
    // context is set again too, to tell "page context" from the reference.
    const auto gatherIn = [&](const std::optional<QString>& window) {
        focus.focusedWindowTitle = window;
        focus.context = QStringLiteral("page context");
        store.setConversationForTesting(QStringLiteral("default"), {ChatMessage{}});
        return testsupport::runTask(service->gatherContext());
    };
    const auto kept = [&] { return !store.conversationsBySource().value(QStringLiteral("default")).isEmpty(); };

    // The rule being followed: a change of window empties the conversation, and the same window
    // keeps it. No title is a window of its own here, so going from "A" to none counts as a
    // change, and none again does not.
    gatherIn(QStringLiteral("A"));
    EXPECT_FALSE(kept()); // a first window differs from none
    EXPECT_EQ(gatherIn(QStringLiteral("A")).context, QStringLiteral("page context"));
    EXPECT_TRUE(kept());
    gatherIn(std::nullopt);
    EXPECT_FALSE(kept());

    // Set while the window is the one without a title. A reference starts unbound, so the first
    // change of window binds it to "B" and it is still sent; only the next change, to "C", ends
    // it.
    service->setReference(QStringLiteral("the reference"));
    EXPECT_EQ(gatherIn(std::nullopt).context, QStringLiteral("the reference")); // same window: kept, reference
    EXPECT_TRUE(kept());
    EXPECT_EQ(gatherIn(QStringLiteral("B")).context, QStringLiteral("the reference")); // binds to B, empties once
    EXPECT_FALSE(kept());
    EXPECT_EQ(service->targetWindow(), QStringLiteral("B"));
    EXPECT_EQ(gatherIn(QStringLiteral("B")).context, QStringLiteral("the reference"));
    EXPECT_TRUE(kept());
    EXPECT_EQ(gatherIn(QStringLiteral("C")).context, QStringLiteral("page context")); // another window ends it
    EXPECT_FALSE(service->referedWindow());
    EXPECT_FALSE(kept());
}

TEST_F(VantiroServiceTest, ViewerInFrontSendsTheShownContent) {
    // Fills the viewer's data; the request made from the viewer takes its text from there.
    service->performIntent(QStringLiteral("diagram"), QStringLiteral("graph LR; X-->Y"), QString());
    // Application name and window title together mark the viewer as being in front. The selection
    // and image set below are decoys: neither may reach the request while the viewer is there.
    focus.focusedAppName = QStringLiteral("Vantiro");
    focus.focusedWindowTitle = QStringLiteral("VT Viewer");
    focus.selectedText = QStringLiteral("ignored");
    focus.selectedImage = QStringLiteral("ignored-image");
    const auto gathered = testsupport::runTask(service->gatherContext());
    EXPECT_EQ(gathered.selected, QStringLiteral("```mermaid\ngraph LR; X-->Y\n```"));
    EXPECT_FALSE(gathered.image);
}

TEST_F(VantiroServiceTest, CancelWhileProcessingStopsSpeechAndPlaysFunk) {
    service->start();
    // With no request under way, a cancel reaches the recogniser but plays no cue, because a real
    // press cancels first and would otherwise sound each time.
    hotkeys.onHotkeyCancelled();
    EXPECT_TRUE(cues.isEmpty());
    EXPECT_EQ(recognizer.cancels, 1);
    // Set by hand in place of a request. From here on the same call has to silence the speech,
    // play "Funk" and return to inactive.
    cursor.setCurrentState(State::processing);
    const int stops = speech.stops;
    hotkeys.onHotkeyCancelled();
    EXPECT_EQ(cues, QStringList{QStringLiteral("Funk")});
    EXPECT_EQ(speech.stops, stops + 1);
    EXPECT_EQ(cursor.currentState(), State::inactive);
}

TEST_F(VantiroServiceTest, AnEndingRequestLeavesANewerPressAlone) {
    service->start();
    selectOpenAI();
    // Copy is disabled, so neither press sends a copy keystroke. Any entry in `keys.sent` is then
    // the pasted answer, which the wait further down relies on.
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"), false);
    // The answer is held back for 400 ms, which leaves time for the second press while the first
    // request is still out.
    env.server.enqueue(
        CannedReply{200, turntest::textReply(turntest::providerKinds[0], "ok"), "application/json", {}, 400ms});
    speakRequest(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([this] { return env.server.requestCount() == 1; }));
    // The user presses again while the first answer is on its way.
    hotkeys.onHotkeyCancelled();
    hotkeys.onHotkeyPressed();
    EXPECT_EQ(cursor.currentState(), State::listening);
    ASSERT_TRUE(waitUntil([this] { return !keys.sent.isEmpty() || !viewers.isEmpty(); }));
    // The first request's last step: the pasted answer's cue, or the answer shown when it was not pasted.
    ASSERT_TRUE(waitUntil([this] { return cues.contains(QStringLiteral("Glass")) || !viewers.isEmpty(); }));
    ASSERT_TRUE(afterTurns(2));
    // The ending request would normally set the state to inactive. It must not do so here, for the
    // state now belongs to the newer press, and the user would see listening end while the key is
    // down.
    EXPECT_EQ(cursor.currentState(), State::listening);
}

// Two voice requests overlap: the second is captured in another window while the first answer is
// out (a turn already sent is not stopped by the new press). Each answer goes to its own
// request's window, never to the later one.
TEST_F(VantiroServiceTest, EachAnswerGoesToTheWindowOfItsOwnRequest) {
    service->start();
    selectOpenAI();
    // Atomic, because the handler runs on the server's thread while the test sets and reads them
    // on its own.
    std::atomic<bool> releaseFirst{false};
    std::atomic<int> asked{0};
    env.server.setHandler([&](const testsupport::RecordedRequest&) {
        // Told apart by order of arrival, so the first request has to be at the server before the
        // second is spoken; the wait for requestCount() == 1 sees to that.
        const bool first = ++asked == 1;
        // The first answer waits until the second press was captured (the server's own thread waits).
        while (first && !releaseFirst)
            std::this_thread::sleep_for(5ms);
        return CannedReply{200, turntest::textReply(turntest::providerKinds[0], first ? "for A" : "for B")};
    });
    // Different process and window ids, so that a keystroke's target says without doubt which
    // window it went to.
    const FrontApplication a = frontApplication(QStringLiteral("EditorA"), 4242, 77);
    const FrontApplication b = frontApplication(QStringLiteral("EditorB"), 4343, 78);
    frontIs(QStringLiteral("EditorA"), QStringLiteral("a.txt"));
    // frontIs() has just set an application with default ids. It is replaced by `a`, so that the
    // comparisons at the end are with the very same ids.
    frontWindow.front = a;
    speakRequest(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([this] { return env.server.requestCount() == 1; }));
    frontWindow.front = b;
    frontWindow.title = QStringLiteral("b.txt");
    speakRequest(QStringLiteral("second"));
    // Only now, after speakRequest() has seen the second capture end. The focus state then holds
    // window B, and the first answer would land there if it used the latest capture rather than
    // its own.
    releaseFirst = true;
    ASSERT_TRUE(waitUntil([this] { return cues.count(QStringLiteral("Glass")) == 2; }, 20s))
        << "cues " << cues.join(QLatin1Char(',')).toStdString() << ", keystrokes " << keys.sent.size() << ", viewers "
        << viewers.size() << ", requests " << env.server.requestCount() << ", activations "
        << frontWindow.activationRequests.size() << "\n"
        << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(env.server.requestCount(), 2u);
    // Copy keystrokes of the two captures are in the same list, so only the pastes are taken.
    // Their order matters as well: A's answer first, then B's.
    QList<std::optional<FrontApplication>> pastedInto;
    for (const FakeKeySynth::Sent& sent : keys.sent)
        if (sent.shortcut == KeySynth::Shortcut::paste)
            pastedInto.append(sent.target);
    EXPECT_EQ(pastedInto, (QList<std::optional<FrontApplication>>{a, b}));
    // A was brought back from B for its answer, and B again for its own.
    ASSERT_GE(frontWindow.activationRequests.size(), 2);
    // Counted from the end, because the list may hold earlier requests. The last two have to be A
    // and then B: B was in front when A's answer came, so A was brought forward first.
    EXPECT_EQ(frontWindow.activationRequests[frontWindow.activationRequests.size() - 2], a);
    EXPECT_EQ(frontWindow.activationRequests.last(), b);
    EXPECT_TRUE(viewers.isEmpty());
}

// The first of two overlapping answers is pasted into a viewer that takes no text, the second
// into an editor: the viewer is asked while it is still in front, though its answer over the bus
// comes only after the second answer could have brought the editor forward.
TEST_F(VantiroServiceTest, EachPastedWindowIsAskedWhetherItTakesTextBeforeTheNextAnswerIsPasted) {
    service->start();
    selectOpenAI();
    std::atomic<bool> releaseFirst{false};
    std::atomic<int> asked{0};
    env.server.setHandler([&](const testsupport::RecordedRequest&) {
        const bool first = ++asked == 1;
        while (first && !releaseFirst)
            std::this_thread::sleep_for(5ms);
        return CannedReply{200, turntest::textReply(turntest::providerKinds[0], first ? "for A" : "for B")};
    });
    const FrontApplication a = frontApplication(QStringLiteral("ViewerA"), 4242, 77);
    const FrontApplication b = frontApplication(QStringLiteral("EditorB"), 4343, 78);
    frontIs(QStringLiteral("ViewerA"), QStringLiteral("a.pdf")); // its menu offers Paste
    frontWindow.front = a;
    // The second field says whether the element takes text: the page in 4242 does not, the text in
    // 4343 does. The menu offers Paste in the first, so only this element can tell that the paste
    // was lost.
    menuProbe.focused.insert(4242, FocusedElement{FocusedElement::Role::other, false, 4242, QStringLiteral("page")});
    menuProbe.focused.insert(4343, FocusedElement{FocusedElement::Role::other, true, 4343, QStringLiteral("text")});
    // The answer about the focused element takes 200 ms, long enough for the second paste to move
    // B to the front if nothing held it back. `inFront` lets the probe check whether the
    // application asked about is in front.
    menuProbe.focusDelay = 200ms;
    menuProbe.inFront = [this](const FrontApplication& app) { return frontWindow.front == app; };
    speakRequest(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([this] { return env.server.requestCount() == 1; }));
    frontWindow.front = b;
    frontWindow.title = QStringLiteral("b.txt");
    speakRequest(QStringLiteral("second"));
    releaseFirst = true;
    // Both outcomes are awaited, as the answers end in different ways: B's with the cue, A's in
    // the viewer.
    ASSERT_TRUE(waitUntil([this] { return cues.contains(QStringLiteral("Glass")) && !viewers.isEmpty(); }, 20s))
        << "cues " << cues.join(QLatin1Char(',')).toStdString() << ", viewers " << viewers.size() << "\n"
        << console.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(afterTurns(2));
    EXPECT_EQ(cues.count(QStringLiteral("Glass")), 1);
    ASSERT_EQ(viewers.size(), 1);
    EXPECT_EQ(viewers[0].text(), QStringLiteral("for A"));
    QList<std::optional<FrontApplication>> pastedInto;
    for (const FakeKeySynth::Sent& sent : keys.sent)
        if (sent.shortcut == KeySynth::Shortcut::paste)
            pastedInto.append(sent.target);
    // Both were pasted: A's answer is shown because its window takes no text, and not because no
    // keystroke went out.
    EXPECT_EQ(pastedInto, (QList<std::optional<FrontApplication>>{a, b}));
}

// Wherever "Glass" follows a paste (the voice road, text mode, a performed "write"), it plays only
// when the paste landed: a paste the target did not take, a window in front that takes no text,
// or a keystroke that could not be sent shows the answer in the viewer, with no cue.
TEST_F(VantiroServiceTest, APasteThatDidNotLandPlaysNoGlassOnAnyRoad) {
    enum class Road { voice, textMode, performed };
    // Each fault breaks one link after the answer has come: the clipboard not being read, the
    // focused element not taking text, the keystroke failing, or no window having been captured.
    enum class Fault { none, notTaken, readOnly, notSent, nothingInFront };
    struct Case {
        const char* name;
        Road road;
        Fault fault;
    };
    const Case cases[] = {
        {"voice, landed", Road::voice, Fault::none},
        {"voice, not taken", Road::voice, Fault::notTaken},
        {"voice, read-only window", Road::voice, Fault::readOnly},
        {"voice, keystroke not sent", Road::voice, Fault::notSent},
        {"voice, nothing was in front", Road::voice, Fault::nothingInFront},
        {"text mode, landed", Road::textMode, Fault::none},
        {"text mode, not taken", Road::textMode, Fault::notTaken},
        {"text mode, read-only window", Road::textMode, Fault::readOnly},
        {"performed, landed", Road::performed, Fault::none},
        {"performed, not taken", Road::performed, Fault::notTaken},
        {"performed, read-only window", Road::performed, Fault::readOnly},
    };
    // One service runs all the cases, so what an earlier case left has to be cleared at the start
    // of each.
    service->start();
    selectOpenAI();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A text mode case leaves its window open if the answer did not close it. toggleTextMode()
        // would then hide it instead of showing it, and the wait for the window would fail.
        if (service->textModeWindowController() && service->textModeWindowController()->isInForeground)
            service->textModeWindowController()->hide();
        cues.clear();
        viewers.clear();
        keys.sent.clear();
        // Both are set in each case, so a fault of the case before does not carry over.
        keys.pasteTaken = c.fault != Fault::notTaken;
        keys.succeeds = c.fault != Fault::notSent;
        // The menu offers Paste in every case, so a fault cannot be told from the menu.
        frontIs(QStringLiteral("Viewer"), QStringLiteral("doc.pdf"));
        menuProbe.focused.clear();
        if (c.fault == Fault::readOnly)
            menuProbe.focused.insert(
                4242, FocusedElement{FocusedElement::Role::other, false, 4242, QStringLiteral("viewer")});
        else
            menuProbe.focused.insert(4242,
                                     FocusedElement{FocusedElement::Role::other, true, 4242, QStringLiteral("editor")});
        // Comes after frontIs(), which would put an application in front again. With nothing to
        // capture, the answer has no window to go to.
        if (c.fault == Fault::nothingInFront)
            frontWindow.front.reset();
        // Carries the case's name, so an answer shown in the viewer is known to be this case's and
        // not a late one of another.
        const QString answer = QStringLiteral("Written for ") + QString::fromLatin1(c.name);
        switch (c.road) {
        case Road::voice:
            answerWith(turntest::textReply(turntest::providerKinds[0], answer.toStdString()));
            speakRequest(QStringLiteral("write it"));
            break;
        case Road::textMode: {
            answerWith(turntest::textReply(turntest::providerKinds[0], answer.toStdString()));
            service->toggleTextMode();
            // The query is typed only when the window is shown and the capture is over; only then
            // does the service know the window to paste into.
            ASSERT_TRUE(
                waitUntil([this] { return service->textModeWindowController()->isInForeground && !focus.busy; }));
            TextModeViewModel& model = service->textModeWindowController()->textModeViewModel;
            model.setTyped(QStringLiteral("write it"));
            service->textModeWindowController()->hostingView->submit();
            break;
        }
        case Road::performed:
            // No press or toggle precedes this road, so the target window is captured by hand. The
            // answer is passed both as content and as result, as either may be what is written.
            focus.captureFrontmostWindow();
            service->performIntent(QStringLiteral("write"), answer, answer);
            break;
        }
        // Waits for either ending, whichever comes, so a wrong one fails in the checks below with
        // its details and not as a timeout. The two turns after it let a second ending show, such
        // as a cue that follows the viewer.
        ASSERT_TRUE(waitUntil([this] { return !viewers.isEmpty() || cues.contains(QStringLiteral("Glass")); }, 20s));
        ASSERT_TRUE(afterTurns(2));
        if (c.fault == Fault::none) {
            EXPECT_EQ(cues.count(QStringLiteral("Glass")), 1);
            EXPECT_TRUE(viewers.isEmpty());
        } else {
            EXPECT_FALSE(cues.contains(QStringLiteral("Glass"))) << cues.join(',').toStdString();
            ASSERT_EQ(viewers.size(), 1);
            // The answer is not lost when a paste fails: it is shown whole, as markdown, exactly
            // once.
            EXPECT_EQ(viewers[0].kind(), ViewerType::Kind::markdown);
            EXPECT_EQ(viewers[0].text(), answer);
        }
    }
}

// The cue after a paste is for the window pasted into: a window that comes to the front once the
// keystroke went out (the user's next one, or the next answer's) decides nothing.
TEST_F(VantiroServiceTest, TheCueAfterAPasteIsForTheWindowPastedInto) {
    struct Case {
        const char* name;
        bool targetEditable;
        bool laterEditable; // the window in front once the paste went out
        bool glass;
    };
    // The two windows disagree in both cases, so a check that asks the wrong one gives the
    // opposite result and cannot pass by luck.
    const Case cases[] = {
        {"an editor pasted into, a viewer in front since", true, false, true},
        {"a viewer pasted into, an editor in front since", false, true, false},
    };
    service->start();
    selectOpenAI();
    const FrontApplication later = frontApplication(QStringLiteral("Other"), 4343, 79);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cues.clear();
        viewers.clear();
        keys.sent.clear();
        frontIs(QStringLiteral("Editor"), QStringLiteral("a.txt"));
        menuProbe.focused.clear();
        menuProbe.focused.insert(
            4242, FocusedElement{FocusedElement::Role::other, c.targetEditable, 4242, QStringLiteral("target")});
        menuProbe.focused.insert(
            4343, FocusedElement{FocusedElement::Role::other, c.laterEditable, 4343, QStringLiteral("later")});
        // Moves the other window to the front at the moment the paste goes out, the earliest at
        // which the user could have switched. The copy of the capture leaves the front alone, or
        // the wrong window would be captured.
        keys.onPost = [this, &later](KeySynth::Shortcut shortcut) {
            if (shortcut == KeySynth::Shortcut::paste)
                frontWindow.front = later;
        };
        const QString answer = QStringLiteral("Answer for ") + QString::fromLatin1(c.name);
        answerWith(turntest::textReply(turntest::providerKinds[0], answer.toStdString()));
        speakRequest(QStringLiteral("write it"));
        ASSERT_TRUE(waitUntil([this] { return !viewers.isEmpty() || cues.contains(QStringLiteral("Glass")); }, 20s));
        ASSERT_TRUE(afterTurns(2));
        // Removed once the paste is over, so a keystroke that came later could not change the
        // front window any more.
        keys.onPost = nullptr;
        // Makes sure the paste went to the intended window, on which the cue check rests. With no
        // keystroke at all the left side is empty and the assertion fails, where last() on an
        // empty list would be undefined.
        ASSERT_EQ(keys.sent.isEmpty() ? std::optional<FrontApplication>() : keys.sent.last().target,
                  frontApplication(QStringLiteral("Editor")));
        EXPECT_EQ(cues.count(QStringLiteral("Glass")), c.glass ? 1 : 0) << cues.join(',').toStdString();
        if (c.glass) {
            EXPECT_TRUE(viewers.isEmpty());
        } else {
            ASSERT_EQ(viewers.size(), 1);
            EXPECT_EQ(viewers[0].text(), answer);
        }
    }
}

// ---- text mode ----

class TextModeServiceTest : public VantiroServiceTest {
protected:
    // Dereferences the controller without a check, so it is for use after start(); the first test
    // asserts that the controller exists then.
    TextModeWindowController& window() { return *service->textModeWindowController(); }
    TextModeViewModel& model() { return window().textModeViewModel; }

    // `lastReference` is static and outlives each test, so it is cleared on both sides: here from
    // other tests, and in TearDown() for those that follow.
    void SetUp() override {
        VantiroServiceTest::SetUp();
        VTReference::lastReference.reset();
    }
    void TearDown() override {
        VTReference::lastReference.reset();
        // Pickers are top-level windows that the service does not take down with it. One left open
        // would be found by picker() in the next test.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("vtReference"))
                top->close();
    }

    // Text mode opened over the application in front, with the window shown.
    void openTextMode() {
        // A toggle opens only when text mode is closed. Called with the window open it would hide
        // it, and the wait would time out, so tests close it first.
        service->toggleTextMode();
        ASSERT_TRUE(waitUntil([this] { return window().isInForeground && !focus.busy; }));
    }
    void type(const QString& query) {
        // Goes through the view's submit(), as the return key would, and returns at once; the
        // answer has to be awaited with settledIn() or by its effect.
        model().setTyped(query);
        window().hostingView->submit();
    }
    bool settledIn(TextModeViewModel::State state) {
        return waitUntil([this, state] { return model().state == state; });
    }
    QString lastBody() { return QString::fromStdString(env.server.lastRequest().body); }

    // The picker the last refer-this opened.
    VTReference* picker() {
        // Skips hidden windows, since a closed picker can stay in the list until it is deleted.
        // Null means that none is open, which tests use to see that a cancel closed it.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("vtReference") && top->isVisible())
                return top->findChild<VTReference*>();
        return nullptr;
    }
};

TEST_F(TextModeServiceTest, ToggleCopiesAtATenthShowsAtThreeTenthsAndTogglingAgainCapturesNothing) {
    service->start();
    ASSERT_TRUE(service->textModeWindowController());
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"), false); // Copy disabled: copied all the same
    // What the user had on the clipboard. It is remembered at the toggle itself, before the copy
    // keystroke replaces it.
    pasteboard.externalChange({{QStringLiteral("text/plain"), "held before"}});
    keys.onPost = [this](KeySynth::Shortcut shortcut) {
        if (shortcut == KeySynth::Shortcut::copy)
            pasteboard.externalChange({{QStringLiteral("text/plain"), "selected words"}});
    };
    QElapsedTimer clockTime;
    // Started before the toggle, so the measured times can only be too long and the lower bounds
    // hold on a slow machine. 90 and 290 leave ten milliseconds below the 100 and 300 that the
    // test is named for.
    clockTime.start();
    service->toggleTextMode();
    EXPECT_TRUE(service->textMode());
    EXPECT_EQ(focus.lastClipboardText, QStringLiteral("held before"));
    EXPECT_TRUE(keys.sent.isEmpty());
    ASSERT_TRUE(waitUntil([this] { return !keys.sent.isEmpty(); }));
    EXPECT_GE(clockTime.elapsed(), 90);
    // The window must still be hidden when the copy goes out; shown earlier, it would take the
    // focus and the keystroke would miss the user's application.
    EXPECT_FALSE(window().isInForeground);
    ASSERT_TRUE(waitUntil([this] { return window().isInForeground; }));
    EXPECT_GE(clockTime.elapsed(), 290);
    EXPECT_TRUE(window().window()->isVisible());
    ASSERT_TRUE(waitUntil([this] { return focus.selectedText.has_value(); }));
    EXPECT_EQ(*focus.selectedText, QStringLiteral("selected words"));
    EXPECT_TRUE(cues.isEmpty());
    EXPECT_EQ(cursor.currentState(), State::inactive);

    // The second toggle closes. It has to leave no copy or show behind, which is why the check
    // runs for the whole delay after which an opening toggle would show the window.
    service->toggleTextMode();
    EXPECT_FALSE(window().isInForeground);
    EXPECT_FALSE(window().window()->isVisible());
    EXPECT_FALSE(service->textMode());
    // Neither a copy nor a show comes by the time a toggle's own show would have come.
    EXPECT_TRUE(holdsWhenTimerFires([this] { return keys.sent.size() == 1 && !window().isInForeground; },
                                    VantiroService::textModeShowDelay));
    // The one keystroke is still that of the first toggle.
    EXPECT_EQ(keys.sent.size(), 1);
    EXPECT_FALSE(window().isInForeground);
}

TEST_F(TextModeServiceTest, ATypedQueryCarriesTheContextAndItsAnswerIsShown) {
    service->start();
    selectOpenAI();
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
    keys.onPost = [this](KeySynth::Shortcut shortcut) {
        if (shortcut == KeySynth::Shortcut::copy)
            pasteboard.externalChange({{QStringLiteral("text/plain"), "selected words"}});
    };
    openTextMode();
    // The same kind of reply that is spoken on the voice road; here it has to be shown in the
    // window and nowhere else.
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "Typed answer"}}}}));
    type(QStringLiteral("what is this"));
    ASSERT_TRUE(settledIn(TextModeViewModel::State::result));
    EXPECT_EQ(model().response, QStringLiteral("Typed answer"));
    EXPECT_EQ(model().query, QStringLiteral("what is this"));
    EXPECT_EQ(window().window()->size(), QSize(400, 300));
    const QString body = lastBody();
    EXPECT_TRUE(body.contains(QStringLiteral("what is this")));
    EXPECT_TRUE(body.contains(QStringLiteral("selected words")));
    EXPECT_TRUE(body.contains(QStringLiteral("draft.txt")));
    // Neither spoken nor copied.
    EXPECT_TRUE(speech.spoken.isEmpty());
    EXPECT_NE(pasteboard.string(), QStringLiteral("Typed answer"));

    // The same context as a spoken request: the user message differs only in what was said.
    const auto userText = [](const std::string& body) {
        // Takes only the last message. The second request also carries the first exchange as
        // history, so whole bodies would differ even with the same context.
        const auto json = JsonValue::parse(body);
        return QString::fromStdString(json["messages"].back()["content"].dump());
    };
    // Read now, because lastRequest() will return the spoken request once that has been sent.
    const QString typed = userText(env.server.lastRequest().body);
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "Spoken answer"}}}}));
    // Closes text mode, so the spoken request captures the editor as the typed one did.
    service->toggleTextMode();
    speakRequest(QStringLiteral("what is this"));
    ASSERT_TRUE(waitUntil([this] { return !speech.spoken.isEmpty(); }));
    EXPECT_EQ(userText(env.server.lastRequest().body), typed);
}

TEST_F(TextModeServiceTest, OtherAnswersWriteADiagramAnEmptyQueryAndNoKey) {
    service->start();
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
    openTextMode();

    // Without a key: the key sentence, nothing sent, nothing spoken.
    env.settings.setSelectedAIProvider(QStringLiteral("openai"));
    type(QStringLiteral("anything"));
    ASSERT_TRUE(settledIn(TextModeViewModel::State::result));
    EXPECT_EQ(model().response, VantiroService::apiKeySentence);
    EXPECT_EQ(env.server.requestCount(), 0u);
    EXPECT_TRUE(speech.spoken.isEmpty());

    selectOpenAI();
    // The tool's argument is named `diagramCode`; its content goes to the viewer, and the window
    // returns to ready since it has no text to show.
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"diagram", {{"diagramCode", "graph TD; A-->B"}}}}));
    type(QStringLiteral("draw it"));
    ASSERT_TRUE(waitUntil([this] { return !viewers.isEmpty(); }));
    EXPECT_EQ(viewers.last().kind(), ViewerType::Kind::mermaid);
    EXPECT_TRUE(settledIn(TextModeViewModel::State::ready));

    // An empty query: speech stopped, Funk, ready; no context gathered.
    model().setState(TextModeViewModel::State::processing, QStringLiteral("x"));
    ASSERT_TRUE(afterTurns(2));
    const int stops = speech.stops;
    // Calls the handler itself and waits for its end, without going through the view's submit().
    testsupport::runTask(service->handleTextModeQuery(QString()));
    EXPECT_EQ(cues.last(), QStringLiteral("Funk"));
    EXPECT_EQ(speech.stops, stops + 1);
    EXPECT_TRUE(settledIn(TextModeViewModel::State::ready));

    // "write" is pasted into the application in front; an empty one puts the window back to ready.
    answerWith(turntest::textReply(turntest::providerKinds[0], "Written text"));
    type(QStringLiteral("write it"));
    // "Funk" from the empty query is still in `cues`, so the last cue is looked at and not just
    // whether there is one.
    ASSERT_TRUE(waitUntil([this] { return !cues.isEmpty() && cues.last() == QStringLiteral("Glass"); }));
    EXPECT_EQ(keys.sent.last().shortcut, KeySynth::Shortcut::paste);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("Written text"));

    // Closed and opened again, so that the next query has a fresh capture and a window that is
    // shown.
    service->toggleTextMode();
    openTextMode();
    answerWith(turntest::textReply(turntest::providerKinds[0], ""));
    type(QStringLiteral("write nothing"));
    // Waits for processing before ready: the window starts out ready, and waiting for that alone
    // would succeed before the query had begun.
    ASSERT_TRUE(settledIn(TextModeViewModel::State::processing));
    EXPECT_TRUE(settledIn(TextModeViewModel::State::ready));
    EXPECT_EQ(cues.last(), QStringLiteral("Funk"));
}

TEST_F(TextModeServiceTest, ASearchShowsItsStatusLine) {
    // A second server for the search service, given as the fourth endpoint. Its requests are
    // counted apart from the provider's, and its delay does not touch them. It is declared in the
    // test and `service` outlives it, but no request is out by then.
    testsupport::LoopbackServer search;
    const QString base = env.server.baseUrl();
    parts.makeCloudChat = [this, &search, base](UserSettings& settings, LocalConversationManager& store) {
        return std::make_unique<CloudChatRequest>(settings, store, *env.tools,
                                                  ProviderEndpoints{base, base, base, search.baseUrl()}, env.client);
    };
    service = std::make_unique<VantiroService>(parts);
    service->start();
    selectOpenAI();
    env.tools->setAPIKey(QStringLiteral("tvly-test"), SearchProvider::tavily);
    // The 600 ms keep the search running long enough for its status line to be seen; an immediate
    // reply could replace it between two looks.
    search.enqueue({200, R"({"query":"tides","answer":"High at noon.","results":[]})", "application/json", {}, 600ms});
    // Two replies for one query, used in this order: the first asks for the search, the second
    // answers once the results have been sent back.
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"search", {{"query", "tides"}}}}));
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "High tide at noon."}}}}));
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
    openTextMode();
    type(QStringLiteral("when is high tide"));
    ASSERT_TRUE(waitUntil([this] { return model().query.startsWith(VantiroService::searchingPrefix); }));
    EXPECT_EQ(model().state, TextModeViewModel::State::processing);
    // The status takes the place of the query in the window while the state stays at processing,
    // so the user sees what the wait is for.
    EXPECT_EQ(model().query, VantiroService::searchingPrefix + QStringLiteral("Searching the web for 'tides'..."));
    ASSERT_TRUE(settledIn(TextModeViewModel::State::result));
    EXPECT_EQ(model().response, QStringLiteral("High tide at noon."));
    EXPECT_EQ(search.requestCount(), 1u);
}

// ---- refer this ----

TEST_F(TextModeServiceTest, ReferThisOffersTheCopiedTextButNeverOurOwnAnswer) {
    service->start();
    frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
    pasteboard.externalChange({{QStringLiteral("text/plain"), "Text the user copied with care."}});
    // Returns once the picker is set up, so it can be looked for straight away.
    testsupport::runTask(service->referThis());
    VTReference* reference = picker();
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->targetWindowTitle, QStringLiteral("Editor"));
    EXPECT_EQ(focus.application, frontWindow.front);
    EXPECT_EQ(reference->contentSource, VTReference::ContentSource::clipboard);
    EXPECT_EQ(reference->pastedText, QStringLiteral("Text the user copied with care."));
    // Cancel ends an active reference.
    service->setReference(QStringLiteral("older reference"));
    reference->currentWindow->findChild<VTReferenceView*>()->cancel();
    EXPECT_FALSE(service->referedContext());
    EXPECT_TRUE(waitUntil([this] { return !picker(); }));

    pasteboard.externalChange({{QStringLiteral("text/plain"), "Our own spoken answer, kept."}});
    // Marks the clipboard's present content as the service's own answer, as speaking one does.
    // Equal counts mean that the user has copied nothing since, so the picker has to start without
    // a source.
    pasteboard.lastAnswerChangeCount = pasteboard.changeCount();
    testsupport::runTask(service->referThis());
    reference = picker();
    ASSERT_TRUE(reference);
    EXPECT_TRUE(reference->skipClipboardDetection);
    EXPECT_EQ(reference->contentSource, VTReference::ContentSource::none);
}

TEST_F(TextModeServiceTest, AFileReferenceIsCarriedKeptBoundAndEnded) {
    service->start();
    selectOpenAI();
    // One request in a window, so that the next in the same window continues its conversation.
    const auto ask = [this](const QString& title, const QString& query) {
        frontIs(QStringLiteral("Editor"), title);
        answerWith(
            turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "ok " + query.toStdString()}}}}));
        openTextMode();
        type(query);
        EXPECT_TRUE(settledIn(TextModeViewModel::State::result)) << query.toStdString();
        service->toggleTextMode(); // hides it
        // Read after the answer has settled, so it is this query's request and not the one before.
        const auto body = JsonValue::parse(env.server.lastRequest().body);
        return std::make_pair(QString::fromStdString(body.dump()), int(body["messages"].size()));
    };
    // The measure for the others: a first request in an empty conversation, without a reference.
    const auto first = ask(QStringLiteral("draft.txt"), QStringLiteral("one"));

    frontIs(QStringLiteral("Files"), QStringLiteral("docs"));
    const QString rtf = testsupport::sourcePath(VANTIRO_FIXTURES_DIR) + QStringLiteral("/docs/simple.rtf");
    // The form in which a file manager copies a file: one encoded address, ended by CR and LF as
    // the uri-list format asks.
    pasteboard.externalChange({{QStringLiteral("text/uri-list"), QUrl::fromLocalFile(rtf).toEncoded() + "\r\n"}});
    testsupport::runTask(service->referThis());
    VTReference* reference = picker();
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->selectedFileName, QStringLiteral("simple.rtf"));
    // The file is read after submit() has returned, so the context is awaited. The text found in
    // it comes from inside the document and not from its name.
    reference->currentWindow->findChild<VTReferenceView*>()->submit();
    ASSERT_TRUE(waitUntil([this] { return service->referedContext().has_value(); }, 20s));
    EXPECT_TRUE(service->referedContext()->contains(QStringLiteral("Quarterly Report")));
    EXPECT_EQ(service->refererdApp(), QStringLiteral("Manual"));
    EXPECT_EQ(VTReference::lastReference->fileName, QStringLiteral("simple.rtf"));
    // Guards the checks that follow: the words were not in a request before the file was attached,
    // so finding them later is due to the reference.
    EXPECT_FALSE(first.first.contains(QStringLiteral("Quarterly Report")));

    // The same window: conversation kept, reference sent.
    const auto kept = ask(QStringLiteral("draft.txt"), QStringLiteral("two"));
    // The reference does not cost the conversation: the same window sends both the earlier
    // messages and the file's text, hence the greater count.
    EXPECT_TRUE(kept.first.contains(QStringLiteral("Quarterly Report")));
    EXPECT_GT(kept.second, first.second);
    // A second window: emptied once, the reference bound to it.
    const auto bound = ask(QStringLiteral("other.txt"), QStringLiteral("three"));
    EXPECT_TRUE(bound.first.contains(QStringLiteral("Quarterly Report")));
    // Back to the count of the first request, so the conversation was emptied, while the reference
    // is still sent.
    EXPECT_EQ(bound.second, first.second);
    EXPECT_EQ(service->targetWindow(), QStringLiteral("other.txt"));
    // A third ends it.
    const auto ended = ask(QStringLiteral("third.txt"), QStringLiteral("four"));
    EXPECT_FALSE(ended.first.contains(QStringLiteral("Quarterly Report")));
    EXPECT_FALSE(service->referedWindow());

    // A new session forgets the last reference too.
    testsupport::runTask(service->startNewSession());
    EXPECT_FALSE(VTReference::lastReference);
}

// A voice key held on a keyboard the test drives. Where the desktop ends its hold at any key let go
// (copyAfterHeldVoiceKey), the copy keystroke waits for the release, and a request whose transcript
// comes at once still carries what the copy brought; elsewhere the copy goes out while the key is
// down. A short press copies nothing there, and a toggle, which holds no key, copies at once.
class HeldVoiceKeyTest : public VantiroServiceTest {
protected:
    // The hotkey members of this class are destroyed before those of the base, where `service`
    // lives. Left to the base, the service would go after the manager it points to.
    ~HeldVoiceKeyTest() override { service.reset(); } // before the hotkeys it holds
    // Replaces the service of SetUp(), which was built on the manager without a keyboard. The new
    // one gets a manager whose engine reads the scripted keyboard, so presses pass through the
    // real hold logic and not through direct calls to the callbacks.
    void make(bool copyAfterHeldVoiceKey) {
        parts.hotkeyManager = &keyManager;
        parts.hotkeysAvailable = true;
        parts.copyAfterHeldVoiceKey = copyAfterHeldVoiceKey;
        service = std::make_unique<VantiroService>(parts);
        service->start();
        ASSERT_TRUE(keyEngine.isInitialized());
        selectOpenAI();
        frontIs(QStringLiteral("Editor"), QStringLiteral("draft.txt"));
        keys.onPost = [this](KeySynth::Shortcut shortcut) {
            if (shortcut == KeySynth::Shortcut::copy)
                pasteboard.externalChange({{QStringLiteral("text/plain"), "selected words"}});
        };
    }
    // Sends the state of the modifier flags, not a key event: the function key is down when its
    // flag is set and up when none is. The drain delivers the event before returning, so its
    // effects can be checked on the next line.
    void fn(bool down) {
        keyboard.flagsChanged(Tapwire::KeyCodes::function, down ? Tapwire::EventFlags::secondaryFn : 0);
        ScriptedKeyboard::drain();
    }
    // Whether a copy keystroke goes out within a while; a lower bound, well past the copy delay.
    bool copiedWithin(std::chrono::milliseconds limit = 10 * VantiroService::copyDelay) {
        return waitUntil([&] { return !keys.sent.isEmpty(); }, limit);
    }

    // Each member uses the one before it, so the order has to stay. The manager reads the time
    // through `now`, which moves only when a test moves it: the length of a hold does not depend
    // on how long the waits took.
    ScriptedKeyboard keyboard;
    Tapwire::Hotkeys keyEngine{keyboard.factory()};
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    Tapwire::HotkeyManager keyManager{keyEngine, [this] { return now; }};
};

class HeldVoiceKeyCopy : public HeldVoiceKeyTest, public ::testing::WithParamInterface<bool> {};

// Runs once for each kind of desktop. The hold is the same in both; the parameter decides only on
// which side of the release the copy falls, and both have to end with the selection in the
// request.
TEST_P(HeldVoiceKeyCopy, WhereTheDesktopEndsAHoldAtAnyKeyTheCopyWaitsForTheRelease) {
    const bool copyAfterHeldVoiceKey = GetParam();
    make(copyAfterHeldVoiceKey);
    answerWith(turntest::toolReply(turntest::providerKinds[0], {{"speak", {{"text", "Spoken answer"}}}}));
    fn(true);
    ASSERT_EQ(cursor.currentState(), State::listening);
    // The question about the Copy item comes just before the copy would go out, so from here a
    // missing keystroke means that it is being held back and not that the capture is late.
    ASSERT_TRUE(waitUntil([&] { return !menuProbe.asked.isEmpty(); })) << "the capture never asked for Copy";
    EXPECT_EQ(copiedWithin(), !copyAfterHeldVoiceKey);
    if (copyAfterHeldVoiceKey) {
        EXPECT_TRUE(focus.busy) << "a request could go out before the copy";
    } else {
        // Its capture ends while the key is down, as in any hold of half a second.
        ASSERT_TRUE(waitUntil([&] { return focus.selectedText.has_value() && !focus.busy; }));
    }
    // Moves the manager's clock, so that the release ends a hold of 600 ms, which counts as a long
    // one; the 100 ms of the next test do not.
    now += 600ms;
    fn(false);
    // Delivered right after the release, with no wait for the copy. The request has to hold itself
    // back until the capture has ended, or it would go out without the selection.
    recognizer.callback(RecognitionResult::text(QStringLiteral("what is this")));
    ASSERT_TRUE(waitUntil([&] { return env.server.requestCount() == 1; }));
    // One keystroke in both runs: a copy made during the hold is not repeated at the release.
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(keys.sent.first().shortcut, KeySynth::Shortcut::copy);
    EXPECT_NE(env.server.lastRequest().body.find("selected words"), std::string::npos);
    ASSERT_TRUE(waitUntil([this] { return cursor.currentState() == State::inactive; }));
}
INSTANTIATE_TEST_SUITE_P(CopyAfterHeldVoiceKey, HeldVoiceKeyCopy, ::testing::Bool());

TEST_F(HeldVoiceKeyTest, AShortPressCopiesNothingAndAToggleCopiesAtOnce) {
    make(true);
    fn(true);
    ASSERT_TRUE(waitUntil([&] { return !menuProbe.asked.isEmpty(); }));
    // Too short for a hold, so the release cancels instead of submitting, and the copy that waited
    // for it must be dropped.
    now += 100ms;
    fn(false);
    EXPECT_EQ(recognizer.cancels, 2); // at the press, and at the short release
    EXPECT_FALSE(copiedWithin());
    // The waiting capture has to be ended along with its copy. Left busy, it would hold back the
    // next request, which waits for captures to finish.
    EXPECT_FALSE(focus.busy) << "a capture that will not come still holds the next request";

    // A toggle has no release to wait for, so the copy goes out at once even on this desktop. The
    // limit is generous because the wait ends with the first keystroke.
    keyManager.toggleVoice();
    ASSERT_TRUE(keyManager.isVoiceToggledOn());
    EXPECT_TRUE(copiedWithin(10s)) << "a toggle holds no key, but its copy waited";
}

} // namespace
