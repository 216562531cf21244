#include "VTSTT/SpeechEnvironment.h"

#include "VTSTT/HardwareDetector.h"
#include "VTSTT/SpeechRecognizer.h"
#include "VTSTT/WhisperModelDownload.h"

#include "platform/HttpClient.h"

#include "linux/PulseAudioSources.h"
#include "platform/AudioInputControl.h"
#include "platform/Workers.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include <qcoro/qcorotimer.h>

namespace {

QString problemsOf(WhisperModelFiles files, QList<WhisperFilePin> pins) {
    for (const QString& name : files.names()) {
        const auto pin = std::find_if(pins.begin(), pins.end(), [&](const auto& p) { return p.name == name; });
        if (pin == pins.end())
            return QStringLiteral("no size and SHA-256 are known for %1, so it cannot be checked").arg(name);
        if (QString problem = whisperFileProblem(files.folder + QLatin1Char('/') + name, *pin); !problem.isEmpty())
            return problem;
    }
    return {};
}

// The model folder as the user left it, or filled by the download; each file is checked against
// its pinned size and SHA-256 either way. VANTIRO_WHISPER_MODEL_URL names another source of the
// same files; VANTIRO_WHISPER_DOWNLOAD=0 turns the download off.
QCoro::Task<void> prepareStandardModel(WhisperConfiguration configuration, SpeechEnvironment::ProgressReport progress) {
    WhisperModelFiles files;
    files.folder = configuration.folder.isEmpty() ? whisperModelFolder(configuration.model) : configuration.folder;
    files.model = configuration.model;
    const QList<WhisperFilePin> pins = whisperFilePins(files.model);
    const bool allowed =
        configuration.download && qEnvironmentVariable("VANTIRO_WHISPER_DOWNLOAD") != QLatin1String("0");
    if (!allowed) {
        for (const QString& name : files.names())
            if (!QFileInfo::exists(files.folder + QLatin1Char('/') + name))
                throw WhisperModelError(QStringLiteral("%1 is not in %2 and the model download is turned off")
                                            .arg(name, files.folder)
                                            .toStdString());
        auto checking = QtConcurrent::run(workers(), problemsOf, files, pins);
        const QString problem = co_await checking;
        if (!problem.isEmpty())
            throw WhisperModelError(
                QStringLiteral("%1, and the model download is turned off").arg(problem).toStdString());
        co_return;
    }
    const QString source = qEnvironmentVariable("VANTIRO_WHISPER_MODEL_URL");
    WhisperModelDownload download(HttpClient::shared(), files,
                                  source.isEmpty() ? defaultWhisperModelUrl() : QUrl(source), pins,
                                  std::move(progress));
    auto running = download.run();
    co_await running;
}

} // namespace

bool hasInputDevice(AudioInputControl& control) {
    // The size first, as the device API asks: it reads the list afresh.
    quint32 listBytes = 0;
    QList<AudioDeviceID> devices;
    if (control.deviceListSize(listBytes) != AudioInputControl::noErr || listBytes == 0 ||
        control.deviceList(devices) != AudioInputControl::noErr)
        return false;
    for (const AudioDeviceID device : devices) {
        quint32 streams = 0;
        if (control.inputStreamsSize(device, streams) == AudioInputControl::noErr && streams > 0)
            return true;
    }
    return false;
}

std::shared_ptr<SpeechEnvironment> SpeechEnvironment::standard(const QLocale& locale) {
    auto environment = std::make_shared<SpeechEnvironment>();
    environment->locale = locale;
    environment->speechAuthorized = [locale] { return SpeechRecognizer::configForLocale(locale).has_value(); };
    // Asked afresh each time: a microphone just removed is gone from the answer. Qt Multimedia is
    // not asked, which would load its media back end into a program that may never record.
    environment->microphoneAuthorized = [] {
        try {
            return PulseAudioSources::state().hasInput();
        } catch (const PulseAudioError&) {
            return false;
        }
    };
    environment->makeAudioInput = [] { return std::make_unique<PulseAudioInput>(); };
    environment->makeRecognizer = [locale] { return SpeechRecognizer::forLocale(locale); };
    environment->makeTranscriber = createBuiltInTranscriber;
    environment->prepareWhisperModel = prepareStandardModel;
    environment->deferWhisperUntilFirstUse = true;
    environment->hardwareDetector = &HardwareDetector::shared();
    environment->sleep = [](std::chrono::milliseconds duration) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(duration);
    };
    return environment;
}
