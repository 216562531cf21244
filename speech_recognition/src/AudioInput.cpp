#include "VTSTT/AudioInput.h"

#include "VTSTT/Resampler.h"

#include "linux/PulseAudioSources.h"

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>
#include <QtEndian>

#include <qcoro/qcorofuture.h>

#include <cstring>
#include <mutex>
#include <optional>

QCoro::Task<void> AudioInput::startInBackground() {
    start();
    co_return;
}

AudioInputBase::~AudioInputBase() = default;

void AudioInputBase::configure(int inputRate, int channels) {
    m_channels = channels;
    m_resampler.reset();
    if (inputRate != sampleRate)
        m_resampler = std::make_unique<Resampler>(inputRate, sampleRate);
}

void AudioInputBase::deliver(const float* interleaved, qsizetype frames) {
    if (frames <= 0)
        return;
    const float* mono = interleaved;
    std::vector<float> mixed;
    if (m_channels > 1) {
        mixed.resize(static_cast<std::size_t>(frames));
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < m_channels; ++c)
                sum += interleaved[f * m_channels + c];
            mixed[static_cast<std::size_t>(f)] = sum / static_cast<float>(m_channels);
        }
        mono = mixed.data();
    }
    if (!m_resampler) {
        emitSamples(mono, frames);
        return;
    }
    m_scratch.clear();
    m_resampler->process(mono, static_cast<long>(frames), m_scratch);
    emitSamples(m_scratch.data(), static_cast<qsizetype>(m_scratch.size()));
}

void AudioInputBase::finish() {
    if (!m_resampler)
        return;
    m_scratch.clear();
    m_resampler->flush(m_scratch);
    m_resampler.reset();
    emitSamples(m_scratch.data(), static_cast<qsizetype>(m_scratch.size()));
}

void AudioInputBase::emitSamples(const float* samples, qsizetype count) {
    if (count > 0 && m_tap)
        m_tap(samples, count);
}

// --- PulseAudioInput

struct PulseAudioInput::Stream {
    // Filled on the sound server's thread, taken on this input's.
    struct Captured {
        std::mutex mutex;
        std::vector<float> samples; // interleaved
        bool takeQueued = false;
        // Told of new samples; none until the input has taken the stream (an open on a worker).
        PulseAudioInput* receiver = nullptr;
    };
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    std::unique_ptr<PulseAudioSources::Capture> capture;
    int channels = 1;
    QString sourceName;

    std::vector<float> take() {
        std::lock_guard lock(captured->mutex);
        captured->takeQueued = false;
        return std::exchange(captured->samples, {});
    }
};

PulseAudioInput::PulseAudioInput() = default;

PulseAudioInput::~PulseAudioInput() {
    if (m_stream)
        m_stream->capture.reset(); // no capture callback runs after this
}

std::unique_ptr<PulseAudioInput::Stream> PulseAudioInput::openStream() {
    std::optional<PulseAudioSources::Source> source;
    try {
        source = PulseAudioSources::state().defaultInput();
    } catch (const PulseAudioError&) {
        // no sound server: no microphone either
    }
    if (!source)
        throw AudioInputError("No audio input device is available");
    auto stream = std::make_unique<Stream>();
    const auto onData = [captured = stream->captured](const float* samples, qsizetype count) {
        std::lock_guard lock(captured->mutex);
        captured->samples.insert(captured->samples.end(), samples, samples + count);
        // The receiver ends the capture before it goes.
        if (captured->receiver && !std::exchange(captured->takeQueued, true))
            QMetaObject::invokeMethod(captured->receiver, &PulseAudioInput::takeCaptured, Qt::QueuedConnection);
    };
    try {
        stream->capture = std::make_unique<PulseAudioSources::Capture>(*source, onData);
    } catch (const PulseAudioError&) {
        throw AudioInputError(
            QStringLiteral("The audio input \"%1\" could not be opened").arg(source->description).toStdString());
    }
    stream->channels = stream->capture->channels();
    stream->sourceName = source->name;
    return stream;
}

void PulseAudioInput::adopt(std::unique_ptr<Stream> stream) {
    configure(stream->capture->rate(), stream->channels);
    m_sourceName = stream->sourceName;
    {
        std::lock_guard lock(stream->captured->mutex);
        stream->captured->receiver = this;
        // What came while the stream was opened elsewhere.
        if (!stream->captured->samples.empty() && !std::exchange(stream->captured->takeQueued, true))
            QMetaObject::invokeMethod(this, &PulseAudioInput::takeCaptured, Qt::QueuedConnection);
    }
    m_stream = std::move(stream);
}

void PulseAudioInput::start() {
    if (m_stream)
        return;
    ++m_opening; // a background open under way is superseded
    adopt(openStream());
}

