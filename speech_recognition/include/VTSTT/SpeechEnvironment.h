#pragma once

#include "VTSTT/AudioInput.h"
#include "VTSTT/WhisperTranscriber.h"

#include <QLocale>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class AudioInputControl;
class HardwareDetector;
class SpeechRecognizer;

// The control lists a device with an input of its own (a sink's monitor is none).
bool hasInputDevice(AudioInputControl& control);

// The longest utterance: at this point the microphone closes and the utterance ends as a stop
// ends it (a lost key release must not keep it open).
inline constexpr std::chrono::milliseconds kMaxRecordingDuration = std::chrono::minutes(5);

// What speech input needs of the machine, in one place so that tests can replace any of it.
struct SpeechEnvironment {
    using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    // Speech recognition is allowed: a model for the locale's language is installed.
    std::function<bool()> speechAuthorized;
    QLocale locale = QLocale::system();
    // Audio capture is allowed: an input device exists.
    std::function<bool()> microphoneAuthorized;
    AudioInputFactory makeAudioInput;
    // The system recogniser for the locale, or none.
    std::function<std::shared_ptr<SpeechRecognizer>()> makeRecognizer;
    WhisperTranscriberFactory makeTranscriber;
    // Brings the Whisper model into its folder before makeTranscriber loads it (the download at
    // first use); reports progress texts; throws std::exception saying why it could not.
    using ProgressReport = std::function<void(const QString&)>;
    std::function<QCoro::Task<void>(WhisperConfiguration, ProgressReport)> prepareWhisperModel;
    const HardwareDetector* hardwareDetector = nullptr;
    // The Whisper model's download and load wait for the first press of the key instead of
    // running during initialize(), so that a program that is never dictated to never maps the
    // engine (that press is served by the system engine; the next ones by Whisper once ready).
    bool deferWhisperUntilFirstUse = false;
    Sleep sleep;
    std::chrono::milliseconds recordingLimit = kMaxRecordingDuration;

    // The machine: the system locale's model, the default microphone, real waits.
    static std::shared_ptr<SpeechEnvironment> standard(const QLocale& locale = QLocale::system());
};
