#include "VTSTT/SpeechEnvironment.h"

#include "VTSTT/HardwareDetector.h"
#include "VTSTT/SpeechRecognizer.h"
#include "VTSTT/WhisperModelDownload.h"

#include "platform/HttpClient.h"

#include "platform/AudioInputControl.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>

#include <qcoro/qcorotimer.h>

namespace {

// The model folder as the user left it, or filled by the download. VANTIRO_WHISPER_MODEL_URL
// names another source of the same files; VANTIRO_WHISPER_DOWNLOAD=0 turns the download off.
QCoro::Task<void> prepareStandardModel(WhisperConfiguration configuration, SpeechEnvironment::ProgressReport progress) {
    WhisperModelFiles files;
    files.folder = configuration.folder.isEmpty() ? whisperModelFolder(configuration.model) : configuration.folder;
    files.model = configuration.model;
    const bool allowed =
        configuration.download && qEnvironmentVariable("VANTIRO_WHISPER_DOWNLOAD") != QLatin1String("0");
    if (!allowed) {
        for (const QString& name : files.names())
            if (!QFileInfo::exists(files.folder + QLatin1Char('/') + name))
                throw WhisperModelError(QStringLiteral("%1 is not in %2 and the model download is turned off")
                                            .arg(name, files.folder)
                                            .toStdString());
        co_return;
    }
    const QString source = qEnvironmentVariable("VANTIRO_WHISPER_MODEL_URL");
    WhisperModelDownload download(HttpClient::shared(), files,
                                  source.isEmpty() ? defaultWhisperModelUrl() : QUrl(source), std::move(progress));
    co_await download.run();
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
    // Qt's list follows the sound server as devices come and go; an answer from a probe started
    // earlier could be stale.
    environment->microphoneAuthorized = [] { return !QMediaDevices::audioInputs().isEmpty(); };
    environment->makeAudioInput = [] { return std::make_unique<QtAudioInput>(); };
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
