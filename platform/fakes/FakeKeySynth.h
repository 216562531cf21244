#pragma once

#include "platform/KeySynth.h"

#include <QList>

#include <functional>

// Records each keystroke with the application that was in front when it was sent.
class FakeKeySynth final : public KeySynth {
public:
    struct Sent {
        Shortcut shortcut;
        std::optional<FrontApplication> target;
        std::optional<PasteMethod> method; // pastes only
    };
    QList<Sent> sent;
    bool succeeds = true;
    // Whether the target takes a paste that went out (a real one asks for the selection).
    bool pasteTaken = true;
    std::function<void(Shortcut)> onPost; // e.g. to play the application answering the copy

    bool post(Shortcut shortcut, const std::optional<FrontApplication>& target) override {
        sent.append({shortcut, target, std::nullopt});
        if (onPost)
            onPost(shortcut);
        return succeeds;
    }

    QCoro::Task<Delivery> paste(std::optional<FrontApplication> target, PasteMethod method) override {
        sent.append({Shortcut::paste, target, method});
        if (onPost)
            onPost(Shortcut::paste);
        co_return !succeeds ? Delivery::notSent : pasteTaken ? Delivery::delivered : Delivery::notTaken;
    }
};
