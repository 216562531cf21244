#include "linux/PulseAudioInputControl.h"
#include "platform/AudioInputControl.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>

namespace {
// One limit for each operation, however many pactl runs it takes.
constexpr int kOperationTimeoutMs = 5000;

int runPactl(const QStringList& arguments, QByteArray* output, const QDeadlineTimer& deadline) {
    if (deadline.hasExpired())
        return PulseAudioInputControl::notRunnable;
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForStarted(int(std::max<qint64>(1, deadline.remainingTime()))))
        return PulseAudioInputControl::notRunnable;
    if (!process.waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())))) {
        process.kill();
        process.waitForFinished(1000);
        return PulseAudioInputControl::notRunnable;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return PulseAudioInputControl::notRunnable;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

} // namespace

int PulseAudioInputControl::refresh(const QDeadlineTimer& deadline) {
    QByteArray output;
    if (int status =
            runPactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QStringLiteral("sources")},
                     &output, deadline);
        status != noErr)
        return status;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !json.isArray())
        return badOutput;
    QList<Source> sources;
    for (const QJsonValue& value : json.array()) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(QLatin1String("index")).isDouble())
            continue;
        Source source;
        source.id = static_cast<AudioDeviceID>(entry.value(QLatin1String("index")).toInteger()) + 1;
        source.name = entry.value(QLatin1String("name")).toString();
        source.description = entry.value(QLatin1String("description")).toString();
        // pactl calls the sink a monitor belongs to "monitor_source"; the class says it too.
        const QString deviceClass =
            entry.value(QLatin1String("properties")).toObject().value(QLatin1String("device.class")).toString();
        source.isMonitor = !entry.value(QLatin1String("monitor_source")).toString().isEmpty() ||
                           deviceClass == QLatin1String("monitor");
        sources.append(source);
    }
    m_sources = sources;
    m_loaded = true;
    return noErr;
}

const PulseAudioInputControl::Source* PulseAudioInputControl::find(AudioDeviceID device,
                                                                   const QDeadlineTimer& deadline) {
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 || !m_loaded)
            if (refresh(deadline) != noErr)
                return nullptr;
        for (const Source& source : m_sources)
            if (source.id == device)
                return &source;
    }
    return nullptr;
}

int PulseAudioInputControl::defaultInputDevice(AudioDeviceID& device) {
    std::lock_guard lock(m_mutex);
    const QDeadlineTimer deadline(kOperationTimeoutMs);
    device = 0;
    QByteArray output;
    if (int status = runPactl({QStringLiteral("get-default-source")}, &output, deadline); status != noErr)
        return status;
    const QString name = QString::fromUtf8(output).trimmed();
    if (int status = refresh(deadline); status != noErr)
        return status;
    for (const Source& source : m_sources)
        if (source.name == name && !source.isMonitor)
            device = source.id;
    return noErr;
}

int PulseAudioInputControl::deviceListSize(quint32& byteCount) {
    std::lock_guard lock(m_mutex);
    byteCount = 0;
    if (int status = refresh(QDeadlineTimer(kOperationTimeoutMs)); status != noErr)
        return status;
    byteCount = static_cast<quint32>(m_sources.size() * sizeof(AudioDeviceID));
    return noErr;
}

int PulseAudioInputControl::deviceList(QList<AudioDeviceID>& devices) {
    std::lock_guard lock(m_mutex);
    devices.clear();
    if (!m_loaded)
        if (int status = refresh(QDeadlineTimer(kOperationTimeoutMs)); status != noErr)
            return status;
    for (const Source& source : m_sources)
        devices.append(source.id);
    return noErr;
}

int PulseAudioInputControl::inputStreamsSize(AudioDeviceID device, quint32& byteCount) {
    std::lock_guard lock(m_mutex);
    byteCount = 0;
    const Source* source = find(device, QDeadlineTimer(kOperationTimeoutMs));
    if (!source)
        return noSuchDevice;
    // A monitor carries no input of its own: no input streams.
    byteCount = source->isMonitor ? 0 : sizeof(AudioDeviceID);
    return noErr;
}

int PulseAudioInputControl::deviceName(AudioDeviceID device, QString& name) {
    std::lock_guard lock(m_mutex);
    name.clear();
    const Source* source = find(device, QDeadlineTimer(kOperationTimeoutMs));
    if (!source)
        return noSuchDevice;
    name = source->description;
    return noErr;
}

int PulseAudioInputControl::setDefaultInputDevice(AudioDeviceID device) {
    std::lock_guard lock(m_mutex);
    const QDeadlineTimer deadline(kOperationTimeoutMs);
    const Source* source = find(device, deadline);
    if (!source)
        return noSuchDevice;
    return runPactl({QStringLiteral("set-default-source"), source->name}, nullptr, deadline);
}

namespace {
AudioInputControl*& installedControl() {
    static AudioInputControl* control = nullptr;
    return control;
}
} // namespace

AudioInputControl& AudioInputControl::shared() {
    static PulseAudioInputControl pulse;
    if (AudioInputControl* control = installedControl())
        return *control;
    return pulse;
}

void AudioInputControl::setShared(AudioInputControl* control) {
    installedControl() = control;
}
