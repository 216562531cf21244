#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>

class QAudioSink;

// Decoded sound: signed 16-bit samples, channels interleaved.
struct PcmAudio {
    int sampleRate = 0;
    int channels = 1;
    QByteArray samples;

    qint64 frameCount() const;
    std::chrono::milliseconds duration() const;
};

// Plays a short sound once, to its end, on the default output and returns at once: its stream is
// let go only when the sound server has played all of it. Overlapping sounds sound together.
// False when no sound server takes it.
bool playWhole(const PcmAudio& audio);

// Plays one block of decoded sound on the default output device. Only a sound that runs to its
// end (or a device that fails on the way) signals `finished`; `stop()` ends it silently, so a
// caller can tell its own stop from the end of the sound.
class PcmPlayer final : public QObject {
    Q_OBJECT
public:
    explicit PcmPlayer(PcmAudio audio, QObject* parent = nullptr);
    ~PcmPlayer() override;

    // False when the sound is empty or no output device takes it.
    bool start();
    void stop();
    bool isActive() const { return m_active; }
    // How long the whole sound lasts.
    std::chrono::milliseconds duration() const { return m_audio.duration(); }
    void setVolume(double volume) { m_volume = volume; }

Q_SIGNALS:
    void finished(bool successfully);

private:
    void onStateChanged();

    PcmAudio m_audio;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
    double m_volume = 1.0;
    bool m_active = false;
};
