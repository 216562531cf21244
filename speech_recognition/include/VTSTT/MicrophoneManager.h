#pragma once

#include "platform/AudioInputControl.h"

#include <QList>
#include <QString>

#include <optional>

// Makes sure the system has a default audio input, choosing one when there is none.
class MicrophoneManager {
public:
    MicrophoneManager() = delete;

    static bool ensureDefaultInputDevice();
    static std::optional<AudioDeviceID> defaultInputDevice();
    static std::optional<QString> deviceName(AudioDeviceID device);
    static QList<AudioDeviceID> inputDevices();
    static bool setDefaultInputDevice(AudioDeviceID device);
};
