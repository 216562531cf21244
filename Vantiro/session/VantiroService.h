#pragma once

#include "common/NavigationBar.h"
#include "common/PassthroughSubject.h"
#include "session/AssistantSeams.h"
#include "session/CloudChatRequest.h"
#include "session/IntentPerformer.h"
#include "session/Interaction.h"
#include "session/LocalConversationManager.h"
#include "session/PressCapture.h"
#include "session/RequestRoad.h"
#include "session/RequestScreenShot.h"
#include "session/Response.h"
#include "session/SpeechOutput.h"
#include "speech/SpeechProviderProtocol.h"
#include "textmode/VTReference.h"

#include "VTViewerCore/ViewerType.h"

#include <Corvale/Request.h>
#include <Corvale/User.h>
#include <Sparvel/SparkleViewModel.h>
#include <Tapwire/HotkeyManager.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Defaults;
class ErrorHandler;
class Focus;
class HttpClient;
class Pasteboard;
class TextModeWindowController;
class ToolsConfigManager;
class UserSettings;
class VTActionError;

// The assistant's controller: the hotkeys, the recogniser, the menus and the dock window call
// into it; it gathers each request's context, runs it through one turn and acts on the answer.
// One per process, on the main thread.
class VantiroService : public QObject {
    Q_OBJECT
public:
    using User = Corvale::User;
    struct Parts;

private:
    // Declared first: the part references below are bound to these.
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<UserSettings> m_ownSettings;
    std::unique_ptr<Tapwire::HotkeyManager> m_ownHotkeys;
    std::unique_ptr<SpeechRecognition> m_ownRecognizer;
    std::unique_ptr<Focus> m_ownFocus;

public:
    // The dock window's page.
    struct Route {
        enum class Kind { loading, onboarding, dashboard };
        Kind kind = Kind::loading;
        std::optional<User> user; // dashboard only

        static Route loading() { return {}; }
        static Route onboarding() { return {Kind::onboarding, std::nullopt}; }
        static Route dashboard(User user) { return {Kind::dashboard, std::move(user)}; }
        bool operator==(const Route&) const = default;
    };

    // The context a request carries, as gathered from the front application.
    using GatheredContext = ::GatheredContext;

    using CuePlayer = std::function<void(const QString& name)>;
    using ViewerOpener = std::function<void(const ViewerType& content)>;
    using SpeechOutputFactory = SpeechOutput::Factory;
    using SystemAction = IntentPerformer::SystemAction;
    using CloudChatFactory = std::function<std::unique_ptr<CloudChatRequest>(UserSettings&, LocalConversationManager&)>;
    // A picture of the screen taken on request; nothing when it could not be taken.
    using ScreenShotTaker = RequestScreenShot::Taker;

    // The parts the service works through. Each one left empty is the process's real one.
    struct Parts {
        UserSettings* userSettings = nullptr;
        Defaults* defaults = nullptr; // the user defaults whose changes reset the speech provider
        Tapwire::HotkeyManager* hotkeyManager = nullptr;
        SpeechRecognition* speechRecognizer = nullptr;
        Focus* focus = nullptr;
        Sparvel::SparkleViewModel* cursor = nullptr;
        Pasteboard* pasteboard = nullptr;
        Clock* clock = nullptr;
        SpeechOutputFactory makeSpeechOutput;
        CuePlayer playCue;
        ViewerOpener showViewer;
        std::function<void()> requestOut; // a request goes to the model (none: nothing to do)
        SystemAction addContact;
        SystemAction addNote;
        CloudChatFactory makeCloudChat;
        // Whether global hotkeys can work on this display server; unset: X11 only.
        std::optional<bool> hotkeysAvailable;
        // What each reference picker reads and converts with; the empty ones are the real ones.
        VTReference::Services referenceServices;
        // Where the hotkeys cannot see the screenshot combination for every window (GNOME on
        // Wayland), the screenshot a request carries is taken when it starts; empty: the desktop's
        // screenshot portal there, none elsewhere.
        ScreenShotTaker takeScreenShot;
        // Where the desktop ends its hold of the voice key at any key let go (KDE's global
        // shortcuts), the copy keystroke of a held key waits for its release.
        bool copyAfterHeldVoiceKey = false;
    };

