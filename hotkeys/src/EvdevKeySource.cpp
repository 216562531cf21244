#include "EvdevKeySource.h"

#include "Log.h"
#include "Tapwire/Engine.h"
#include "Tapwire/KeyMap.h"

#include <QDir>
#include <QFile>

#include <xkbcommon/xkbcommon.h>

#include <linux/input.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>

namespace Tapwire {

namespace {

constexpr int xKeycodeOffset = 8; // X keycodes are the kernel's plus 8
constexpr std::size_t readChunk = 64 * sizeof(input_event);

// Bit n is bit n % 8 of byte n / 8: bit 30 is bit 6 of byte 3.
bool testBit(const unsigned char* bits, int bit) {
    return bits[bit / 8] & (1u << (bit % 8));
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isEventNode(const QString& fileName) {
    return fileName.startsWith(QLatin1String("event"));
}

} // namespace

EvdevKeySource::Options EvdevKeySource::Options::configured() {
    Options options;
    const QString key = Tapwire::fnStandInKey().trimmed();
    if (!key.isEmpty())
        options.fnStandInKey = key;
    return options;
}

bool EvdevKeySource::isKeyboardDevice(int fd) {
    // Zeroed because the kernel may fill fewer bytes than asked for; the bits it leaves alone then
    // read as absent.
    unsigned char types[EV_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !testBit(types, EV_KEY))
        return false;
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0)
        return false;
    // Letters and the space bar: a keyboard, not a power button or a mouse with a few keys.
    for (int key : {KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER}) {
        if (!testBit(keys, key))
            return false;
    }
    return true;
}

// Tries to open each event node as the source itself would. A refusal counts whatever the device
// is, since only an open one can be asked; a node that opens but is no keyboard counts in neither
// number.
EvdevKeySource::Access EvdevKeySource::access(const QString& directory) {
    Access result;
    const QStringList names = QDir(directory).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                ++result.unreadableDevices;
            continue;
        }
        if (isKeyboardDevice(fd))
            ++result.readableKeyboards;
        ::close(fd);
    }
    return result;
}

// Searches the keymap from symbol back to key, in the first layout and at every level, lowest
// keycode first, so a name on several keys gives the lowest. Menu at X keycode 135 would return
// 127. An unknown name or a keymap that cannot be built gives -1.
int EvdevKeySource::kernelKeyCode(const QString& keysymName) {
    const xkb_keysym_t wanted = xkb_keysym_from_name(keysymName.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
    if (wanted == XKB_KEY_NoSymbol)
        return -1;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return -1;
    // The default rules, model and layout (XKB_DEFAULT_* in the environment may name others).
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    int found = -1;
    if (keymap) {
        const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
        for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last && found < 0; ++keycode) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, 0);
            for (xkb_level_index_t level = 0; level < levels && found < 0; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms);
                for (int i = 0; i < count; ++i) {
                    if (syms[i] == wanted && keycode >= xKeycodeOffset) {
                        found = static_cast<int>(keycode) - xKeycodeOffset;
                        break;
                    }
                }
            }
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return found;
}

EvdevKeySource::EvdevKeySource() : EvdevKeySource(Options::configured()) {}

