#include "session/VantiroService.h"

#include "focus/Focus.h"
#include "textmode/TextModeWindow.h"
#include "textmode/VTReference.h"
#include "providers/ToolsConfigManager.h"
#include "common/ErrorHandler.h"
#include "common/UserSettings.h"
#include "speech/AudioCues.h"
#include "speech/SpeechProviderFactory.h"

#include "VTViewerUI/VTViewerWindow.h"

#include "Trellin/Trellin.h"

#include "SystemActions/AddNoteAction.h"
#include "SystemActions/ContactAddService.h"
#include "VTActionsCore/VTActionError.h"
#include "VTSTT/MicrophoneManager.h"
#include "VTSTT/VTSTT.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/DesktopSession.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/Pasteboard.h"
#include "platform/SecretStore.h"
#include "linux/PortalScreenshot.h"

#include <QGuiApplication>
#include <atomic>
#include <QLocale>
#include <QTimeZone>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

const QString kGlass = QStringLiteral("Glass");
const QString kFunk = QStringLiteral("Funk");
const QString kBlow = QStringLiteral("Blow");
const QString kSubmarine = QStringLiteral("Submarine");

// A wait that ends after `duration` or as soon as `cancelled` is set, whichever comes first.
QCoro::Task<> cancellableWait(std::chrono::milliseconds duration, std::shared_ptr<bool> cancelled) {
    constexpr std::chrono::milliseconds step{10};
    auto waited = std::chrono::milliseconds::zero();
    while (waited < duration && !*cancelled) {
        co_await QCoro::sleepFor(std::min(step, duration - waited));
        waited += step;
    }
}

} // namespace

VTSTTRecognizer::VTSTTRecognizer() : m_vtstt(std::make_unique<VTSTT>()) {}
VTSTTRecognizer::~VTSTTRecognizer() = default;

QCoro::Task<> VTSTTRecognizer::initialize() {
    const auto preparing = m_vtstt->initialize();
    co_await preparing;
}

void VTSTTRecognizer::startListening() {
    m_vtstt->startListening();
}

void VTSTTRecognizer::stopListening() {
    m_vtstt->stopListening();
}

void VTSTTRecognizer::cancelListening() {
    m_vtstt->cancelListening();
}

void VTSTTRecognizer::setOnRecognitionComplete(ResultCallback callback) {
    if (!callback) {
        m_vtstt->onRecognitionComplete = {};
        return;
    }
    m_vtstt->onRecognitionComplete = [callback = std::move(callback)](const VTSTTResult& result) {
        callback(result.isSuccess() ? RecognitionResult::text(result.text())
                                    : RecognitionResult::failure(QString::fromUtf8(result.error().what())));
    };
}

void VTSTTRecognizer::ensureDefaultInputDevice() {
    // The sound server may take seconds to answer: ask it on a worker, one check at a time (a
    // check still running answers for the next result too).
    static std::atomic<bool> checking{false};
    if (checking.exchange(true))
        return;
    QThreadPool::globalInstance()->start([] {
        MicrophoneManager::ensureDefaultInputDevice();
        checking = false;
    });
}

// One voice press's capture: cancelling it only shortens its 0.1 s wait.
struct VantiroService::CaptureRun {
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
};

// One screenshot being taken for the request that started with it.
struct VantiroService::ScreenShotRun {};

namespace {
// The portal is held until it has answered, even by a service that has gone.
QCoro::Task<std::optional<QImage>> portalScreenShot(std::shared_ptr<PortalScreenshot> portal) {
    auto taking = portal->take();
    co_return co_await taking;
}
} // namespace

VantiroService::VantiroService() : VantiroService(Parts{}) {}

