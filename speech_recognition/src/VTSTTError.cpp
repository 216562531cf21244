/*
 * Turns a failure case and a detail text into a message and a hint on what to do about it. The
 * message is worked out once at construction and kept as a standard string in m_what, while both
 * lookups read m_case afresh on each call.
 */
#include "VTSTT/VTSTTError.h"

// errorDescription() already runs inside the initialiser list, so m_case and m_detail must be
// declared before m_what in the class: members are initialised in declaration order, whatever the
// order written here.
VTSTTError::VTSTTError(Case c, QString detail)
    : m_case(c), m_detail(std::move(detail)), m_what(errorDescription().toStdString()) {}

QString VTSTTError::errorDescription() const {
    switch (m_case) {
    case Case::modelDownloadFailed:
        return QStringLiteral("Failed to download Whisper model: ") + m_detail;
    case Case::audioEngineSetupFailed:
        return QStringLiteral("Failed to setup audio engine: ") + m_detail;
    case Case::transcriptionFailed:
        return QStringLiteral("Speech transcription failed: ") + m_detail;
    case Case::audioProcessingFailed:
        return QStringLiteral("Audio processing failed: ") + m_detail;
    // From here on the text is fixed: a detail passed with these three cases stays in m_detail but
    // does not appear in the message.
    case Case::microphonePermissionDenied:
        return QStringLiteral("Microphone permission is required for speech recognition");
    case Case::modelNotReady:
        return QStringLiteral("Speech recognition model is not ready");
    case Case::unsupportedHardware:
        return QStringLiteral("Hardware not supported for this speech recognition method");
    }
    return {};
}

QString VTSTTError::recoverySuggestion() const {
    switch (m_case) {
    case Case::modelDownloadFailed:
        return QStringLiteral("Check your internet connection and try again");
    case Case::audioEngineSetupFailed:
        return QStringLiteral("Check your audio input device and try again");
    case Case::transcriptionFailed:
        return QStringLiteral("Try speaking more clearly or check your microphone");
    case Case::audioProcessingFailed:
        return QStringLiteral("Check your audio input and try again");
    case Case::microphonePermissionDenied:
        return QStringLiteral(
            "Please enable microphone access in System Preferences → Security & Privacy → Microphone");
    case Case::modelNotReady:
        return QStringLiteral("Wait for the model to finish loading and try again");
    case Case::unsupportedHardware:
        return QStringLiteral("This device may not support the requested speech recognition method");
    }
    return {};
}