EvdevKeySource::EvdevKeySource(Options options) : m_options(std::move(options)) {
    if (!m_options.isKeyboard)
        m_options.isKeyboard = &EvdevKeySource::isKeyboardDevice;
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Closes the descriptors still waiting in m_handedIn too, since addDevice() took ownership of
// them. No lock is taken, so run() and addDevice() must be over by now.
EvdevKeySource::~EvdevKeySource() {
    for (auto& [fd, device] : m_devices)
        ::close(fd);
    for (auto& [name, fd] : m_handedIn)
        ::close(fd);
    if (m_watchFd >= 0)
        ::close(m_watchFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Makes the poll() in run() return. Writes add up in the eventfd counter and one read clears it,
// so several wakes may cost a single round.
void EvdevKeySource::wake() {
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

void EvdevKeySource::close() {
    // Set before the wake, so the loop finds it true when it comes round.
    m_closing = true;
    wake();
}

// Stops delivery only: handleKey() goes on tracking which keys are down, so the modifier flags are
// right when delivery resumes.
void EvdevKeySource::setEnabled(bool enabled) {
    m_delivering = enabled;
}

void EvdevKeySource::setGrabs(std::vector<KeyGrab>) {
    // Nothing to do: reading a device keeps no key from anyone.
}

void EvdevKeySource::addDevice(const QString& name, int fd) {
    {
        std::lock_guard lock(m_mutex);
        m_handedIn.emplace_back(name, fd);
    }
    wake();
}

// Moves handed-in descriptors into the device map on the loop's thread. The list is swapped out so
// that the lock is held only briefly. These devices are not put to the isKeyboard test.
void EvdevKeySource::takePending() {
    std::vector<std::pair<QString, int>> handedIn;
    {
        std::lock_guard lock(m_mutex);
        handedIn.swap(m_handedIn);
    }
    for (auto& [name, fd] : handedIn) {
        // readDevice() reads until EAGAIN, so a blocking descriptor would stall the loop and every
        // other keyboard with it.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        Device device;
        device.name = name;
        device.fd = fd;
        m_devices[fd] = std::move(device);
    }
    m_deviceCount = static_cast<int>(m_devices.size());
}

// Runs for the first listing and for each name the watch reports, so it has to bear repeats and
// entries that are no event nodes. `report` is off for the listing, where open() gives one reason
// for the whole folder.
void EvdevKeySource::openFromDirectory(const QString& fileName, bool report) {
    if (!isEventNode(fileName))
        return;
    const QString path = m_options.directory + QLatin1Char('/') + fileName;
    for (const auto& [fd, device] : m_devices) {
        if (device.name == path)
            return; // already read (a change of its permissions, say)
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A new node is made before its permissions are set: the change of them brings it again.
        if (report && errno != EACCES && errno != EPERM && errno != ENOENT)
            Log::line(QStringLiteral("⚠️ Tapwire: cannot read %1 (%2)").arg(path, errnoText(errno)));
        return;
    }
    if (!m_options.isKeyboard(fd)) {
        ::close(fd);
        return;
    }
    Device device;
    device.name = path;
    device.fd = fd;
    // Keys already held when it is opened count as down, so their release is not a stray one.
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGKEY(sizeof keys), keys) >= 0) {
        for (int code = 0; code < keyCount; ++code) {
            if (testBit(keys, code)) {
                device.down[code] = true;
                m_down[code] = true;
            }
        }
    }
    m_devices[fd] = std::move(device);
    m_deviceCount = static_cast<int>(m_devices.size());
    if (report)
        Log::line(QStringLiteral("✅ Tapwire: reading the keyboard %1").arg(path));
}

bool EvdevKeySource::open(QString* failure) {
    if (m_wakeFd < 0) {
        *failure = QStringLiteral("cannot create a wake-up descriptor");
        return false;
    }
    m_standInCode = kernelKeyCode(m_options.fnStandInKey);
    // Not fatal: the other keys still work, and a negative code matches no key in handleKey().
    if (m_standInCode < 0) {
        Log::line(QStringLiteral("⚠️ Tapwire: the keyboard has no \"%1\" key to stand in for fn")
                      .arg(m_options.fnStandInKey));
    }
    takePending();
    // With no folder, having no device yet is no failure: addDevice() can bring one later.
    if (m_options.directory.isEmpty())
        return true;
    // The watch is set before the folder is listed, so a keyboard plugged in between the two is
    // not missed; if both see it, openFromDirectory() drops the second sighting by its path.
    // Without a watch the keyboards present now are still read, but later ones go unnoticed.
    m_watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd >= 0 && inotify_add_watch(m_watchFd, QFile::encodeName(m_options.directory).constData(),
                                            IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
        ::close(m_watchFd);
        m_watchFd = -1;
    }
    const QStringList names =
        QDir(m_options.directory).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names)
        openFromDirectory(name, false);
    if (m_devices.empty()) {
        const Access found = access(m_options.directory);
        *failure = found.unreadableDevices > 0
                       ? QStringLiteral("no keyboard device in %1 can be read by this user (the input group can)")
                             .arg(m_options.directory)
                       : QStringLiteral("no keyboard device was found in %1").arg(m_options.directory);
        return false;
    }
    return true;
}

CGEventFlags EvdevKeySource::currentFlags() const {
    CGEventFlags flags = 0;
    for (int code = 0; code + xKeycodeOffset < keyCount; ++code) {
        if (m_down[code] && code != m_standInCode)
            flags |= flagOfModifierKey(KeyMap::virtualKeyCode(static_cast<std::uint32_t>(code + xKeycodeOffset)));
    }
    if (m_fnDown)
        flags |= EventFlags::secondaryFn;
    return flags;
}

// `value` is 0 for a release, 1 for a press and 2 for a repeat. The key state is updated before
// delivery is considered, and the flags passed on are those after the event.
void EvdevKeySource::handleKey(Device& device, std::uint16_t code, std::int32_t value, const Deliver& deliver) {
    // The last code let through is 247 (247 + 8 = 255), which also keeps the bitset indexes in
    // range.
    if (code + xKeycodeOffset >= keyCount)
        return; // beyond the X keycode range: no key the engine knows
    const bool press = value != 0;
    const bool repeat = value == 2;
    device.down[code] = press;
    const bool wasDown = m_down[code];
    // Down while any keyboard holds it.
    bool anyDown = press;
    // With Shift held on two keyboards, letting go of one leaves anyDown and wasDown both true, so
    // nothing is delivered until the second is released.
    for (const auto& [fd, other] : m_devices)
        anyDown = anyDown || other.down[code];
    m_down[code] = anyDown;
    const bool deliverNow = m_delivering.load();

    if (static_cast<int>(code) == m_standInCode) {
        if (anyDown == wasDown)
            return;
        m_fnDown = anyDown;
        if (deliverNow)
            deliver(KeyEvent{EventType::flagsChanged, KeyCodes::function, currentFlags(), 0});
        return;
    }
    const std::int64_t keyCode = KeyMap::virtualKeyCode(static_cast<std::uint32_t>(code + xKeycodeOffset));
    if (keyCode < 0)
        return;
    // Only a real change is reported, so repeats of a held modifier are dropped. Caps lock comes
    // through here without a flag of its own.
    if (flagOfModifierKey(keyCode) || keyCode == KeyCodes::capsLock) {
        if (anyDown != wasDown && deliverNow)
            deliver(KeyEvent{EventType::flagsChanged, keyCode, currentFlags(), 0});
        return;
    }
    if (!deliverNow)
        return;
    // A press of a key already down, even on another keyboard, is marked as autorepeat rather than
    // as a new press.
    if (press)
        deliver(KeyEvent{EventType::keyDown, keyCode, currentFlags(), (wasDown || repeat) ? 1 : 0});
    else if (wasDown && !anyDown)
        deliver(KeyEvent{EventType::keyUp, keyCode, currentFlags(), 0});
}

// False (with the reason) when the device can give no more.
bool EvdevKeySource::readDevice(Device& device, const Deliver& deliver, QString* why) {
    std::array<char, readChunk> buffer;
    for (;;) {
        const ssize_t got = ::read(device.fd, buffer.data(), buffer.size());
        if (got == 0) {
            *why = QStringLiteral("its input ended");
            return false;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            *why = errno == ENODEV ? QStringLiteral("it was removed") : errnoText(errno);
            return false;
        }
        device.pending.insert(device.pending.end(), buffer.data(), buffer.data() + got);
        std::size_t used = 0;
        // A read may end inside an event. With 24-byte events, 100 bytes give four events and the
        // last 4 bytes wait in `pending` for the next read.
        while (device.pending.size() - used >= sizeof(input_event)) {
            input_event event;
            std::memcpy(&event, device.pending.data() + used, sizeof event);
            used += sizeof event;
            if (event.type == EV_KEY && event.value >= 0 && event.value <= 2)
                handleKey(device, event.code, event.value, deliver);
            if (m_closing)
                break;
        }
        device.pending.erase(device.pending.begin(), device.pending.begin() + static_cast<std::ptrdiff_t>(used));
        if (m_closing)
            return true;
    }
}

// The device leaves the map before its keys are released, so handleKey() counts only the remaining
// keyboards: a key also held on another one stays down. The iterator and references into the entry
// are invalid afterwards.
void EvdevKeySource::dropDevice(std::map<int, Device>::iterator it, const QString& why, const Deliver& deliver) {
    Device device = std::move(it->second);
    m_devices.erase(it);
    m_deviceCount = static_cast<int>(m_devices.size());
    ::close(device.fd);
    Log::line(QStringLiteral("⚠️ Tapwire: the keyboard %1 went away (%2)").arg(device.name, why));
    // Its held keys will never be seen released: release them now, so no hold outlives its keyboard.
    for (int code = 0; code < keyCount; ++code) {
        if (device.down[code]) {
            device.down[code] = false;
            handleKey(device, static_cast<std::uint16_t>(code), 0, deliver);
        }
    }
}

void EvdevKeySource::readWatch() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_watchFd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        // Records vary in length: each header is followed by `len` bytes of name, so the next one
        // starts past both.
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0)
                openFromDirectory(QFile::decodeName(event->name), true);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

