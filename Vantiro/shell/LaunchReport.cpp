#include "shell/LaunchReport.h"

#include "common/UserSettings.h"

#include "VTSTT/SpeechEnvironment.h"
#include "VTSTT/SpeechRecognizer.h"

#include "platform/AudioInputControl.h"
#include "platform/Console.h"
#include "platform/SecretStore.h"
#include "linux/PulseAudioInputControl.h"
#include "linux/SecretServiceStore.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QtConcurrent>

#include <QFutureWatcher>

#include <qcoro/qcorosignal.h>

QStringList LaunchReport::missing(const Facts& facts) {
    QStringList lines;
    if (facts.platformName != QLatin1String("xcb"))
        lines << QStringLiteral("no X11 display (platform \"%1\"): global hotkeys, selection capture, paste-back "
                                "and the cursor sparkle are not available")
                     .arg(facts.platformName);
    if (!facts.trayAvailable)
        lines << QStringLiteral("no system tray is running: start Vantiro again to open its window");
    if (!facts.keyringAvailable)
        lines << QStringLiteral("the keyring is not available: API keys can be neither read nor stored");
    else if (!facts.providerKeyStored)
        lines << QStringLiteral("no API key is stored for %1: set one in the keyring (see the README)")
                     .arg(facts.provider);
    if (!facts.microphoneFound)
        lines << QStringLiteral("no microphone was found: voice requests cannot be heard");
    if (!facts.recognizerModelFound)
        lines << QStringLiteral("no speech recognition model is installed for this language (the pocketsphinx-en-us "
                                "package gives English): voice requests cannot be understood");
    return lines;
}

QCoro::Task<QStringList> LaunchReport::run(QString provider, bool trayShown) {
    Facts facts;
    facts.platformName = QGuiApplication::platformName();
    facts.trayAvailable = trayShown && QSystemTrayIcon::isSystemTrayAvailable();
    facts.provider = provider;
    // The sound server's list through pactl, on a worker: asking Qt Multimedia would load its
    // media back end (FFmpeg and the video drivers) into a process that may never record.
    QFutureWatcher<bool> microphone;
    microphone.setFuture(QtConcurrent::run([] {
        PulseAudioInputControl control;
        return hasInputDevice(control);
    }));
    facts.recognizerModelFound = SpeechRecognizer::configForLocale(QLocale::system()).has_value();
    const std::optional<QString> account = UserSettings::apiKeyAccount(provider);
    // A store of its own on a worker: the process store is the main thread's. A keyring that does
    // not answer within the limit counts as unavailable, so the report is never held up by it.
    QFutureWatcher<std::pair<bool, bool>> watcher;
    watcher.setFuture(QtConcurrent::run([account] {
        SecretServiceStore store;
        std::pair<bool, bool> result{store.isAvailable(), false};
        if (result.first && account) {
            const SecretStore::Lookup lookup = store.load(QStringLiteral("kva.fsbjvxl.zdadasx"), *account);
            result.second = lookup.status == SecretStore::success && lookup.data && !lookup.data->isEmpty();
        }
        return result;
    }));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QFutureWatcher<std::pair<bool, bool>>::finished, SecretStore::backgroundReadLimit);
    const std::pair<bool, bool> keyring = watcher.isFinished() ? watcher.result() : std::pair<bool, bool>{false, false};
    // pactl gives up within its own limit.
    if (!microphone.isFinished())
        co_await qCoro(&microphone, &QFutureWatcher<bool>::finished);
    facts.microphoneFound = microphone.result();
    facts.keyringAvailable = keyring.first;
    facts.providerKeyStored = keyring.second;
    const QStringList lines = missing(facts);
    if (!lines.isEmpty()) {
        Console::line(QStringLiteral("⚠️ Vantiro is running without:"));
        for (const QString& line : lines)
            Console::line(QStringLiteral("   - ") + line);
    }
    co_return lines;
}
