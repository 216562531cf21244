/*
 * Reads permission states from the system backend, keeps the latest ones in a table and starts
 * requests. PermissionType does the asking and holds no state beyond its case; PermissionManager
 * stores the answers, signals them and passes a summary to onUpdate. Backend callbacks do not
 * write to the table: a new state arrives through the repeating timer or the single recheck after
 * a request. Code that needs the present state therefore calls currentStatus(), while status() may
 * lag behind by a poll interval.
 */
#include "common/PermissionManager.h"

#include "platform/PermissionBackend.h"
#include "platform/SystemSettingsOpener.h"

#include <QCoreApplication>
#include <QTimer>

const QList<PermissionType> PermissionType::allCases = {PermissionType::microphone, PermissionType::accessibility,
                                                        PermissionType::speechRecognition};

namespace {
PermissionType::PermissionStatus fromAnswer(PermissionBackend::Answer answer) {
    switch (answer) {
    case PermissionBackend::Answer::notDetermined:
        return PermissionType::PermissionStatus::notDetermined;
    case PermissionBackend::Answer::restricted:
        return PermissionType::PermissionStatus::restricted;
    case PermissionBackend::Answer::denied:
        return PermissionType::PermissionStatus::denied;
    case PermissionBackend::Answer::authorized:
        return PermissionType::PermissionStatus::authorized;
    }
    // Reached only for a value outside the enumeration, which then counts as not granted.
    return PermissionType::PermissionStatus::denied;
}

// A request's answer returns to the main thread and is picked up by the next check.
void backToMainThread() {
    // The queued call is empty on purpose: it carries no answer and only posts an event to the
    // application object's thread. The state itself is read again by a later check.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}
} // namespace

QString PermissionType::title() const {
    switch (m_value) {
    case voiceControl:
        return QStringLiteral("Voice Control");
    case keyboardShortcut:
        return QStringLiteral("Keyboard Shortcut");
    case microphone:
        return QStringLiteral("Microphone");
    case accessibility:
        return QStringLiteral("Accessibility");
    case speechRecognition:
        return QStringLiteral("Speech Recognition");
    }
    return {};
}

PermissionType::PermissionStatus PermissionType::currentStatus() const {
    PermissionBackend& backend = PermissionBackend::shared();
    switch (m_value) {
    case microphone:
        return fromAnswer(backend.microphone());
    case accessibility:
        // The backend answers yes or no here, so accessibility is reported as authorized or denied
        // and never as notDetermined. The false differs from request(), which passes true and
        // ignores the result.
        return backend.isAccessibilityTrusted(false) ? PermissionStatus::authorized : PermissionStatus::denied;
    case speechRecognition:
        return fromAnswer(backend.speechRecognition());
    // These two have no backend query, so they stay notDetermined, and request() does nothing for
    // them.
    case voiceControl:
    case keyboardShortcut:
        break;
    }
    return PermissionStatus::notDetermined;
}

void PermissionType::request() const {
    PermissionBackend& backend = PermissionBackend::shared();
    switch (m_value) {
    case microphone:
        backend.requestMicrophone([](bool) { backToMainThread(); });
        break;
    case accessibility:
        backend.isAccessibilityTrusted(true);
        break;
    case speechRecognition:
        backend.requestSpeechRecognition([](PermissionBackend::Answer) { backToMainThread(); });
        break;
    case voiceControl:
    case keyboardShortcut:
        break;
    }
}

QString PermissionType::settingsURL() const {
    switch (m_value) {
    case voiceControl:
        return QStringLiteral("x-apple.systempreferences:com.apple.Accessibility-Settings.extension?SpokenContent");
    case keyboardShortcut:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.keyboard");
    case microphone:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    case accessibility:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    case speechRecognition:
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition");
    }
    return {};
}

PermissionManager::PermissionManager(QObject* parent) : QObject(parent) {
    // Fills the table before anyone can read it. onUpdate is not assigned yet, so its first call
    // comes from a later check. During construction this runs the version of this class, even if a
    // subclass overrides it; the timer's calls do reach the override.
    checkAllPermissions();
    // A child timer: it goes with the manager, so a tick never reaches a manager that is gone.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { checkAllPermissions(); });
    m_timer->start(pollInterval);
}

PermissionManager::~PermissionManager() = default;

PermissionManager& PermissionManager::shared() {
    // Lives for the whole process, past the application object.
    static PermissionManager* const instance = new PermissionManager();
    return *instance;
}

void PermissionManager::store(PermissionType type, PermissionStatus status) {
    m_permissionStatus.insert(type, status);
    // Sent for each stored value, changed or not, so one full check emits three times. A listener
    // reached directly by the first signal can still see older values for the other types.
    Q_EMIT permissionStatusChanged();
}

void PermissionManager::checkAllPermissions() {
    for (PermissionType type : PermissionType::allCases)
        store(type, type.currentStatus());
    // Runs after all three states are stored, so the summary comes from one complete pass. It is
    // called on every check, also when nothing changed; two authorized and one denied give false.
    if (onUpdate) {
        bool all = true;
        for (PermissionType type : PermissionType::allCases)
            all =
                all && m_permissionStatus.value(type, PermissionStatus::notDetermined) == PermissionStatus::authorized;
        onUpdate(all);
    }
}

PermissionManager::PermissionStatus PermissionManager::status(PermissionType type) const {
    return m_permissionStatus.value(type, PermissionStatus::notDetermined);
}

void PermissionManager::requestPermission(PermissionType type) {
    // Asks the system instead of the table, which may be out of date. A denied type is sent to its
    // settings page and no request is made; restricted and notDetermined go on to request().
    if (type.currentStatus() == PermissionStatus::denied) {
        SystemSettingsOpener::shared().open(type.settingsURL());
        return;
    }
    type.request();
    // Refreshes this one type after a second without waiting for the next poll, and leaves
    // onUpdate to the next full check. With this as context, the call is dropped if the manager is
    // destroyed first.
    QTimer::singleShot(recheckDelay, this, [this, type] {
        store(type, type.currentStatus());
        Q_EMIT permissionStatusChanged();
    });
}
