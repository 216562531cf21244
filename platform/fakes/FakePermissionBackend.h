/*
 * Answers permission questions from fields and counts how often each was asked. Completions run
 * inside the request call, before it returns, so a caller must be ready for its callback that
 * early.
 */
#pragma once

#include "platform/PermissionBackend.h"

#include <optional>

// Answers as set; counts the requests. A request may change the answer, as a user's choice would.
class FakePermissionBackend final : public PermissionBackend {
public:
    Answer microphoneAnswer = Answer::authorized;
    Answer speechAnswer = Answer::authorized;
    bool accessibilityTrusted = true;
    std::optional<Answer> microphoneAfterRequest;
    int microphoneRequests = 0;
    int speechRequests = 0;
    int accessibilityPrompts = 0;
    // Counts the three queries; requests have their own counters.
    int reads = 0;

    Answer microphone() override {
        ++reads;
        return microphoneAnswer;
    }
    Answer speechRecognition() override {
        ++reads;
        return speechAnswer;
    }
    bool isAccessibilityTrusted(bool prompt) override {
        ++reads;
        // The bool adds 1 or 0, so a check made without a prompt counts as a read only.
        accessibilityPrompts += prompt;
        return accessibilityTrusted;
    }
    void requestMicrophone(std::function<void(bool)> completion) override {
        ++microphoneRequests;
        // The answer changes before the completion runs, so a completion that calls microphone()
        // sees the new one.
        if (microphoneAfterRequest)
            microphoneAnswer = *microphoneAfterRequest;
        if (completion)
            completion(microphoneAnswer == Answer::authorized);
    }
    void requestSpeechRecognition(std::function<void(Answer)> completion) override {
        ++speechRequests;
        if (completion)
            completion(speechAnswer);
    }
};
