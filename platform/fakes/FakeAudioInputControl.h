/*
 * Plays the system's audio input devices from a list the test fills in. Each call reads the public
 * fields as they stand at that moment, so a test can change devices or statuses between two calls.
 * Nothing here locks, so fields must not change while another thread is calling.
 */
#pragma once

#include "platform/AudioInputControl.h"

#include <optional>

// Devices in list order; each call answers the status set for it.
class FakeAudioInputControl final : public AudioInputControl {
public:
    struct Device {
        AudioDeviceID id = 0;
        std::optional<QString> name; // none: the name read fails
        quint32 inputStreamBytes = 4;
    };
    QList<Device> devices;
    AudioDeviceID defaultDevice = 0;
    int defaultStatus = noErr;
    int listSizeStatus = noErr;
    int listStatus = noErr;
    int setStatus = noErr;
    QList<AudioDeviceID> written;
    QList<AudioDeviceID> namesAsked;

    int defaultInputDevice(AudioDeviceID& device) override {
        // A failing call also resets the device to 0, "no device", so a stale value in the
        // caller's variable can't pass for an answer.
        device = defaultStatus == noErr ? defaultDevice : 0;
        return defaultStatus;
    }
    int deviceListSize(quint32& byteCount) override {
        // Three devices give 12 bytes, at 4 bytes for each identifier.
        byteCount = listSizeStatus == noErr ? static_cast<quint32>(devices.size() * sizeof(AudioDeviceID)) : 0;
        return listSizeStatus;
    }
    int deviceList(QList<AudioDeviceID>& ids) override {
        ids.clear();
        if (listStatus != noErr)
            return listStatus;
        for (const Device& d : devices)
            ids.append(d.id);
        return noErr;
    }
    int inputStreamsSize(AudioDeviceID device, quint32& byteCount) override {
        for (const Device& d : devices)
            if (d.id == device) {
                byteCount = d.inputStreamBytes;
                return noErr;
            }
        return -1;
    }
    int deviceName(AudioDeviceID device, QString& name) override {
        namesAsked.append(device);
        // A device listed without a name ends at -1 just like an unlisted one, and the caller's
        // string stays untouched.
        for (const Device& d : devices)
            if (d.id == device && d.name) {
                name = *d.name;
                return noErr;
            }
        return -1;
    }
    int setDefaultInputDevice(AudioDeviceID device) override {
        // Recorded before the status counts, so refused writes are listed too.
        written.append(device);
        if (setStatus == noErr)
            defaultDevice = device;
        return setStatus;
    }
};