VantiroService::VantiroService(Parts parts, QObject* parent)
    : QObject(parent), m_parts(std::make_unique<Parts>(std::move(parts))),
      m_ownSettings(m_parts->userSettings ? nullptr : std::make_unique<UserSettings>()),
      m_ownHotkeys(m_parts->hotkeyManager ? nullptr : std::make_unique<Tapwire::HotkeyManager>()),
      m_ownRecognizer(m_parts->speechRecognizer ? nullptr : std::make_unique<VTSTTRecognizer>()),
      m_ownFocus(m_parts->focus ? nullptr : std::make_unique<Focus>()), userRequest(Corvale::Request::shared()),
      userSettings(m_parts->userSettings ? *m_parts->userSettings : *m_ownSettings),
      hotkeyManager(m_parts->hotkeyManager ? *m_parts->hotkeyManager : *m_ownHotkeys),
      speechRecognizer(m_parts->speechRecognizer ? *m_parts->speechRecognizer : *m_ownRecognizer),
      focus(m_parts->focus ? *m_parts->focus : *m_ownFocus),
      cursor(m_parts->cursor ? *m_parts->cursor : Sparvel::SparkleViewModel::shared()) {
    if (!m_parts->defaults)
        m_parts->defaults = &Defaults::standard();
    if (!m_parts->pasteboard)
        m_parts->pasteboard = &Pasteboard::general();
    if (!m_parts->clock)
        m_parts->clock = &Clock::shared();
    // The hotkeys' screenshot check counts changes on the same pasteboard as everything else.
    Pasteboard* pasteboard = m_parts->pasteboard;
    hotkeyManager.setClipboard(
        {[pasteboard] { return pasteboard->changeCount(); }, [pasteboard] { return pasteboard->image(); }},
        &Trellin::fitToSize);
    if (!m_parts->hotkeysAvailable)
        m_parts->hotkeysAvailable = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!m_parts->takeScreenShot && DesktopSession::current() == DesktopSession::Kind::gnomeWayland &&
        PortalScreenshot::availableHere()) {
        auto portal = std::make_shared<PortalScreenshot>();
        m_parts->takeScreenShot = [portal] { return portalScreenShot(portal); };
    }
    if (!m_parts->showViewer)
        m_parts->showViewer = [](const ViewerType& content) { VTViewerWindow::launch(content); };
    if (!m_parts->makeSpeechOutput) {
        Defaults* defaults = m_parts->defaults;
        m_parts->makeSpeechOutput = [defaults](SpeechProviderType type, UserSettings& settings) {
            return SpeechProviderFactory::createProvider(type, settings, endpointsFromDefaults(*defaults).elevenLabsHost);
        };
    }
    if (!m_parts->playCue)
        m_parts->playCue = &AudioCues::play;
    if (!m_parts->addContact)
        m_parts->addContact = [](QString json) -> QCoro::Task<> {
            const auto running = ContactAddService::run(json);
            co_await running;
        };
    if (!m_parts->addNote)
        m_parts->addNote = [](QString json) -> QCoro::Task<> {
            const auto running = NoteAddService::run(json);
            co_await running;
        };
    m_stillSpeakingCheck = new QTimer(this);
    m_stillSpeakingCheck->setInterval(retiredSpeechCheckInterval);
    connect(m_stillSpeakingCheck, &QTimer::timeout, this, &VantiroService::releaseFinishedSpeech);
    if (!m_parts->makeCloudChat) {
        Defaults* defaults = m_parts->defaults;
        m_parts->makeCloudChat = [defaults](UserSettings& settings, LocalConversationManager& store) {
            return std::make_unique<CloudChatRequest>(settings, store, ToolsConfigManager::shared(),
                                                      endpointsFromDefaults(*defaults), HttpClient::shared());
        };
    }
}

VantiroService::~VantiroService() {
    *m_alive = false;
    // Nothing is unbound: the callbacks below hold the service weakly and go quiet.
    hotkeyManager.onHotkeyPressed = {};
    hotkeyManager.onHotkeyReleased = {};
    hotkeyManager.onHotkeyCancelled = {};
    hotkeyManager.onToggleTextMode = {};
    hotkeyManager.onReferThis = {};
    speechRecognizer.setOnRecognitionComplete({});
}

