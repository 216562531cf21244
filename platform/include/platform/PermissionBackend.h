#pragma once

#include <QString>

#include <functional>

// The three privacy permissions the assistant needs, as this desktop answers them. On Linux a
// permission is granted when the facility works here, so no state is one the user cannot leave.
class PermissionBackend {
public:
    enum class Answer { notDetermined, restricted, denied, authorized };

    virtual ~PermissionBackend() = default;

    virtual Answer microphone() = 0;
    virtual Answer speechRecognition() = 0;
    // `prompt` asks the desktop to offer the grant where it can.
    virtual bool isAccessibilityTrusted(bool prompt) = 0;
    // Completions may arrive on any thread.
    virtual void requestMicrophone(std::function<void(bool granted)> completion) = 0;
    virtual void requestSpeechRecognition(std::function<void(Answer)> completion) = 0;

    // The process backend: the Linux one, unless a test installed another.
    static PermissionBackend& shared();
    static void setShared(PermissionBackend* backend); // nullptr restores the Linux backend
};
