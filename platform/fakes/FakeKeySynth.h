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
    };
    QList<Sent> sent;
    bool succeeds = true;
    std::function<void(Shortcut)> onPost; // e.g. to play the application answering the copy

    bool post(Shortcut shortcut, const std::optional<FrontApplication>& target) override {
        sent.append({shortcut, target});
        if (onPost)
            onPost(shortcut);
        return succeeds;
    }
};
