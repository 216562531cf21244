#pragma once

#include "platform/LoginItem.h"

// A login item held in memory; `failRegistration` makes registering throw, as a refused system call would.
class FakeLoginItem final : public LoginItem {
public:
    Status current = Status::notRegistered;
    bool failRegistration = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

    Status status() const override { return current; }
    void registerItem() override {
        ++registerCalls;
        if (failRegistration)
            throw LoginItemError(QStringLiteral("registration refused"));
        current = Status::enabled;
    }
    void unregisterItem() override {
        ++unregisterCalls;
        current = Status::notRegistered;
    }
};
