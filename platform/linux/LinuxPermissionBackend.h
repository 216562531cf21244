#pragma once

#include "platform/PermissionBackend.h"

// Microphone: an audio input device exists. Speech recognition: a PocketSphinx model for the
// locale's language is installed. Accessibility: the session is X11 with the XTest extension.
// Nothing here can be asked for: the requests report the current answer.
class LinuxPermissionBackend final : public PermissionBackend {
public:
    // `modelDirectory`: PocketSphinx's model folder (empty: the one it was built with).
    explicit LinuxPermissionBackend(QString modelDirectory = {}, QString localeName = {});

    Answer microphone() override;
    Answer speechRecognition() override;
    bool isAccessibilityTrusted(bool prompt) override;
    void requestMicrophone(std::function<void(bool granted)> completion) override;
    void requestSpeechRecognition(std::function<void(Answer)> completion) override;

    static QString defaultModelDirectory();

private:
    QString m_modelDirectory;
    QString m_localeName;
};
