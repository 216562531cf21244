/*
 * Pins the exact user-visible wording of the errors: a table pairs each error with its description
 * and recovery suggestion, and one loop compares them.
 */
#include "VTSTT/VTSTTError.h"

#include <gtest/gtest.h>

namespace {

struct ErrorRow {
    VTSTTError error;
    const char* description;
    const char* suggestion;
};

TEST(VTSTTErrorTest, DescriptionsAndSuggestions) {
    // A detail given to an error is appended to its fixed prefix. An empty detail leaves the
    // prefix with its colon and trailing space, as the audio engine row shows.
    const ErrorRow rows[] = {
        {VTSTTError::modelDownloadFailed(QStringLiteral("offline")), "Failed to download Whisper model: offline",
         "Check your internet connection and try again"},
        {VTSTTError::audioEngineSetupFailed(QString()),
         "Failed to setup audio engine: ", "Check your audio input device and try again"},
        {VTSTTError::transcriptionFailed(QStringLiteral("boom")), "Speech transcription failed: boom",
         "Try speaking more clearly or check your microphone"},
        {VTSTTError::audioProcessingFailed(QStringLiteral("x")), "Audio processing failed: x",
         "Check your audio input and try again"},
        {VTSTTError::microphonePermissionDenied(), "Microphone permission is required for speech recognition",
         "Please enable microphone access in System Preferences → Security & Privacy → Microphone"},
        {VTSTTError::modelNotReady(), "Speech recognition model is not ready",
         "Wait for the model to finish loading and try again"},
        {VTSTTError::unsupportedHardware(), "Hardware not supported for this speech recognition method",
         "This device may not support the requested speech recognition method"},
    };
    for (const ErrorRow& row : rows) {
        // The expected texts are decoded as UTF-8 because one suggestion contains arrows.
        EXPECT_EQ(row.error.errorDescription(), QString::fromUtf8(row.description));
        EXPECT_EQ(row.error.recoverySuggestion(), QString::fromUtf8(row.suggestion));
        // what() has to carry the same text as the description, so code that only knows
        // std::exception still reports the full message. The comparison is by content, not by
        // pointer.
        EXPECT_STREQ(row.error.what(), row.description);
    }
}

} // namespace