    static constexpr std::chrono::milliseconds copyDelay{100};
    static constexpr std::chrono::milliseconds busyPollInterval{100};
    static constexpr std::chrono::milliseconds textModeShowDelay{300};
    static inline const QString searchingPrefix = QStringLiteral("Searching... ");
    static constexpr double dockAutoCloseDelay = 2.0; // seconds
    // How often a dropped provider that is still speaking is asked whether it has finished.
    static constexpr std::chrono::milliseconds retiredSpeechCheckInterval{250};
    static inline const QString apiKeySentence =
        QStringLiteral("Please configure an API key in settings to use Vantiro.");
    static inline const QString viewerWindowTitle = QStringLiteral("VT Viewer");
    static inline const QString ownAppName = QStringLiteral("Vantiro");

    VantiroService();
    explicit VantiroService(Parts parts, QObject* parent = nullptr);
    ~VantiroService() override;
    VantiroService(const VantiroService&) = delete;
    VantiroService& operator=(const VantiroService&) = delete;

    // State (observed members notify through stateChanged()).
    const bool isLoading = true;
    const std::optional<User>& user() const { return m_user; }
    void setUser(std::optional<User> user);
    const Route& route() const { return m_route; }
    // The dock window's top-bar buttons; empty unless the shell sets them.
    const QList<NavButton>& navButtons() const { return m_navButtons; }
    void setNavButtons(QList<NavButton> buttons);
    bool textMode() const { return m_textMode; }
    bool isInitialized() const { return m_isInitialized; }
    const QStringList nonActionTasks{QStringLiteral("speak"), QStringLiteral("non-action-task")};
    const std::optional<QString>& lastWindow() const { return m_lastWindow; }
    const std::optional<QString>& refererdApp() const { return m_refererdApp; }
    const std::optional<QString>& referedWindow() const { return m_referedWindow; }
    const std::optional<QString>& referedContext() const { return m_referedContext; }
    const std::optional<QString>& targetWindow() const { return m_targetWindow; }
    const std::optional<ViewerData>& viewerData() const { return m_viewerData; }
    bool isDockAutoCloseEnabled() const { return m_isDockAutoCloseEnabled; }
    std::optional<QDateTime> autoCloseEnabledTime() const { return m_autoCloseEnabledTime; }
    bool isDockExplicitlyRequested() const { return m_isDockExplicitlyRequested; }
    void setDockExplicitlyRequested(bool requested);
    const std::optional<QImage>& lastScreenShot() const { return m_screenShot->last(); }
    CloudChatRequest* cloudChat() const { return m_cloudChat.get(); }
    LocalConversationManager* conversationManager() const { return m_conversationManager.get(); }

    // A reference chosen in the picker (the refer-this flow sets these).
    void setReference(std::optional<QString> context);

    // Parts.
    Corvale::Request& userRequest; // held for the dock and the settings; the service calls none of it
    UserSettings& userSettings;
    Tapwire::HotkeyManager& hotkeyManager;
    SpeechRecognition& speechRecognizer;
    Focus& focus;
    Sparvel::SparkleViewModel& cursor;
    SpeechProviderProtocol& speechProvider() { return m_speech->provider(); }
    ErrorHandler& errorHandler() { return m_speech->errorHandler(); }

    // Start-up.
    void start();
    void bindHotkeys();
    void observeSettingsChanges();
    void resetSpeechProvider() { m_speech->reset(); }
    void ensureCloudChat();
    void updateRoute();
    void enableDockAutoClose();
    bool shouldAutoCloseDock();

    // The voice road.
    void hotkeyPressed();
    void hotkeyReleased();
    void hotkeyCancelled();
    void handleRecognitionResult(const RecognitionResult& result);
    QCoro::Task<GatheredContext> gatherContext();
    Interaction makeInteraction(const QString& said, const GatheredContext& gathered) const {
        return RequestRoad::makeInteraction(said, gathered, lastScreenShot(), userSettings, now());
    }
    QCoro::Task<> handleSpokenRequest(QString transcript) { return m_road->run(std::move(transcript), voiceEnds()); }
    QCoro::Task<> sendVoiceInteraction(Interaction interaction) {
        return m_road->send(std::move(interaction), voiceEnds());
    }
    // Read off the GUI thread; a locked keyring counts as holding one, so the turn can say it is locked.
    QCoro::Task<bool> hasAPIKeyForSelectedProvider() { return RequestRoad::hasKeyFor(userSettings); }

