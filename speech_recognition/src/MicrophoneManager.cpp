/*
 * Finds, names and sets the default audio input through the shared AudioInputControl, turning its
 * status codes into empty optionals, empty lists or false. ensureDefaultInputDevice ties the rest
 * together: it keeps a default that exists, and otherwise lists the inputs, picks one by name and
 * sets it. Nothing is cached here, so each call asks the control again.
 */
#include "VTSTT/MicrophoneManager.h"

#include "platform/Console.h"

namespace {
AudioInputControl& control() {
    return AudioInputControl::shared();
}
} // namespace

std::optional<AudioDeviceID> MicrophoneManager::defaultInputDevice() {
    AudioDeviceID device = 0;
    // Device 0 counts as none, even when the call itself reports success.
    if (control().defaultInputDevice(device) != AudioInputControl::noErr || device == 0)
        return std::nullopt;
    return device;
}

std::optional<QString> MicrophoneManager::deviceName(AudioDeviceID device) {
    QString name;
    // An empty name is treated like a failed query, so callers have one case to test.
    if (control().deviceName(device, name) != AudioInputControl::noErr || name.isEmpty())
        return std::nullopt;
    return name;
}

QList<AudioDeviceID> MicrophoneManager::inputDevices() {
    quint32 size = 0;
    if (int status = control().deviceListSize(size); status != AudioInputControl::noErr) {
        Console::line(QStringLiteral("Failed to get device list size: ") + QString::number(status));
        return {};
    }
    // A size of 3 or less is taken as an empty list, without a log line and without asking for the
    // devices.
    if (size <= 3)
        return {};
    QList<AudioDeviceID> all;
    if (int status = control().deviceList(all); status != AudioInputControl::noErr) {
        Console::line(QStringLiteral("Failed to get device list: ") + QString::number(status));
        return {};
    }
    QList<AudioDeviceID> inputs;
    for (AudioDeviceID device : all) {
        quint32 streams = 0;
        // A device whose query fails is left out like one with no input streams; the others are
        // still listed.
        if (control().inputStreamsSize(device, streams) == AudioInputControl::noErr && streams > 0)
            inputs.append(device);
    }
    return inputs;
}

bool MicrophoneManager::setDefaultInputDevice(AudioDeviceID device) {
    if (int status = control().setDefaultInputDevice(device); status != AudioInputControl::noErr) {
        Console::line(QStringLiteral("Failed to set default input device: ") + QString::number(status));
        return false;
    }
    Console::line(QStringLiteral("Successfully set default input device to: ") +
                  deviceName(device).value_or(QStringLiteral("Unknown")));
    return true;
}

bool MicrophoneManager::ensureDefaultInputDevice() {
    if (auto device = defaultInputDevice()) {
        Console::line(QStringLiteral("Default input device already set: ") +
                      deviceName(*device).value_or(QStringLiteral("Unknown")));
        return true;
    }
    Console::line(QStringLiteral("No default input device found. Attempting to set one..."));
    const QList<AudioDeviceID> devices = inputDevices();
    if (devices.isEmpty()) {
        Console::line(QStringLiteral("No input devices available"));
        return false;
    }
    std::optional<AudioDeviceID> chosen;
    std::optional<AudioDeviceID> fallback;
    // The first name with "built-in" or "internal" in it wins and ends the search; otherwise the
    // first named device is used. With "USB Mic" then "Internal Mic" the second is chosen, with
    // "USB Mic" then "Headset" the first.
    for (AudioDeviceID device : devices) {
        const auto name = deviceName(device);
        if (!name)
            continue;
        Console::line(QStringLiteral("Found input device: ") + *name);
        const QString lower = name->toLower();
        if (lower.contains(QLatin1String("built-in")) || lower.contains(QLatin1String("internal"))) {
            chosen = device;
            break;
        }
        if (!fallback)
            fallback = device;
    }
    if (!chosen) {
        // Reached when there are devices but none of them gave a name.
        if (!fallback) {
            Console::line(QStringLiteral("No suitable input device found"));
            return false;
        }
        chosen = fallback;
    }
    return setDefaultInputDevice(*chosen);
}
