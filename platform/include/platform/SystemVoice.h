#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// One synthesizer of the system voice. Speaking returns at once; the sound plays in the background.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    // Speaks the text, cutting off whatever this synthesizer was saying.
    virtual void startSpeaking(const QString& text) = 0;
    virtual void stopSpeaking() = 0;
    virtual bool isSpeaking() const = 0;
    // The voice it speaks with.
    virtual QString voice() const = 0;
};

// The system's speech engine, in place of the desktop synthesizer.
class SystemVoice {
public:
    virtual ~SystemVoice() = default;
    // The identifier of the voice the system would speak with now: the engine's default for the
    // current locale.
    virtual QString defaultVoice() = 0;
    // A synthesizer for that voice, or none when the engine refuses it. Without a voice the
    // engine chooses, and that never fails.
    virtual std::unique_ptr<SpeechSynthesizer> makeSynthesizer(const std::optional<QString>& voice) = 0;
    // Calls `ready` on `context`'s thread once the two calls above answer without loading the
    // engine: at once when it is loaded, otherwise after loading it off the calling thread. Not
    // called when `context` is gone by then.
    virtual void whenLoaded(QObject* context, std::function<void()> ready) {
        (void)context;
        ready();
    }
    // Why the engine cannot speak (its library or its voice data would not load), or empty when
    // it can or has not been loaded yet: ask after `whenLoaded`.
    virtual QString loadFailure() const { return {}; }

    // The process engine: espeak-ng, unless a test installed another.
    static SystemVoice& shared();
    static void setShared(SystemVoice* voice); // nullptr restores espeak-ng
};