ProviderEndpoints VantiroService::endpointsFromDefaults(Defaults& defaults) {
    ProviderEndpoints endpoints;
    const auto host = [&defaults](const char* key, const QString& fallback) {
        const QString value = defaults.string(QString::fromLatin1(key)).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    endpoints.openAIHost = host("Vantiro.Endpoint.OpenAI", endpoints.openAIHost);
    endpoints.anthropicHost = host("Vantiro.Endpoint.Anthropic", endpoints.anthropicHost);
    endpoints.geminiHost = host("Vantiro.Endpoint.Gemini", endpoints.geminiHost);
    endpoints.tavilyHost = host("Vantiro.Endpoint.Tavily", endpoints.tavilyHost);
    endpoints.braveHost = host("Vantiro.Endpoint.Brave", endpoints.braveHost);
    endpoints.googleHost = host("Vantiro.Endpoint.Google", endpoints.googleHost);
    endpoints.elevenLabsHost = host("Vantiro.Endpoint.ElevenLabs", endpoints.elevenLabsHost);
    return endpoints;
}

ProviderEndpoints VantiroService::endpoints() const {
    return endpointsFromDefaults(*m_parts->defaults);
}

// ---- state ----

void VantiroService::setUser(std::optional<User> user) {
    m_user = std::move(user);
    Q_EMIT userChanged();
    Q_EMIT stateChanged();
}

void VantiroService::setNavButtons(QList<NavButton> buttons) {
    m_navButtons = std::move(buttons);
    Q_EMIT navButtonsChanged();
    Q_EMIT stateChanged();
}

void VantiroService::setDockExplicitlyRequested(bool requested) {
    m_isDockExplicitlyRequested = requested;
    Q_EMIT stateChanged();
}

void VantiroService::setReference(std::optional<QString> context) {
    if (context && !context->isEmpty()) {
        m_refererdApp = m_referedWindow = QStringLiteral("Manual");
        m_referedContext = std::move(context);
    } else {
        m_refererdApp.reset();
        m_referedWindow.reset();
        m_referedContext.reset();
    }
    Q_EMIT stateChanged();
}

QDateTime VantiroService::now() const {
    return m_parts->clock->now();
}

SpeechProviderProtocol& VantiroService::speechProvider() {
    if (!m_speechProvider) {
        const SpeechProviderType type = userSettings.speechProvider() == QLatin1String("elevenlabs")
                                            ? SpeechProviderType::elevenLabs
                                            : SpeechProviderType::apple;
        m_speechProvider = m_parts->makeSpeechOutput(type, userSettings);
    }
    return *m_speechProvider;
}

ErrorHandler& VantiroService::errorHandler() {
    if (!m_errorHandler) {
        std::weak_ptr<bool> alive = m_alive;
        m_errorHandler = std::make_unique<ErrorHandler>(
            [this, alive](const QString& text) {
                if (auto a = alive.lock(); a && *a)
                    speechProvider().speak(text);
            },
            [this, alive](const QString& sound) {
                if (auto a = alive.lock(); a && *a)
                    playCue(sound);
            },
            *m_parts->defaults);
    }
    return *m_errorHandler;
}

void VantiroService::speak(const QString& text) {
    speechProvider().speak(text);
}

void VantiroService::stopSpeaking() {
    speechProvider().stop();
    // A provider dropped by a settings change may still be speaking: it is silenced too.
    for (const std::weak_ptr<SpeechProviderProtocol>& retired : std::exchange(m_retiredProviders, {})) {
        if (auto provider = retired.lock())
            provider->stop();
    }
    m_stillSpeaking.clear();
    m_stillSpeakingCheck->stop();
}

void VantiroService::releaseFinishedSpeech() {
    std::erase_if(m_stillSpeaking, [](const auto& provider) { return !provider->isSpeaking(); });
    if (m_stillSpeaking.empty())
        m_stillSpeakingCheck->stop();
}

void VantiroService::playCue(const QString& name) {
    if (m_parts->playCue)
        m_parts->playCue(name);
}

void VantiroService::showViewer(const ViewerType& content) {
    m_parts->showViewer(content);
}

// ---- start-up ----

void VantiroService::start() {
    if (m_isInitialized)
        return;
    m_isInitialized = true;
    Q_EMIT stateChanged();
    setupTextModeWindow();
    bindHotkeys();
    // The recogniser prepares itself in the background; start does not wait.
    [](SpeechRecognition& recognizer) -> QCoro::Task<> { co_await recognizer.initialize(); }(speechRecognizer);
    speechRecognizer.setOnRecognitionComplete([this](const RecognitionResult& result) {
        // The result may come from the recogniser's own thread: handle it on ours.
        postWhileAlive([this, result] { handleRecognitionResult(result); });
    });
    observeSettingsChanges();
}

void VantiroService::bindHotkeys() {
    hotkeyManager.bindHotkeys(userSettings.voiceShortcut(), userSettings.keyboardShortcut(),
                              userSettings.registerReferenceShortcut());
    std::weak_ptr<bool> alive = m_alive;
    const auto guarded = [this, alive](void (VantiroService::*member)()) {
        return [this, alive, member] {
            if (auto a = alive.lock(); a && *a)
                (this->*member)();
        };
    };
    hotkeyManager.onHotkeyPressed = guarded(&VantiroService::hotkeyPressed);
    hotkeyManager.onHotkeyReleased = guarded(&VantiroService::hotkeyReleased);
    hotkeyManager.onHotkeyCancelled = guarded(&VantiroService::hotkeyCancelled);
    hotkeyManager.onToggleTextMode = guarded(&VantiroService::toggleTextMode);
    hotkeyManager.onReferThis = [this, alive] {
        if (auto a = alive.lock(); a && *a)
            referThis();
    };
    if (*m_parts->hotkeysAvailable) {
        hotkeyManager.start();
    } else {
        Console::line(
            QStringLiteral("⚠️ Global hotkeys are not available on this display server (%1): they need X11.")
                .arg(QGuiApplication::platformName()));
    }
}

void VantiroService::observeSettingsChanges() {
    std::weak_ptr<bool> alive = m_alive;
    m_cancellables.push_back(
        userSettings.keyboardShortcutPublisher.subscribe([this, alive](const KeyboardShorcutType& v) {
            if (auto a = alive.lock(); !a || !*a)
                return;
            switch (v.kind) {
            case KeyboardShorcutType::Case::registerReference:
                hotkeyManager.updateReferThisinding(v.newBinding);
                break;
            case KeyboardShorcutType::Case::toggleTextMode:
                hotkeyManager.updateToggleTextModeBinding(v.newBinding);
                break;
            case KeyboardShorcutType::Case::toggleDictation:
                break;
            }
        }));
    // Any change of the user defaults; a write on another thread is handled on ours.
    connect(
        m_parts->defaults, &Defaults::changed, this,
        [this](const QString&) {
            const QString stored = m_parts->defaults->string(QStringLiteral("speechProvider"), QStringLiteral("apple"));
            if (!m_speechProvider || m_speechProvider->name().toLower() != stored)
                resetSpeechProvider();
        },
        Qt::QueuedConnection);
}

void VantiroService::resetSpeechProvider() {
    if (m_speechProvider) {
        std::erase_if(m_retiredProviders, [](const auto& p) { return p.expired(); });
        m_retiredProviders.push_back(m_speechProvider);
        // Dropping a provider must not cut off what it is saying.
        if (m_speechProvider->isSpeaking()) {
            m_stillSpeaking.push_back(m_speechProvider);
            m_stillSpeakingCheck->start();
        }
    }
    m_speechProvider.reset();
    m_errorHandler.reset();
}

void VantiroService::ensureCloudChat() {
    if (m_cloudChat)
        return;
    m_conversationManager = std::make_unique<LocalConversationManager>();
    m_cloudChat = m_parts->makeCloudChat(userSettings, *m_conversationManager);
}

void VantiroService::updateRoute() {
    if (!m_user) {
        m_route = Route::loading();
    } else if (!userSettings.hasCompletedOnboarding()) {
        m_route = Route::onboarding();
    } else {
        m_route = Route::dashboard(*m_user);
        if (!m_isDockAutoCloseEnabled)
            enableDockAutoClose();
    }
    Q_EMIT routeChanged();
    Q_EMIT stateChanged();
}

void VantiroService::enableDockAutoClose() {
    m_isDockAutoCloseEnabled = true;
    m_autoCloseEnabledTime = now();
    Q_EMIT stateChanged();
}

bool VantiroService::shouldAutoCloseDock() {
    if (!m_isDockAutoCloseEnabled)
        return false;
    if (m_autoCloseEnabledTime && m_autoCloseEnabledTime->msecsTo(now()) < qint64(dockAutoCloseDelay * 1000))
        return false;
    m_isDockExplicitlyRequested = false;
    Q_EMIT stateChanged();
    return true;
}

// ---- the voice road ----

void VantiroService::hotkeyPressed() {
    if (cursor.currentState() != Sparvel::SparkleViewModel::AnimationState::inactive)
        return;
    ++m_pressCount;
    takeScreenShot();
    stopSpeaking();
    cursor.setCurrentState(Sparvel::SparkleViewModel::AnimationState::listening);
    playCue(kSubmarine);
    speechRecognizer.startListening();
    if (m_task)
        *m_task->cancelled = true;
    m_task = std::make_shared<CaptureRun>();
    capture(m_task);
}

void VantiroService::takeScreenShot() {
    m_lastScreenShot = hotkeyManager.lastScreenShot();
    m_screenShotRun.reset();
    if (m_lastScreenShot || !m_parts->takeScreenShot)
        return;
    m_screenShotRun = std::make_shared<ScreenShotRun>();
    fetchScreenShot(m_screenShotRun);
}

QCoro::Task<> VantiroService::fetchScreenShot(std::shared_ptr<ScreenShotRun> run) {
    std::weak_ptr<bool> alive = m_alive;
    auto taking = m_parts->takeScreenShot();
    const std::optional<QImage> image = co_await taking;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // A later request has begun and takes its own.
    if (m_screenShotRun != run)
        co_return;
    m_screenShotRun.reset();
    if (image && !image->isNull()) {
        // Fitted as the hotkeys fit the screenshot they hand out.
        const std::optional<QImage> fitted = Trellin::fitToSize(*image, 800);
        m_lastScreenShot = fitted ? *fitted : *image;
    }
}

QCoro::Task<> VantiroService::capture(std::shared_ptr<CaptureRun> run) {
    std::weak_ptr<bool> alive = m_alive;
    focus.captureFrontmostWindow();
    const auto preparing = focus.prepareClipboard();
    co_await preparing;
    if (auto a = alive.lock(); !a || !*a || *run->cancelled)
        co_return;
    const auto probing = focus.isMenuItemEnabled(QStringLiteral("Copy"));
    const bool copyEnabled = co_await probing;
    if (auto a = alive.lock(); !a || !*a || *run->cancelled)
        co_return;
    if (copyEnabled)
        focus.postCopyKeystroke();
    // Tasks are named before they are awaited: GCC 12 destroys temporaries of a co_await expression twice.
    const auto wait = cancellableWait(copyDelay, run->cancelled);
    co_await wait;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    co_await focus.captureSelection();
}

void VantiroService::hotkeyReleased() {
    cursor.setCurrentState(Sparvel::SparkleViewModel::AnimationState::inactive);
    speechRecognizer.stopListening();
}

void VantiroService::hotkeyCancelled() {
    if (cursor.currentState() == Sparvel::SparkleViewModel::AnimationState::processing) {
        stopSpeaking();
        playCue(kFunk);
    }
    cursor.setCurrentState(Sparvel::SparkleViewModel::AnimationState::inactive);
    speechRecognizer.cancelListening();
}

void VantiroService::handleRecognitionResult(const RecognitionResult& result) {
    speechRecognizer.ensureDefaultInputDevice();
    if (!result.transcript) {
        Console::line(QStringLiteral("❌ Recognition error - ") + result.errorDescription);
        return;
    }
    if (result.transcript->isEmpty()) {
        playCue(kFunk);
        cursor.setCurrentState(Sparvel::SparkleViewModel::AnimationState::inactive);
        return;
    }
    cursor.setCurrentState(Sparvel::SparkleViewModel::AnimationState::processing);
    playCue(kBlow);
    runSpokenRequest(*result.transcript, m_pressCount);
}

QCoro::Task<> VantiroService::runSpokenRequest(QString transcript, quint64 press) {
    std::weak_ptr<bool> alive = m_alive;
    const auto request = handleSpokenRequest(transcript);
    co_await request;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // A key press after this request belongs to a newer one: its overlay is not ours to reset.
    if (press == m_pressCount)
        cursor.setCurrentState(Sparvel::SparkleViewModel::AnimationState::inactive);
}

QCoro::Task<VantiroService::GatheredContext> VantiroService::gatherContext() {
    std::weak_ptr<bool> alive = m_alive;
    // The screenshot being taken ends within the portal's own limit.
    while (focus.busy || m_screenShotRun) {
        co_await QCoro::sleepFor(busyPollInterval);
        if (auto a = alive.lock(); !a || !*a)
            co_return GatheredContext{};
    }
    GatheredContext gathered{focus.focusedAppName, focus.focusedWindowTitle, focus.source, focus.selectedText,
                             focus.context,        focus.selectedImage};
    if (gathered.app == ownAppName && gathered.window == viewerWindowTitle && m_viewerData) {
        gathered.selected = m_viewerData->text;
        gathered.image = m_viewerData->image;
    }
    if (gathered.window == m_lastWindow) {
        if (m_referedWindow)
            gathered.context = m_referedContext;
    } else {
        m_lastWindow = gathered.window;
        Q_EMIT stateChanged();
        if (!m_referedWindow || m_targetWindow) {
            co_await startNewSession();
        } else {
            m_targetWindow = gathered.window;
            Q_EMIT stateChanged();
            co_await clearConversation();
            gathered.context = m_referedContext;
        }
    }
    co_return gathered;
}

Interaction VantiroService::makeInteraction(const QString& said, const GatheredContext& gathered) const {
    Interaction interaction;
    interaction.said = said;
    interaction.selected = gathered.selected;
    interaction.context = gathered.context;
    interaction.image = gathered.image;
    if (!interaction.image && m_lastScreenShot)
        interaction.image = Trellin::toBase64(*m_lastScreenShot);
    interaction.app = gathered.app;
    interaction.window = gathered.window;
    interaction.source = gathered.source;
    interaction.profile = userSettings.profile();
    interaction.persona = userSettings.persona();
    const QDateTime moment = now();
    interaction.date = QLocale().toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
    interaction.time = CloudChatRequest::timeWithOffset(moment);
    interaction.location = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return interaction;
}

QCoro::Task<> VantiroService::handleSpokenRequest(QString transcript) {
    std::weak_ptr<bool> alive = m_alive;
    const GatheredContext gathered = co_await gatherContext();
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    const Interaction interaction = makeInteraction(transcript, gathered);
    if (cursor.currentState() == Sparvel::SparkleViewModel::AnimationState::inactive)
        co_return;
    const auto checking = hasAPIKeyForSelectedProvider();
    const bool hasKey = co_await checking;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    if (hasKey) {
        const auto sending = sendVoiceInteraction(interaction);
        co_await sending;
    } else {
        speak(apiKeySentence);
    }
}

QCoro::Task<bool> VantiroService::hasAPIKeyForSelectedProvider() {
    const std::optional<QString> account = UserSettings::apiKeyAccount(userSettings.selectedAIProvider());
    if (!account)
        co_return false;
    const auto reading = userSettings.readFromKeychain(*account);
    const UserSettings::KeychainRead read = co_await reading;
    // A keyring that does not let the key be read may well hold one: the turn says it is locked.
    co_return !read.text.isEmpty() || read.status == SecretStore::interactionNotAllowed ||
        read.status == SecretStore::notAvailable;
}

QCoro::Task<> VantiroService::sendVoiceInteraction(Interaction interaction) {
    std::weak_ptr<bool> alive = m_alive;
    ensureCloudChat();
    const CloudChatRequest::StatusCallback onStatus = [this](const QString& status) {
        postWhileAlive([this, status] { speak(status); });
    };
    if (m_parts->requestOut)
        m_parts->requestOut();
    const auto sending = m_cloudChat->send(interaction, onStatus);
    const Response response = co_await sending;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    updateRoute();
    if (nonActionTasks.contains(response.intent)) {
        Pasteboard& pasteboard = *m_parts->pasteboard;
        pasteboard.clearContents();
        pasteboard.writeString(response.text);
        focus.clipboardChangeCount = pasteboard.changeCount();
        pasteboard.lastAnswerChangeCount = focus.clipboardChangeCount;
        speak(response.text);
    } else if (response.intent == QLatin1String("write")) {
        const auto writing = writeAnswer(response.text);
        co_await writing;
    } else {
        performIntent(response.intent, response.image.value_or(response.text), response.text);
    }
}

// ---- text mode and refer this ----

void VantiroService::setupTextModeWindow() {
    if (m_textModeWindowController)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_textModeWindowController = std::make_unique<TextModeWindowController>(
        [this](const QString& text) {
            // A task of its own: the window applies its processing state first.
            postWhileAlive([this, text] { handleTextModeQuery(text); });
        },
        [this, alive](bool inForeground) {
            if (auto a = alive.lock(); !a || !*a)
                return;
            m_textMode = inForeground;
            Q_EMIT textModeChanged();
            Q_EMIT stateChanged();
        },
        m_parts->pasteboard);
}

void VantiroService::toggleTextMode() {
    m_textMode = !m_textMode;
    if (m_textModeWindowController && m_textModeWindowController->isInForeground) {
        Q_EMIT textModeChanged();
        Q_EMIT stateChanged();
        m_textModeWindowController->hide();
        return;
    }
    takeScreenShot();
    focus.captureFrontmostWindow();
    beginTextModeCapture();
}

QCoro::Task<> VantiroService::beginTextModeCapture() {
    std::weak_ptr<bool> alive = m_alive;
    const auto preparing = focus.prepareClipboard();
    co_await preparing;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // After the capture began: the menus read the pasteboard text it kept.
    Q_EMIT textModeChanged();
    Q_EMIT stateChanged();
    // Whatever the application's Copy item says: its menus may not be readable.
    QTimer::singleShot(copyDelay, this, [this] {
        focus.postCopyKeystroke();
        focus.captureSelection();
    });
    QTimer::singleShot(textModeShowDelay, this, [this] {
        if (m_textModeWindowController)
            m_textModeWindowController->show();
    });
}

QCoro::Task<> VantiroService::handleTextModeQuery(QString query) {
    std::weak_ptr<bool> alive = m_alive;
    if (query.isEmpty()) {
        stopSpeaking();
        playCue(kFunk);
        if (m_textModeWindowController)
            m_textModeWindowController->resetToReady();
        co_return;
    }
    const GatheredContext gathered = co_await gatherContext();
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    const Interaction interaction = makeInteraction(query, gathered);
    const auto checking = hasAPIKeyForSelectedProvider();
    const bool hasKey = co_await checking;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    if (hasKey) {
        const auto sending = sendTextModeInteraction(interaction);
        co_await sending;
    } else if (m_textModeWindowController) {
        m_textModeWindowController->textModeViewModel.setState(TextModeViewModel::State::result, apiKeySentence);
    }
}

QCoro::Task<> VantiroService::sendTextModeInteraction(Interaction interaction) {
    std::weak_ptr<bool> alive = m_alive;
    ensureCloudChat();
    const CloudChatRequest::StatusCallback onStatus = [this](const QString& status) {
        postWhileAlive([this, status] {
            if (m_textModeWindowController)
                m_textModeWindowController->textModeViewModel.setState(TextModeViewModel::State::processing,
                                                                       searchingPrefix + status);
        });
    };
    if (m_parts->requestOut)
        m_parts->requestOut();
    const auto sending = m_cloudChat->send(interaction, onStatus);
    const Response response = co_await sending;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    updateRoute();
    TextModeWindowController* window = m_textModeWindowController.get();
    if (nonActionTasks.contains(response.intent)) {
        if (window)
            window->textModeViewModel.setState(TextModeViewModel::State::result, response.text);
    } else if (response.intent == QLatin1String("write")) {
        // Nothing is pasted for an empty answer, so no other window takes the focus from ours.
        if (response.text.isEmpty() && window)
            window->resetToReady();
        const auto writing = writeAnswer(response.text);
        co_await writing;
    } else {
        if (window)
            window->resetToReady();
        performIntent(response.intent, response.image.value_or(response.text), response.text);
    }
}

QCoro::Task<> VantiroService::referThis() {
    const int changeCount = m_parts->pasteboard->changeCount();
    focus.application = focus.frontmostApplication();
    const QString name =
        focus.application && focus.application->localizedName ? *focus.application->localizedName : QString();
    VTReference::Services services = m_parts->referenceServices;
    if (!services.pasteboard)
        services.pasteboard = m_parts->pasteboard;
    // The picker's window owns it from here on.
    auto* reference = new VTReference(services);
    reference->targetWindowTitle = name;
    reference->skipClipboardDetection = changeCount == m_parts->pasteboard->lastAnswerChangeCount;
    std::weak_ptr<bool> alive = m_alive;
    reference->onComplete = [this, alive](const QString& text) {
        if (auto a = alive.lock(); !a || !*a)
            return;
        if (text.isEmpty())
            Console::line(QStringLiteral("⚠️ No context received for reference."));
        setReference(text);
    };
    reference->onCancel = [this, alive] {
        if (auto a = alive.lock(); a && *a)
            setReference(std::nullopt);
    };
    reference->showWindow();
    co_return;
}

// ---- acting on answers ----

QCoro::Task<> VantiroService::writeAnswer(QString text) {
    std::weak_ptr<bool> alive = m_alive;
    if (text.isEmpty()) {
        // Nothing to paste: say so instead of clearing the pasteboard and sending Ctrl+V.
        playCue(kFunk);
        co_return;
    }
    const auto pasting = focus.pasteAnswer(text);
    const bool pasted = co_await pasting;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // An answer that did not reach the application (its window gone or never active) is shown
    // instead of being lost.
    bool pasteEnabled = false;
    if (pasted) {
        const auto probing = focus.isMenuItemEnabled(QStringLiteral("Paste"));
        pasteEnabled = co_await probing;
        if (auto a = alive.lock(); !a || !*a)
            co_return;
    }
    if (pasteEnabled)
        playCue(kGlass);
    else
        showViewer(ViewerType::markdown(text));
}

void VantiroService::performIntent(const QString& intent, const QString& content, const QString& image) {
    const auto is = [&intent](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (intent == QLatin1String(name))
                return true;
        return false;
    };
    const QString fence = QStringLiteral("```");
    if (is({"write"})) {
        writeAnswer(content);
    } else if (is({"speak"})) {
        speak(content);
    } else if (is({"diagram", "create_diagram"})) {
        m_viewerData = ViewerData{fence + QStringLiteral("mermaid\n") + content + QStringLiteral("\n") + fence, {}};
        Q_EMIT stateChanged();
        showViewer(ViewerType::mermaid(content));
    } else if (is({"flashcards", "create_flashcards"})) {
        m_viewerData = ViewerData{QStringLiteral("Flash Card: \n\n") + fence + QStringLiteral("markdown\n") + content +
                                      QStringLiteral("\n") + fence,
                                  {}};
        Q_EMIT stateChanged();
        showViewer(ViewerType::flashcardsData(content));
    } else if (is({"quiz", "create_quiz"})) {
        m_viewerData = ViewerData{QStringLiteral("Quiz: \n\n") + fence + QStringLiteral("markdown\n") + content +
                                      QStringLiteral("\n") + fence,
                                  {}};
        Q_EMIT stateChanged();
        showViewer(ViewerType::quizData(content));
    } else if (is({"contact", "contacts", "add_contact"})) {
        addContact(content);
    } else if (is({"note", "notes", "add_note"})) {
        addNote(content);
    } else if (is({"search", "web_search"})) {
        speak(image);
    } else if (is({"error"})) {
        speak(friendlyErrorMessage(content));
    }
}

QString VantiroService::friendlyErrorMessage(const QString& text) {
    QString technical = text;
    for (const QString& marker : {CloudChatRequest::errorPrefix, QStringLiteral("Error: ")}) {
        const qsizetype at = text.indexOf(marker);
        if (at >= 0) {
            technical = text.mid(at + marker.size());
            break;
        }
    }
    technical = technical.trimmed();
    const QString lower = technical.toLower();
    const auto has = [&lower](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (lower.contains(QLatin1String(word)))
                return true;
        return false;
    };
    if (has({"rate limit"}))
        return QStringLiteral("Rate limit exceeded. Please wait a moment and try again.");
    if (has({"api key", "unauthorized", "authentication"}))
        return QStringLiteral("Authentication failed. Please check your API key in settings.");
    if (has({"quota", "billing", "payment"}))
        return QStringLiteral("API quota exceeded. Please check your account billing.");
    if (has({"model"}) && has({"not found"}))
        return QStringLiteral("The selected AI model is not available. Please try a different model.");
    // "timed out": the HTTP client's own wording of a time-out.
    if (has({"timeout", "timed out"}))
        return QStringLiteral("Request timed out. Please try again.");
    if (has({"network", "connection"}))
        return QStringLiteral("Network error. Please check your internet connection and try again.");
    if (has({"server error", "internal error"}))
        return QStringLiteral("Server error occurred. Please try again later.");
    if (has({"failed to fetch models"}))
        return QStringLiteral("Unable to fetch available models. Please check your API key and internet connection.");
    // The HTTP client's texts for an unreachable or unknown host stand where the system's URL
    // loading errors would.
    if (has({"nsurlproblem", "nsurlerrordomain", "could not connect to the server",
             "server with the specified hostname could not be found"}))
        return QStringLiteral("Network connection error. Please check your internet connection and API key.");
    return technical;
}

void VantiroService::printToolError(const QString& tool, const QString& error, const QString& json) {
    Console::line(QStringLiteral("\n=============== TOOL ERROR ==============="));
    Console::line(QStringLiteral("Tool: ") + tool);
    Console::line(QStringLiteral("Error: ") + error);
    Console::line(QStringLiteral("Data: ") + json);
    Console::line(QStringLiteral("==========================================\n"));
}

QCoro::Task<> VantiroService::addContact(QString json) {
    const auto running = runSystemAction(m_parts->addContact, json, QStringLiteral("contact"),
                                         QStringLiteral("add_contact"), QStringLiteral("Contact Tool"),
                                         QStringLiteral("Sorry, I couldn't add the contact. Please try again."), true);
    co_await running;
}

QCoro::Task<> VantiroService::addNote(QString json) {
    const auto running = runSystemAction(m_parts->addNote, json, QStringLiteral("note"), QStringLiteral("add_note"),
                                         QStringLiteral("Notes Tool"),
                                         QStringLiteral("Sorry, I couldn't add the note. Please try again."), false);
    co_await running;
}

QCoro::Task<> VantiroService::runSystemAction(SystemAction action, QString json, QString tool, QString actionName,
                                              QString context, QString userMessage, bool cancellable) {
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    if (!action) {
        Console::line(QStringLiteral("⚠️ The %1 action is not available in this build.").arg(actionName));
        co_return;
    }
    try {
        const auto running = action(json);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    if (!failure) {
        playCue(kGlass);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const VTActionCancelled&) {
        if (cancellable)
            playCue(kFunk);
        else
            errorHandler().handle(VTActionCancelled(), context, userMessage);
    } catch (const VTActionError& error) {
        printToolError(tool, error.errorDescription(), json);
        speakSystemActionError(error, actionName);
    } catch (const std::exception& error) {
        printToolError(tool, ErrorHandler::localizedDescription(error), json);
        errorHandler().handle(error, context, userMessage);
    }
}

void VantiroService::speakSystemActionError(const VTActionError& error, const QString& action) {
    switch (error.kind()) {
    case VTActionError::Kind::missingRequiredParameters:
        speak(QStringLiteral("Could not complete ") + action + QStringLiteral(". Missing required information: ") +
              error.fields().join(QStringLiteral(", ")));
        break;
    case VTActionError::Kind::permissionDenied:
        speak(QStringLiteral("Permission denied for ") + action +
              QStringLiteral(". Please check your system permissions."));
        break;
    case VTActionError::Kind::executionFailed:
        speak(QStringLiteral("Could not complete ") + action + QStringLiteral(". ") + error.reason());
        break;
    case VTActionError::Kind::notSupported:
        speak(QStringLiteral("The ") + action + QStringLiteral(" action is not supported on this device."));
        break;
    }
}

QCoro::Task<> VantiroService::startNewSession() {
    m_referedContext.reset();
    m_refererdApp.reset();
    m_referedWindow.reset();
    m_targetWindow.reset();
    VTReference::lastReference.reset();
    Q_EMIT stateChanged();
    co_await clearConversation();
}

QCoro::Task<> VantiroService::clearConversation() {
    ensureCloudChat();
    co_await m_conversationManager->clearCurrentConversation();
}