QCoro::Task<void> PulseAudioInput::startInBackground() {
    if (m_stream)
        co_return;
    const quint64 opening = ++m_opening;
    QPointer<PulseAudioInput> self(this);
    struct Opened {
        std::unique_ptr<Stream> stream;
        std::string error;
    };
    // The sound server may take up to its limit to answer: that wait is the worker's.
    auto worker = QtConcurrent::run([] {
        auto opened = std::make_shared<Opened>();
        try {
            opened->stream = openStream();
        } catch (const AudioInputError& e) {
            opened->error = e.what();
        }
        return opened;
    });
    const std::shared_ptr<Opened> opened = co_await worker;
    // Gone, stopped or started otherwise meanwhile: the stream opened here closes with `opened`.
    if (!self || opening != m_opening || m_stream)
        co_return;
    if (!opened->stream)
        throw AudioInputError(opened->error);
    adopt(std::move(opened->stream));
}

void PulseAudioInput::takeCaptured() {
    if (!m_stream)
        return;
    const std::vector<float> samples = m_stream->take();
    deliver(samples.data(), qsizetype(samples.size()) / m_stream->channels);
}

void PulseAudioInput::stop() {
    ++m_opening; // a background open under way ends closed
    if (!m_stream)
        return;
    m_stream->capture.reset();
    const std::vector<float> samples = m_stream->take();
    deliver(samples.data(), qsizetype(samples.size()) / m_stream->channels);
    finish();
    m_stream.reset();
    m_sourceName.clear();
}

// --- WavFileInput

WavFileInput::WavFileInput(QString path, int chunkFrames, int intervalMs)
    : m_path(std::move(path)), m_chunkFrames(chunkFrames > 0 ? chunkFrames : 2048), m_intervalMs(intervalMs) {}

WavFileInput::~WavFileInput() = default;

WavFileInput::Contents WavFileInput::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AudioInputError(QStringLiteral("Cannot open %1").arg(path).toStdString());
    const QByteArray data = file.readAll();
    auto fail = [&path](const char* why) {
        return AudioInputError(
            QStringLiteral("%1 is not a readable WAV file: %2").arg(path, QLatin1String(why)).toStdString());
    };
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        throw fail("no RIFF/WAVE header");
    int format = 0, channels = 0, rate = 0, bits = 0;
    qsizetype offset = 12;
    while (offset + 8 <= data.size()) {
        const QByteArray id = data.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (size > static_cast<quint64>(data.size() - body))
            throw fail("truncated chunk");
        if (id == "fmt ") {
            if (size < 16)
                throw fail("short format chunk");
            format = qFromLittleEndian<quint16>(data.constData() + body);
            channels = qFromLittleEndian<quint16>(data.constData() + body + 2);
            rate = static_cast<int>(qFromLittleEndian<quint32>(data.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(data.constData() + body + 14);
            if (format == 0xFFFE && size >= 26) // extensible: the sub-format's first two bytes
                format = qFromLittleEndian<quint16>(data.constData() + body + 24);
        } else if (id == "data") {
            if (channels <= 0 || rate <= 0)
                throw fail("data before format");
            Contents contents;
            contents.rate = rate;
            contents.channels = channels;
            const char* p = data.constData() + body;
            if (format == 1 && bits == 16) {
                contents.samples.resize(size / 2);
                for (std::size_t i = 0; i < contents.samples.size(); ++i)
                    contents.samples[i] = qFromLittleEndian<qint16>(p + i * 2) / 32768.0f;
            } else if (format == 3 && bits == 32) {
                contents.samples.resize(size / 4);
                std::memcpy(contents.samples.data(), p, contents.samples.size() * 4);
            } else {
                throw fail("only 16-bit PCM and 32-bit float are read");
            }
            contents.samples.resize(contents.samples.size() -
                                    contents.samples.size() % static_cast<std::size_t>(channels));
            return contents;
        }
        offset = body + size + (size & 1);
    }
    throw fail("no data chunk");
}

void WavFileInput::start() {
    if (m_running)
        return;
    m_contents = read(m_path);
    m_position = 0;
    configure(m_contents.rate, m_contents.channels);
    m_running = true;
    if (m_intervalMs >= 0) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(m_intervalMs);
        connect(m_timer.get(), &QTimer::timeout, this, &WavFileInput::deliverChunk);
        m_timer->start();
    }
}

void WavFileInput::deliverChunk() {
    const qsizetype total = static_cast<qsizetype>(m_contents.samples.size()) / m_contents.channels;
    if (m_position >= total) {
        if (m_timer)
            m_timer->stop();
        return;
    }
    const qsizetype frames = std::min<qsizetype>(m_chunkFrames, total - m_position);
    deliver(m_contents.samples.data() + m_position * m_contents.channels, frames);
    m_position += frames;
}

void WavFileInput::stop() {
    if (!m_running)
        return;
    m_timer.reset();
    const qsizetype total = static_cast<qsizetype>(m_contents.samples.size()) / m_contents.channels;
    while (m_position < total)
        deliverChunk();
    finish();
    m_running = false;
}
