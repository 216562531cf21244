#pragma once

#include "platform/SystemSettingsOpener.h"

// Records the addresses it was asked to open.
class FakeSystemSettingsOpener final : public SystemSettingsOpener {
public:
    QStringList opened;
    bool open(const QString& address) override {
        opened.append(address);
        return true;
    }
};
