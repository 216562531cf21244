#pragma once

#include "platform/SystemSettingsOpener.h"

// Starts the desktop's settings program with an argument list, never through a shell.
class DesktopSettingsOpener final : public SystemSettingsOpener {
public:
    bool open(const QString& address) override;
};
