#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QTimer;

class SampleConverter;

// A start that fails (no device, unreadable file); what() is the description.
class AudioInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One microphone capture, feeding 16 kHz mono samples (floats in [-1, 1]) to a tap. Both speech
// engines record through it; input at another rate or channel count is resampled on the way, with
// the resampler's state kept across buffers, so every sample is converted exactly once.
class AudioInput {
public:
    static constexpr int sampleRate = 16000;
    using Tap = std::function<void(const float* samples, qsizetype count)>;

    virtual ~AudioInput() = default;
    virtual void installTap(Tap tap) = 0;
    virtual void removeTap() = 0;
    // Throws AudioInputError.
    virtual void start() = 0;
    // As start(), but what waits on the sound server waits on a worker, not on the calling thread
    // (the main thread answers the desktop meanwhile). A stop() before it ends leaves it closed.
    virtual QCoro::Task<void> startInBackground();
    // Hands what was captured so far (the resampler's tail included) to the tap, then closes.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

using AudioInputFactory = std::function<std::unique_ptr<AudioInput>()>;

// Shared by the inputs below: downmix, resample, hand to the tap.
class AudioInputBase : public QObject, public AudioInput {
    Q_OBJECT
public:
    AudioInputBase();
    ~AudioInputBase() override;
    void installTap(Tap tap) override { m_tap = std::move(tap); }
    void removeTap() override { m_tap = nullptr; }

protected:
    // Sets the format of what deliver() receives (interleaved floats).
    void configure(int inputRate, int channels);
    void deliver(const float* interleaved, qsizetype frames);
    void finish(); // the resampler's tail

private:
    void emitSamples(const float* samples, qsizetype count);
    Tap m_tap;
    std::unique_ptr<SampleConverter> m_converter; // none: mono at `sampleRate`
    std::vector<float> m_scratch;
};

// The sound server's default microphone (the first one when the default is a sink's monitor),
// opened by its server name: Qt's default input does not follow the server's default. Captured at
// the source's own rate and channel count and converted here, on the capture's own thread: asked
// for 16 kHz, the server resamples with its fast default resampler, which costs the recogniser
// words. Samples reach the tap on this object's thread.
class PulseAudioInput final : public AudioInputBase {
    Q_OBJECT
public:
    PulseAudioInput();
    ~PulseAudioInput() override;
    void start() override;
    QCoro::Task<void> startInBackground() override;
    void stop() override;
    bool isRunning() const override { return m_stream != nullptr; }
    // The server's name of the source the running capture opened; empty when none runs.
    QString sourceName() const { return m_sourceName; }

private:
    static constexpr std::chrono::milliseconds retakeDelay{2};
    struct Stream;
    // The default input's capture, opened on the calling thread, which waits on the server.
    static std::unique_ptr<Stream> openStream();
    void adopt(std::unique_ptr<Stream> stream);
    void takeCaptured();
    std::unique_ptr<Stream> m_stream;
    QString m_sourceName;
    quint64 m_opening = 0; // counts starts and stops: a background open still current matches it
};

// A WAV file (16-bit PCM or 32-bit float, any rate and channel count) played as if captured, in
// chunks of `chunkFrames` file frames. With an interval of 0 ms a chunk arrives at each turn of the
// event loop; a negative interval delivers nothing until stop(), which always hands over the rest.
class WavFileInput final : public AudioInputBase {
    Q_OBJECT
public:
    explicit WavFileInput(QString path, int chunkFrames = 2048, int intervalMs = 0);
    ~WavFileInput() override;
    void start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    // Every frame of the file has been handed over.
    bool atEnd() const { return m_running && m_position * m_contents.channels >= qsizetype(m_contents.samples.size()); }

    struct Contents {
        int rate = 0;
        int channels = 0;
        std::vector<float> samples; // interleaved
    };
    // Throws AudioInputError when the file is no WAV file this reads.
    static Contents read(const QString& path);

private:
    void deliverChunk();
    QString m_path;
    int m_chunkFrames;
    int m_intervalMs;
    bool m_running = false;
    Contents m_contents;
    qsizetype m_position = 0; // in frames
    std::unique_ptr<QTimer> m_timer;
};