    // Text mode and refer this.
    TextModeWindowController* textModeWindowController() const { return m_textModeWindowController.get(); }
    void setupTextModeWindow();
    void toggleTextMode();
    QCoro::Task<> handleTextModeQuery(QString query);
    QCoro::Task<> sendTextModeInteraction(Interaction interaction) {
        return m_road->send(std::move(interaction), textModeEnds());
    }
    QCoro::Task<> referThis();

    // Acting on answers.
    void performIntent(const QString& intent, const QString& text, const QString& image) {
        m_intents->performIntent(intent, text, image);
    }
    QCoro::Task<> writeAnswer(QString text, std::optional<AnswerTarget> target = std::nullopt) {
        return m_intents->writeAnswer(std::move(text), std::move(target));
    }
    QCoro::Task<> addContact(QString json) { return m_intents->addContact(std::move(json)); }
    QCoro::Task<> addNote(QString json) { return m_intents->addNote(std::move(json)); }
    void speakSystemActionError(const VTActionError& error, const QString& action) {
        m_intents->speakSystemActionError(error, action);
    }
    static QString friendlyErrorMessage(const QString& text) { return IntentPerformer::friendlyErrorMessage(text); }
    QCoro::Task<> startNewSession();
    QCoro::Task<> clearConversation();

    // The settings keys that aim the turn at other hosts (tests: a loopback server).
    // The one place the `Vantiro.Endpoint.*` settings become service addresses.
    static ProviderEndpoints endpointsFromDefaults(Defaults& defaults);
    // Those of this service's user defaults, as they are now.
    ProviderEndpoints endpoints() const;

Q_SIGNALS:
    void routeChanged();
    void navButtonsChanged();
    void textModeChanged();
    void userChanged();
    void stateChanged();

private:
    // The screenshot of a request that starts now: the one the hotkeys caught, else one taken.
    void takeScreenShot() { m_screenShot->begin(); }
    // The request road's steps and the two roads' own ends.
    QCoro::Task<std::optional<PreparedRequest>> interactionFor(QString said);
    QCoro::Task<Response> sendToModel(Interaction interaction, CloudChatRequest::StatusCallback onStatus);
    RequestRoad::Ends voiceEnds();
    RequestRoad::Ends textModeEnds();
    // Text mode's capture once the pasteboard's earlier text is kept: the copy comes after that.
    QCoro::Task<> beginTextModeCapture();
    QCoro::Task<> runSpokenRequest(QString transcript, quint64 press);
    void speak(const QString& text) { m_speech->speak(text); }
    void stopSpeaking() { m_speech->stop(); }
    void playCue(const QString& name);
    void showViewer(const ViewerType& content);
    QDateTime now() const;
    // Runs `work` later on the service's own thread, and only if the service still lives then.
    template <typename Work> void postWhileAlive(Work work) {
        QMetaObject::invokeMethod(
            this,
            [alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
                if (auto a = alive.lock(); a && *a)
                    work();
            },
            Qt::QueuedConnection);
    }

    std::optional<User> m_user;
    Route m_route;
    QList<NavButton> m_navButtons;
    bool m_textMode = false;
    bool m_isInitialized = false;
    std::optional<QString> m_lastWindow;
    std::optional<QString> m_refererdApp;
    std::optional<QString> m_referedWindow;
    std::optional<QString> m_referedContext;
    std::optional<QString> m_targetWindow;
    std::optional<ViewerData> m_viewerData;
    bool m_isDockAutoCloseEnabled = false;
    std::optional<QDateTime> m_autoCloseEnabledTime;
    bool m_isDockExplicitlyRequested = false;
    quint64 m_pressCount = 0;

    std::unique_ptr<PressCapture> m_capture; // the current voice press's
    std::unique_ptr<RequestScreenShot> m_screenShot;
    std::unique_ptr<SpeechOutput> m_speech;
    std::unique_ptr<IntentPerformer> m_intents;
    std::unique_ptr<RequestRoad> m_road;
    std::unique_ptr<LocalConversationManager> m_conversationManager;
    std::unique_ptr<CloudChatRequest> m_cloudChat;
    std::vector<std::shared_ptr<void>> m_cancellables;
    std::unique_ptr<TextModeWindowController> m_textModeWindowController;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
