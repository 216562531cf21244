#pragma once

#include "KeyEventSource.h"
#include "Tapwire/Export.h"

#include <QString>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Tapwire {

// The system-wide keyboard read from the kernel's keyboard devices (/dev/input/event*), for a
// Wayland desktop that lets no client see keys held elsewhere. Reading needs the user to be in the
// `input` group, and it sees every key of every keyboard: the application uses it only when the
// user asked for it. It observes only: a device read cannot keep a key from the window in front.
//
// Each device is read without blocking on the tap thread. A device that goes away (unplugged, or
// its descriptor ends) is closed and the keys it held are released; keyboards that appear later in
// the folder are opened as they come. Key codes are the kernel's, which X keycodes are offset
// from by 8, so the one keycode table of KeyMap translates them.
class TAPWIRE_EXPORT EvdevKeySource final : public KeyEventSource {
public:
    struct Options {
        QString fnStandInKey = QStringLiteral("Menu");    // an X keysym name
        QString directory = QStringLiteral("/dev/input"); // empty: only devices handed in
        // Whether an open device is a keyboard; by default asked of the kernel.
        std::function<bool(int fd)> isKeyboard;
        // The stand-in and the folder the application set.
        static Options configured();
    };

    // What a folder of devices offers this user.
    struct Access {
        int readableKeyboards = 0;
        int unreadableDevices = 0; // event devices this user may not open
    };
    static Access access(const QString& directory = QStringLiteral("/dev/input"));
    static bool isKeyboardDevice(int fd);
    // The kernel key code of a keysym name under the default keyboard layout; -1 for none.
    static int kernelKeyCode(const QString& keysymName);

    EvdevKeySource();
    explicit EvdevKeySource(Options options);
    ~EvdevKeySource() override;

    // A device already open; the source owns the descriptor from now on. Any thread.
    void addDevice(const QString& name, int fd);
    // Devices being read now.
    int deviceCount() const { return m_deviceCount.load(); }

    bool open(QString* failure) override;
    RunEnd run(const Deliver& deliver, const std::function<void()>& live, QString* failure) override;
    void close() override;
    void setEnabled(bool enabled) override;
    void setGrabs(std::vector<KeyGrab> grabs) override;

private:
    static constexpr int keyCount = 256;
    struct Device {
        QString name;
        int fd = -1;
        std::vector<char> pending; // part of an event read so far
        std::bitset<keyCount> down;
    };

    void wake();
    void openFromDirectory(const QString& fileName, bool report);
    void takePending();
    bool readDevice(Device& device, const Deliver& deliver, QString* why);
    void dropDevice(std::map<int, Device>::iterator it, const QString& why, const Deliver& deliver);
    void handleKey(Device& device, std::uint16_t code, std::int32_t value, const Deliver& deliver);
    void readWatch();
    CGEventFlags currentFlags() const;

    Options m_options;
    int m_wakeFd = -1;
    int m_watchFd = -1;
    int m_standInCode = -1;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_delivering{true};
    std::atomic<int> m_deviceCount{0};

    std::mutex m_mutex;
    std::vector<std::pair<QString, int>> m_handedIn;

    // Tap thread only.
    std::map<int, Device> m_devices; // by descriptor
    std::bitset<keyCount> m_down;    // over all devices
    bool m_fnDown = false;
};

} // namespace Tapwire
