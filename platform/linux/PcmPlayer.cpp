#include "platform/PcmPlayer.h"

#include "linux/PulseAudioSources.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace {
constexpr std::chrono::microseconds kBufferDuration{100'000};
}

qint64 PcmAudio::frameCount() const {
    if (channels <= 0)
        return 0;
    return samples.size() / qint64(sizeof(qint16) * channels);
}

std::chrono::milliseconds PcmAudio::duration() const {
    if (sampleRate <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(frameCount() * 1000 / sampleRate);
}

bool playWhole(const PcmAudio& audio) {
    return audio.frameCount() > 0 && playWholeThroughPulseAudio(audio.sampleRate, audio.channels, audio.samples);
}

PcmPlayer::PcmPlayer(PcmAudio audio, QObject* parent) : QObject(parent), m_audio(std::move(audio)) {
    m_buffer.setData(m_audio.samples);
}

PcmPlayer::~PcmPlayer() {
    stop();
}

bool PcmPlayer::start() {
    stop();
    if (m_audio.frameCount() == 0 || m_audio.sampleRate <= 0)
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(m_audio.sampleRate);
    format.setChannelCount(m_audio.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->setVolume(m_volume);
    // A short buffer: the sound starts at once, and a stop silences it at once.
    m_sink->setBufferSize(format.bytesForDuration(kBufferDuration.count()));
    connect(m_sink.get(), &QAudioSink::stateChanged, this, &PcmPlayer::onStateChanged);
    m_buffer.close();
    m_buffer.open(QIODevice::ReadOnly);
    m_active = true;
    m_sink->start(&m_buffer);
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        m_active = false;
        m_sink.reset();
        return false;
    }
    return true;
}

void PcmPlayer::stop() {
    if (!m_sink)
        return;
    m_active = false;
    m_sink->disconnect(this);
    m_sink->stop();
    m_sink.reset();
}

void PcmPlayer::onStateChanged() {
    if (!m_active || !m_sink)
        return;
    const QAudio::State state = m_sink->state();
    // Idle with every byte handed over is the natural end; a stop we did not ask for is a failure.
    if (state == QAudio::IdleState && m_buffer.atEnd()) {
        m_active = false;
        Q_EMIT finished(true);
    } else if (state == QAudio::StoppedState) {
        m_active = false;
        Q_EMIT finished(false);
    }
}
