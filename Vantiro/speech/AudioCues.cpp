#include "speech/AudioCues.h"

#include "platform/Console.h"
#include "platform/PcmPlayer.h"

#include <QFile>
#include <QThreadPool>
#include <QtEndian>

#include <optional>

namespace {
QString cuePath(const QString& name) {
    return QStringLiteral(":/resources/sounds/") + name + QStringLiteral(".wav");
}

// The shipped cues are 16-bit PCM WAV files.
std::optional<PcmAudio> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    PcmAudio audio;
    int format = 0, bits = 0;
    qsizetype offset = 12;
    while (offset + 8 <= data.size()) {
        const QByteArray id = data.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (size > quint64(data.size() - body))
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            format = qFromLittleEndian<quint16>(data.constData() + body);
            audio.channels = qFromLittleEndian<quint16>(data.constData() + body + 2);
            audio.sampleRate = int(qFromLittleEndian<quint32>(data.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(data.constData() + body + 14);
        } else if (id == "data") {
            if (format != 1 || bits != 16 || audio.channels <= 0 || audio.sampleRate <= 0)
                return std::nullopt;
            audio.samples = data.mid(body, qsizetype(size) / (2 * audio.channels) * (2 * audio.channels));
            return audio;
        }
        offset = body + size + (size & 1);
    }
    return std::nullopt;
}

// One thread of their own plays the cues, in the order they were asked for: the sound server's
// lock and its answers (up to its whole time limit for a server that does not answer) are never
// the main thread's to wait for.
QThreadPool& cueThread() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}
} // namespace

void AudioCues::play(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(cuePath(name))) {
        Console::line(QStringLiteral("System sound not found: ") + name);
        return;
    }
    // A stream of its own per cue, let go only once the sound server has played it all: cues
    // overlap instead of cutting each other off, and none loses its end.
    cueThread().start([path = cuePath(name)] {
        if (const std::optional<PcmAudio> audio = readWav(path))
            playWhole(*audio);
    });
}
