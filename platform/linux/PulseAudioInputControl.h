#pragma once
#include <QDeadlineTimer>
#include <mutex>

#include "platform/AudioInputControl.h"

// PulseAudio through `pactl` (argument lists, JSON output). A device is a source, named by its
// description; a sink's monitor is no input device, and as the default it counts as none.
// Identifiers are the source index plus one, so that index 0 stays a device. Each call ends within
// five seconds in all, answering notRunnable when pactl has not answered by then.
class PulseAudioInputControl final : public AudioInputControl {
public:
    // Status codes besides pactl's own exit codes.
    static constexpr int notRunnable = -1; // pactl missing, crashed or timed out
    static constexpr int badOutput = -2;   // unreadable JSON
    static constexpr int noSuchDevice = -3;

    int defaultInputDevice(AudioDeviceID& device) override;
    int deviceListSize(quint32& byteCount) override;
    int deviceList(QList<AudioDeviceID>& devices) override;
    int inputStreamsSize(AudioDeviceID device, quint32& byteCount) override;
    int deviceName(AudioDeviceID device, QString& name) override;
    int setDefaultInputDevice(AudioDeviceID device) override;

private:
    struct Source {
        AudioDeviceID id = 0;
        QString name;
        QString description;
        bool isMonitor = false;
    };
    int refresh(const QDeadlineTimer& deadline);
    const Source* find(AudioDeviceID device, const QDeadlineTimer& deadline);

    std::mutex m_mutex;
    QList<Source> m_sources;
    bool m_loaded = false;
};
