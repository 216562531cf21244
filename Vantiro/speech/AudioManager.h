#pragma once

#include "platform/PcmPlayer.h"

#include <QByteArray>
#include <QObject>

#include <memory>
#include <optional>

// Decodes MPEG audio held in memory into samples; none when the bytes are no MPEG audio.
std::optional<PcmAudio> decodeMpegAudio(const QByteArray& bytes);

// Plays one block of encoded audio from memory and publishes whether it is playing.
// The bytes are decoded (off the main thread) before anything plays, so audio that cannot be
// decoded or that lasts no time is known before playback starts. Main thread only.
class AudioManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
public:
    explicit AudioManager(QObject* parent = nullptr);
    ~AudioManager() override;

    // Stops what plays now and plays the bytes once decoded; bytes that are no audio, or audio
    // of no length, play nothing. Never reports a failure.
    void play(const QByteArray& data);
    // Stops the player, drops it and clears the flag; a decode under way is dropped too.
    void stop();

    bool isPlaying() const { return m_isPlaying; }
    PcmPlayer* player() const { return m_player.get(); }

    // The player's end of playback (successfully or not).
    void audioPlayerDidFinishPlaying(PcmPlayer* player, bool successfully);

Q_SIGNALS:
    void isPlayingChanged(bool isPlaying);
    // Nothing is playing or waiting to play any more: the last play ended, was stopped, or
    // had nothing to play.
    void becameIdle();

private:
    void setPlaying(bool playing);

    std::unique_ptr<PcmPlayer> m_player;
    bool m_isPlaying = false;
    quint64 m_generation = 0;
    bool m_decoding = false;
};
