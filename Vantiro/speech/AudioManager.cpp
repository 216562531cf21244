/*
 * Turns MPEG bytes in memory into 16-bit samples with mpg123 and plays them through a PcmPlayer.
 * play() drops the old player at once, decodes on a worker and comes back to this object's thread
 * to start the new one. A counter raised by play() and stop() makes a late result fall away.
 * becameIdle follows when a play comes to nothing, when the player finishes, or when stop() finds
 * a player or a decode to drop.
 */
#include "speech/AudioManager.h"
#include "platform/Workers.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <mpg123.h>

#include <algorithm>
#include <cstring>

namespace {
// Owns the mpg123 handle, so the early returns of decodeMpegAudio free it too.
struct Mpg123Handle {
    mpg123_handle* handle = nullptr;
    ~Mpg123Handle() {
        if (handle)
            mpg123_delete(handle);
    }
};
} // namespace

namespace {
// The bytes as a file for mpg123: with a real end it knows the stream's length and trims the
// encoder's padding, so a file without audio decodes to no samples.
struct MemoryFile {
    const QByteArray& bytes;
    qint64 position = 0;
};

mpg123_ssize_t readMemory(void* handle, void* buffer, size_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    const qint64 available = file->bytes.size() - file->position;
    // Clamped to what is left, so at the end it returns 0, which mpg123 takes as end of file. With
    // 10000 bytes, position 9000 and count 4096, it copies 1000.
    const qint64 n = std::min<qint64>(qint64(count), std::max<qint64>(available, 0));
    std::memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
    file->position += n;
    return mpg123_ssize_t(n);
}

off_t seekMemory(void* handle, off_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    qint64 target = offset;
    if (whence == SEEK_CUR)
        target += file->position;
    else if (whence == SEEK_END)
        target += file->bytes.size();
    // The position right at the end is allowed, because mpg123 seeks there to learn the length. A
    // refused target leaves the position as it was.
    if (target < 0 || target > file->bytes.size())
        return -1;
    file->position = target;
    return off_t(target);
}
} // namespace

std::optional<PcmAudio> decodeMpegAudio(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return std::nullopt;
    int status = MPG123_OK;
    Mpg123Handle mh{mpg123_new(nullptr, &status)};
    if (!mh.handle)
        return std::nullopt;
    mpg123_param(mh.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Always 16-bit samples, at whatever rate and channel count the stream has.
    mpg123_format_none(mh.handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // Must outlive the last read, since mpg123 holds a pointer to it. Being a local, it needs no
    // cleanup callback, hence the nullptr below.
    MemoryFile file{bytes};
    if (mpg123_replace_reader_handle(mh.handle, readMemory, seekMemory, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh.handle, &file) != MPG123_OK)
        return std::nullopt;

    PcmAudio audio;
    bool formatKnown = false;
    unsigned char buffer[16384];
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(mh.handle, buffer, sizeof buffer, &done);
        // mpg123 announces a format before the samples that have it, so rate and channels are set
        // before anything is appended. The same format announced again changes nothing.
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh.handle, &rate, &channels, &encoding);
            if (formatKnown && (rate != audio.sampleRate || channels != audio.channels))
                break; // a change of format mid-stream: keep what came before it
            audio.sampleRate = int(rate);
            audio.channels = channels;
            formatKnown = true;
            continue;
        }
        if (done > 0)
            audio.samples.append(reinterpret_cast<const char*>(buffer), qsizetype(done));
        if (result == MPG123_OK)
            continue;
        // The end (DONE), or a stream broken from here on: keep what decoded before it.
        break;
    }
    if (!formatKnown)
        return std::nullopt;
    return audio;
}

AudioManager::AudioManager(QObject* parent) : QObject(parent) {}

AudioManager::~AudioManager() = default;

void AudioManager::setPlaying(bool playing) {
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    Q_EMIT isPlayingChanged(playing);
}

void AudioManager::play(const QByteArray& data) {
    // Replacing a player or a decode does not emit becameIdle: the play that takes over reports it
    // when its own turn ends.
    m_player.reset();
    setPlaying(false);
    const quint64 generation = ++m_generation;
    m_decoding = true;
    QFuture<std::optional<PcmAudio>> decoded = QtConcurrent::run(workers(), [data] { return decodeMpegAudio(data); });
    // With this object as context, the continuation runs on its thread and is dropped if the
    // object is destroyed first.
    decoded.then(this, [this, generation](std::optional<PcmAudio> audio) {
        if (generation != m_generation)
            return;
        m_decoding = false;
        if (!audio || audio->frameCount() == 0) {
            Q_EMIT becameIdle();
            return;
        }
        m_player = std::make_unique<PcmPlayer>(std::move(*audio));
        m_player->setVolume(1.0);
        PcmPlayer* player = m_player.get();
        connect(player, &PcmPlayer::finished, this,
                [this, player](bool successfully) { audioPlayerDidFinishPlaying(player, successfully); });
        if (m_player->start())
            setPlaying(true);
        else
            Q_EMIT becameIdle();
    });
}

void AudioManager::stop() {
    ++m_generation;
    // Read before both are cleared. A player that has finished stays in m_player, so a stop()
    // after a natural end emits becameIdle once more; listeners must bear the repeat.
    const bool wasBusy = m_decoding || m_player;
    m_decoding = false;
    m_player.reset();
    setPlaying(false);
    if (wasBusy)
        Q_EMIT becameIdle();
}

void AudioManager::audioPlayerDidFinishPlaying(PcmPlayer* player, bool) {
    // A player that has been replaced or stopped has no say over the flag.
    if (player != m_player.get())
        return;
    setPlaying(false);
    Q_EMIT becameIdle();
}
