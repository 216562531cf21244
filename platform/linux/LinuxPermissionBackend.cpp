#include "linux/LinuxPermissionBackend.h"
#include "linux/PulseAudioSources.h"
#include "platform/PermissionBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

#include <atomic>

// Xlib's macros last: they clash with Qt's headers.
#include "linux/X11Connection.h"

namespace {
std::atomic<PermissionBackend*> installed{nullptr};
} // namespace

PermissionBackend& PermissionBackend::shared() {
    if (PermissionBackend* backend = installed.load())
        return *backend;
    static LinuxPermissionBackend linuxBackend;
    return linuxBackend;
}

void PermissionBackend::setShared(PermissionBackend* backend) {
    installed.store(backend);
}

LinuxPermissionBackend::LinuxPermissionBackend(QString modelDirectory, QString localeName)
    : m_modelDirectory(modelDirectory.isEmpty() ? defaultModelDirectory() : std::move(modelDirectory)),
      m_localeName(std::move(localeName)) {}

QString LinuxPermissionBackend::defaultModelDirectory() {
    return QStringLiteral(VANTIRO_POCKETSPHINX_MODELDIR);
}

PermissionBackend::Answer LinuxPermissionBackend::microphone() {
    // The sound server itself, not Qt Multimedia: its list follows a removed microphone at once.
    try {
        return PulseAudioSources::state().hasInput() ? Answer::authorized : Answer::denied;
    } catch (const PulseAudioError&) {
        return Answer::denied;
    }
}

PermissionBackend::Answer LinuxPermissionBackend::speechRecognition() {
    const QLocale locale = m_localeName.isEmpty() ? QLocale::system() : QLocale(m_localeName);
    // The "C" locale of a bare session speaks English.
    const QString language = locale.language() == QLocale::C
                                 ? QStringLiteral("en")
                                 : QLocale::languageToCode(locale.language(), QLocale::ISO639Part1).toLower();
    // Models are folders such as "en-us", each holding the acoustic model in a folder of the same name.
    const QDir models(m_modelDirectory);
    for (const QString& name : models.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString lower = name.toLower();
        if ((lower == language || lower.startsWith(language + QLatin1Char('-'))) &&
            QFileInfo(models.filePath(name + QLatin1Char('/') + name)).isDir())
            return Answer::authorized;
    }
    return Answer::denied;
}

bool LinuxPermissionBackend::isAccessibilityTrusted(bool) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    Display* display = x11::sharedDisplay();
    if (!display)
        return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, "XTEST", &opcode, &event, &error);
}

void LinuxPermissionBackend::requestMicrophone(std::function<void(bool granted)> completion) {
    if (completion)
        completion(microphone() == Answer::authorized);
}

void LinuxPermissionBackend::requestSpeechRecognition(std::function<void(Answer)> completion) {
    if (completion)
        completion(speechRecognition());
}
