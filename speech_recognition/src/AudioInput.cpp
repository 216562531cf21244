#include "VTSTT/AudioInput.h"

#include "VTSTT/Resampler.h"

#include "linux/PulseAudioSources.h"
#include "platform/Workers.h"

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>
#include <QtEndian>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

QCoro::Task<void> AudioInput::startInBackground() {
    start();
    co_return;
}

// Interleaved frames at the source's rate and channel count become mono at `AudioInput::sampleRate`,
// the resampler's state kept from one buffer to the next.
class SampleConverter {
public:
    SampleConverter(int inputRate, int channels)
        : m_channels(std::max(channels, 1)),
          m_resampler(inputRate != AudioInput::sampleRate
                          ? std::make_unique<Resampler>(inputRate, AudioInput::sampleRate)
                          : nullptr) {}
    // Nothing to do: mono at the inputs' rate.
    bool passesThrough() const { return m_channels == 1 && !m_resampler; }
    int channels() const { return m_channels; }
    // Appends the converted frames to `out`.
    void convert(const float* interleaved, qsizetype frames, std::vector<float>& out) {
        if (frames <= 0)
            return;
        const float* mono = interleaved;
        if (m_channels > 1) {
            m_mixed.resize(static_cast<std::size_t>(frames));
            for (qsizetype f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < m_channels; ++c)
                    sum += interleaved[f * m_channels + c];
                m_mixed[static_cast<std::size_t>(f)] = sum / static_cast<float>(m_channels);
            }
            mono = m_mixed.data();
        }
        if (m_resampler)
            m_resampler->process(mono, static_cast<long>(frames), out);
        else
            out.insert(out.end(), mono, mono + frames);
    }
    // Appends the resampler's tail; the resampler is then spent.
    void finish(std::vector<float>& out) {
        if (!m_resampler)
            return;
        m_resampler->flush(out);
        m_resampler.reset();
    }

private:
    int m_channels;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_mixed;
};

AudioInputBase::AudioInputBase() = default;
AudioInputBase::~AudioInputBase() = default;

void AudioInputBase::configure(int inputRate, int channels) {
    m_converter = std::make_unique<SampleConverter>(inputRate, channels);
}

void AudioInputBase::deliver(const float* interleaved, qsizetype frames) {
    if (frames <= 0)
        return;
    if (!m_converter || m_converter->passesThrough()) {
        emitSamples(interleaved, frames);
        return;
    }
    m_scratch.clear();
    m_converter->convert(interleaved, frames, m_scratch);
    emitSamples(m_scratch.data(), static_cast<qsizetype>(m_scratch.size()));
}

void AudioInputBase::finish() {
    if (!m_converter)
        return;
    m_scratch.clear();
    m_converter->finish(m_scratch);
    emitSamples(m_scratch.data(), static_cast<qsizetype>(m_scratch.size()));
}

void AudioInputBase::emitSamples(const float* samples, qsizetype count) {
    if (count > 0 && m_tap)
        m_tap(samples, count);
}

// --- PulseAudioInput

struct PulseAudioInput::Stream {
    // Filled and converted on the sound server's thread, taken on this input's.
    struct Captured {
        std::mutex mutex;
        std::vector<float> samples; // mono at `sampleRate`
        // Until the stream's format is known: what came, as it came.
        std::vector<float> raw;
        std::unique_ptr<SampleConverter> converter;
        bool takeQueued = false;
        // Told of new samples; none until the input has taken the stream (an open on a worker).
        PulseAudioInput* receiver = nullptr;

        // Under the mutex.
        void add(const float* interleaved, qsizetype count) {
            if (converter)
                converter->convert(interleaved, count / converter->channels(), samples);
            else
                raw.insert(raw.end(), interleaved, interleaved + count);
        }
    };
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    std::unique_ptr<PulseAudioSources::Capture> capture;
    QString sourceName;

    // Once the capture has ended: all of it, the resampler's tail included.
    std::vector<float> takeRest() {
        std::lock_guard lock(captured->mutex);
        captured->takeQueued = false;
        if (captured->converter)
            captured->converter->finish(captured->samples);
        return std::exchange(captured->samples, {});
    }
    // Nothing while the server's thread holds the samples: it may hold them again and again as a
    // burst comes in, or lose its processor on a busy machine, and this thread does not wait on it.
    std::optional<std::vector<float>> tryTake() {
        std::unique_lock lock(captured->mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return std::nullopt;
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
    // Converted here, on the server's thread: the resampler's work never holds up the receiver's.
    const auto onData = [captured = stream->captured](const float* samples, qsizetype count) {
        PulseAudioInput* tell = nullptr;
        {
            std::lock_guard lock(captured->mutex);
            captured->add(samples, count);
            if (captured->receiver && !std::exchange(captured->takeQueued, true))
                tell = captured->receiver;
        }
        // The receiver ends the capture, which waits for this callback, before it goes.
        if (tell)
            QMetaObject::invokeMethod(tell, &PulseAudioInput::takeCaptured, Qt::QueuedConnection);
    };
    try {
        stream->capture = std::make_unique<PulseAudioSources::Capture>(*source, onData);
    } catch (const PulseAudioError&) {
        throw AudioInputError(
            QStringLiteral("The audio input \"%1\" could not be opened").arg(source->description).toStdString());
    }
    {
        Stream::Captured& captured = *stream->captured;
        std::lock_guard lock(captured.mutex);
        captured.converter = std::make_unique<SampleConverter>(stream->capture->rate(), stream->capture->channels());
        const std::vector<float> early = std::exchange(captured.raw, {});
        captured.add(early.data(), qsizetype(early.size()));
    }
    stream->sourceName = source->name;
    return stream;
}

void PulseAudioInput::adopt(std::unique_ptr<Stream> stream) {
    configure(sampleRate, 1); // the stream converts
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
    auto worker = QtConcurrent::run(workers(), [] {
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
    const std::optional<std::vector<float>> samples = m_stream->tryTake();
    if (!samples) {
        // Still queued (the server's thread posts no other call): tried again in a moment.
        QTimer::singleShot(retakeDelay, this, &PulseAudioInput::takeCaptured);
        return;
    }
    deliver(samples->data(), qsizetype(samples->size()));
}

void PulseAudioInput::stop() {
    ++m_opening; // a background open under way ends closed
    if (!m_stream)
        return;
    m_stream->capture.reset();
    const std::vector<float> samples = m_stream->takeRest();
    deliver(samples.data(), qsizetype(samples.size()));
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
