#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

class QDeadlineTimer;

// The system's audio input devices and its default input, read and written the way the assistant's
// microphone selection expects: every call answers a status (0 for success) and fills its value.
// A device identifier of 0 means "no device". The calls may wait on the sound server: make them
// off the GUI thread (the real control is safe to use from any thread).
using AudioDeviceID = quint32;

class AudioInputControl {
public:
    static constexpr int noErr = 0;

    virtual ~AudioInputControl() = default;
    virtual int defaultInputDevice(AudioDeviceID& device) = 0;
    virtual int deviceListSize(quint32& byteCount) = 0; // 4 bytes per device
    virtual int deviceList(QList<AudioDeviceID>& devices) = 0;
    virtual int inputStreamsSize(AudioDeviceID device, quint32& byteCount) = 0;
    virtual int deviceName(AudioDeviceID device, QString& name) = 0;
    virtual int setDefaultInputDevice(AudioDeviceID device) = 0;

    // PulseAudio, unless a test installed another control.
    static AudioInputControl& shared();
    static void setShared(AudioInputControl* control); // nullptr restores PulseAudio
};
