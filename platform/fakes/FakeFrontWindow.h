#pragma once

#include "platform/FrontWindow.h"

#include <QList>

// A front window that tests set directly. Activation makes the window active at once unless
// `activatable` is false; every request is recorded.
class FakeFrontWindow final : public FrontWindow {
public:
    std::optional<FrontApplication> front;
    std::optional<QString> title;
    bool activatable = true;
    QList<FrontApplication> activationRequests;

    std::optional<FrontApplication> frontmostApplication() override { return front; }
    std::optional<QString> focusedWindowTitle() override { return front ? title : std::nullopt; }
    bool requestActivation(const FrontApplication& application) override {
        activationRequests.append(application);
        if (activatable)
            front = application;
        return true;
    }
    bool isActive(const FrontApplication& application) override { return front && *front == application; }
};