KeyEventSource::RunEnd EvdevKeySource::run(const Deliver& deliver, const std::function<void()>& live,
                                           QString* failure) {
    if (live)
        live();
    for (;;) {
        if (m_closing)
            return RunEnd::closed;
        takePending();
        // Rebuilt every round, since devices come and go. The wake descriptor is at 0 and the
        // watch, if there is one, at 1.
        std::vector<pollfd> fds;
        fds.push_back({m_wakeFd, POLLIN, 0});
        if (m_watchFd >= 0)
            fds.push_back({m_watchFd, POLLIN, 0});
        const std::size_t firstDevice = fds.size();
        for (const auto& [fd, device] : m_devices)
            fds.push_back({fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            *failure = QStringLiteral("cannot wait for the keyboard devices (%1)").arg(errnoText(errno));
            return RunEnd::lost;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t bytes = ::read(m_wakeFd, &count, sizeof count);
        }
        if (m_closing)
            return RunEnd::closed;
        for (std::size_t i = firstDevice; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Looked up again by descriptor, because dropDevice() erases map entries while this
            // list is being walked.
            const auto it = m_devices.find(fds[i].fd);
            if (it == m_devices.end())
                continue;
            // What is buffered is read before a hang-up is believed.
            QString why;
            const bool more = readDevice(it->second, deliver, &why);
            if (m_closing)
                return RunEnd::closed;
            if (!more)
                dropDevice(it, why, deliver);
        }
        // Comes after the devices: when a keyboard is replugged under the same path, the old entry
        // must be dropped first, or openFromDirectory() would take the new node for one already
        // read.
        if (m_watchFd >= 0 && fds.size() > 1 && (fds[1].revents & POLLIN))
            readWatch();
    }
}

} // namespace Tapwire
