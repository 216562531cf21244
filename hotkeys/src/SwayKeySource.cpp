/*
 * Turns key bindings made in a running sway into the key events the engine matches. open()
 * subscribes to sway's binding and workspace events and creates the wake descriptor; run() then
 * binds the wanted grabs and waits on both descriptors. Each binding carries a tagged "nop" text
 * with a grab's index in m_bound, which sway echoes back when the binding fires, and press() or
 * release() plays out the matching key sequence. wake() makes run() compare the wanted grabs with
 * the bound ones again. Because the echoed index is the only link to a grab, m_bound must stay in
 * step with the bindings sent.
 */
#include "SwayKeySource.h"

#include "Log.h"
#include "Tapwire/Engine.h"
#include "Tapwire/KeyMap.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <swayipc/SwayIpcWire.h>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Tapwire {

namespace {
using SwayIpcWire::bindingEvent;
using SwayIpcWire::workspaceEvent;

// A path set in the options wins over SWAYSOCK. The result is empty when neither is set, which
// open() treats as a failure.
QString socketOf(const SwayKeySource::Options& options) {
    return options.socketPath.isEmpty() ? qEnvironmentVariable("SWAYSOCK") : options.socketPath;
}

// sway's names of the modifiers in the flag bits every stored shortcut uses.
QStringList modifierNames(CGEventFlags flags) {
    QStringList names;
    if (flags & EventFlags::control)
        names << QStringLiteral("Ctrl");
    if (flags & EventFlags::shift)
        names << QStringLiteral("Shift");
    if (flags & EventFlags::alternate)
        names << QStringLiteral("Mod1");
    if (flags & EventFlags::command)
        names << QStringLiteral("Mod4");
    return names;
}

// The left-hand key of each modifier, in the order they are pressed.
constexpr std::pair<CGEventFlags, std::int64_t> modifierKeys[] = {{EventFlags::control, KeyCodes::leftControl},
                                                                  {EventFlags::shift, KeyCodes::leftShift},
                                                                  {EventFlags::alternate, KeyCodes::leftOption},
                                                                  {EventFlags::command, KeyCodes::leftCommand}};
} // namespace

SwayKeySource::Options SwayKeySource::Options::configured() {
    Options options;
    const QString standIn = Tapwire::fnStandInKey();
    if (!standIn.isEmpty())
        options.fnStandInKey = standIn;
    return options;
}

// The variable alone proves little, as it can outlive the sway that set it, so a version request
// has to be answered too.
bool SwayKeySource::available() {
    const QString path = qEnvironmentVariable("SWAYSOCK");
    return !path.isEmpty() && SwayIpcWire::request(path, SwayIpcWire::getVersion, {}, commandLimit).has_value();
}

SwayKeySource::SwayKeySource() : SwayKeySource(Options::configured()) {}

// The process id in the tag lets run() tell its own bindings from the user's and from those of
// another instance.
SwayKeySource::SwayKeySource(Options options)
    : m_options(std::move(options)), m_tag(QStringLiteral("vantiro-%1").arg(QCoreApplication::applicationPid())) {}

SwayKeySource::~SwayKeySource() {
    if (m_events >= 0)
        ::close(m_events);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Builds one press and one release command for each spelling of the grab. With tag T, index 2 and
// Ctrl+Shift on keycode 55, binding gives "bindcode --no-repeat Ctrl+Shift+55 nop T down 2" and
// "bindcode --release Ctrl+Shift+55 nop T up 2". Unbinding gives the same flags and keys after
// "unbindcode", without the nop part. An empty list means the grab cannot be bound.
QStringList SwayKeySource::bindCommands(const KeyGrab& grab, int index, const QString& tag, const QString& fnStandIn,
                                        bool bind) {
    const bool fnKey = grab.keyCode == -1 && grab.modifierOnly && (grab.modifiers & EventFlags::secondaryFn);
    if (!fnKey && (grab.modifiers & EventFlags::secondaryFn))
        return {};    // the stand-in is no modifier to sway
    QStringList keys; // each spelling sway may match the press by
    QString verb;
    if (fnKey) {
        verb = QStringLiteral("bindsym");
        keys << fnStandIn;
    } else {
        const std::uint8_t code = KeyMap::xKeycode(grab.keyCode);
        if (code == 0)
            return {};
        verb = QStringLiteral("bindcode");
        QStringList names = modifierNames(grab.modifiers & EventFlags::matchingMask);
        const QString codeText = QString::number(code);
        if (grab.modifierOnly) {
            // A modifier key alone: whether its own modifier counts as held is sway's to decide.
            const QStringList own = modifierNames(flagOfModifierKey(grab.keyCode));
            // With Ctrl held and a Shift key of keycode 50 as the grab, others is Ctrl and own is
            // Shift, giving "Ctrl+50" and "Ctrl+Shift+50". If sway fires both for one press,
            // press() drops the second, and release() ignores a second release in the same way.
            QStringList others = names;
            for (const QString& name : own)
                others.removeAll(name);
            keys << (others + QStringList{codeText}).join(QLatin1Char('+'));
            if (!own.isEmpty())
                keys << (others + own + QStringList{codeText}).join(QLatin1Char('+'));
        } else {
            keys << (names + QStringList{codeText}).join(QLatin1Char('+'));
        }
    }
    const QString prefix = bind ? verb : QStringLiteral("un") + verb;
    QStringList commands;
    for (const QString& key : keys) {
        QString press = QStringLiteral("%1 --no-repeat %2").arg(prefix, key);
        QString release = QStringLiteral("%1 --release %2").arg(prefix, key);
        if (bind) {
            press += QStringLiteral(" nop %1 down %2").arg(tag).arg(index);
            release += QStringLiteral(" nop %1 up %2").arg(tag).arg(index);
        }
        commands << press << release;
    }
    return commands;
}

// Takes the socket path, not m_events, so command replies do not mix with the events run() reads
// there.
std::optional<QByteArray> SwayKeySource::command(const QString& text) {
    return SwayIpcWire::request(socketOf(m_options), SwayIpcWire::runCommand, text.toUtf8(), commandLimit);
}

bool SwayKeySource::open(QString* failure) {
    const QString path = socketOf(m_options);
    if (path.isEmpty()) {
        *failure = QStringLiteral("no sway IPC socket is named (SWAYSOCK)");
        return false;
    }
    m_events = SwayIpcWire::connectTo(path);
    if (m_events < 0) {
        *failure = QStringLiteral("sway's IPC socket %1 does not answer").arg(path);
        return false;
    }
    // One deadline covers both the write and the read, so the subscription as a whole is bounded
    // by commandLimit.
    const QDeadlineTimer deadline(commandLimit);
    std::optional<SwayIpcWire::Message> reply;
    if (SwayIpcWire::writeMessage(m_events, SwayIpcWire::subscribe, QByteArrayLiteral("[\"binding\", \"workspace\"]"),
                                  deadline))
        reply = SwayIpcWire::readMessage(m_events, deadline);
    // A missing reply, unreadable JSON and an explicit refusal all end up here, since each yields
    // false for "success".
    if (!reply || !QJsonDocument::fromJson(reply->payload).object().value(QLatin1String("success")).toBool()) {
        *failure = QStringLiteral("sway refused to report its bindings");
        return false;
    }
    // Non-blocking, so neither wake() nor the read in run() can stall on it.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        *failure = QStringLiteral("no event descriptor for the key source");
        return false;
    }
    return true;
}

// The descriptor's counter adds up writes and one read resets it, so several wakes before run()
// gets to it cost a single applyGrabs().
void SwayKeySource::wake() {
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

// Makes sway's bindings equal to the wanted grabs, or to none while disabled or closing. The list
// is copied under the lock, so the lock is not held during the exchanges with sway.
void SwayKeySource::applyGrabs() {
    std::vector<KeyGrab> wanted;
    {
        std::lock_guard lock(m_mutex);
        if (m_enabled && !m_closing)
            wanted = m_wanted;
    }
    // Sorting and removing duplicates makes the comparison with m_bound independent of the order
    // of the requests, and binds a combination asked for twice only once.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted == m_bound)
        return;
    // Everything is unbound even if one grab changed, because indices shift: going from A, C to A,
    // B, C moves C from 1 to 2, and its old binding would still report 1.
    for (std::size_t i = 0; i < m_bound.size(); ++i)
        for (const QString& text : bindCommands(m_bound[i], int(i), m_tag, m_options.fnStandInKey, false))
            command(text);
    m_bound.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const QStringList commands = bindCommands(wanted[i], int(i), m_tag, m_options.fnStandInKey, true);
        if (commands.isEmpty())
            Log::line(QStringLiteral("⚠️ Tapwire: sway cannot bind a combination of fn with another key"));
        for (const QString& text : commands) {
            // sway answers with an array holding one result per command. Each text is a single
            // command, so the first result decides; no reply counts as a refusal.
            const std::optional<QByteArray> reply = command(text);
            const QJsonArray results = reply ? QJsonDocument::fromJson(*reply).array() : QJsonArray{};
            if (results.isEmpty() || !results.first().toObject().value(QLatin1String("success")).toBool())
                Log::line(QStringLiteral("⚠️ Tapwire: sway did not take \"%1\"").arg(text));
        }
    }
    // Grabs that could not be bound keep their place too, so the positions still match the indices
    // in the commands sent.
    m_bound = std::move(wanted);
}

// Plays a grab as if typed by hand. Ctrl+Shift+V becomes Ctrl down with flags Ctrl, Shift down
// with Ctrl and Shift, then V down with both. An index out of range or already held is dropped.
void SwayKeySource::press(int index, const Deliver& deliver) {
    if (index < 0 || index >= int(m_bound.size()) || m_held.contains(index))
        return;
    const KeyGrab grab = m_bound[std::size_t(index)];
    // The grab is copied into m_held, so release() can undo exactly what was pressed even if
    // applyGrabs() has since replaced m_bound.
    m_held[index] = Held{grab, std::chrono::steady_clock::now()};
    if (grab.keyCode == -1) {
        deliver(KeyEvent{EventType::flagsChanged, KeyCodes::function, EventFlags::secondaryFn, 0});
        return;
    }
    CGEventFlags flags = 0;
    for (const auto& [flag, key] : modifierKeys) {
        // A modifier that is itself the grabbed key is left out here, as it is delivered last,
        // after the others.
        if (!(grab.modifiers & flag) || (grab.modifierOnly && flag == flagOfModifierKey(grab.keyCode)))
            continue;
        flags |= flag;
        deliver(KeyEvent{EventType::flagsChanged, key, flags, 0});
    }
    if (grab.modifierOnly)
        deliver(KeyEvent{EventType::flagsChanged, grab.keyCode, flags | flagOfModifierKey(grab.keyCode), 0});
    else
        deliver(KeyEvent{EventType::keyDown, grab.keyCode, flags, 0});
}

// Mirrors press() backwards: for Ctrl+Shift+V, V goes up with both flags, then Shift with Ctrl
// left, then Ctrl with none. A release without a recorded press does nothing.
void SwayKeySource::release(int index, const Deliver& deliver) {
    const auto it = m_held.find(index);
    if (it == m_held.end())
        return;
    const KeyGrab grab = it->second.grab;
    m_held.erase(it);
    if (grab.keyCode == -1) {
        deliver(KeyEvent{EventType::flagsChanged, KeyCodes::function, 0, 0});
        return;
    }
    // A grabbed modifier's own flag is taken out first, since the event for its release must no
    // longer show it as held.
    CGEventFlags flags = grab.modifiers & EventFlags::matchingMask & ~flagOfModifierKey(grab.keyCode);
    if (grab.modifierOnly)
        deliver(KeyEvent{EventType::flagsChanged, grab.keyCode, flags, 0});
    else
        deliver(KeyEvent{EventType::keyUp, grab.keyCode, flags, 0});
    for (auto key = std::rbegin(modifierKeys); key != std::rend(modifierKeys); ++key) {
        if (!(flags & key->first))
            continue;
        flags &= ~key->first;
        deliver(KeyEvent{EventType::flagsChanged, key->second, flags, 0});
    }
}

KeyEventSource::RunEnd SwayKeySource::run(const Deliver& deliver, const std::function<void()>& live, QString* failure) {
    // The first bindings are requested before live() is called.
    applyGrabs();
    if (live)
        live();
    const QString downPrefix = QStringLiteral("nop %1 down ").arg(m_tag);
    const QString upPrefix = QStringLiteral("nop %1 up ").arg(m_tag);
    for (;;) {
        if (m_closing) {
            applyGrabs(); // none: the keys go back to the windows
            return RunEnd::closed;
        }
        // The oldest held key bounds the wait: its release may never come.
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_held.begin(); it != m_held.end();) {
            const auto end = it->second.since + m_options.lostReleaseLimit;
            if (end <= now) {
                const int index = it->first;
                // release() erases this entry, so the iterator has to move on first.
                ++it;
                Log::line(
                    QStringLiteral("⚠️ Tapwire: sway reported no release within %1 s; the key counts as let go")
                        .arg(m_options.lostReleaseLimit.count() / 1000.0));
                release(index, deliver);
                continue;
            }
            // The cast rounds down, so one millisecond is added: with 0.4 ms left, poll would
            // otherwise get 0 and the loop would spin until the limit passed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
            ++it;
        }
        pollfd fds[2] = {{m_events, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            // A signal only interrupted the wait; going round again also works out the timeout
            // afresh.
            if (errno == EINTR)
                continue;
            *failure =
                QStringLiteral("cannot wait for sway's events (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
            return RunEnd::lost;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
            applyGrabs();
        }
        // Hang-ups and errors are taken too, so that a dead connection reaches readMessage(),
        // fails there and ends the run instead of waking poll over and over.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const auto message = SwayIpcWire::readMessage(m_events, QDeadlineTimer(commandLimit));
            if (!message) {
                *failure = QStringLiteral("sway's IPC connection ended");
                return RunEnd::lost;
            }
            if (message->type == workspaceEvent) {
                // sway's reload drops every runtime binding: ours are made again.
                if (QJsonDocument::fromJson(message->payload).object().value(QLatin1String("change")).toString() ==
                    QLatin1String("reload")) {
                    // Without clearing m_bound, applyGrabs() would find the wanted list unchanged
                    // and bind nothing.
                    m_bound.clear();
                    m_held.clear();
                    applyGrabs();
                }
                continue;
            }
            if (message->type != bindingEvent)
                continue;
            const QJsonObject binding =
                QJsonDocument::fromJson(message->payload).object().value(QLatin1String("binding")).toObject();
            // Bindings from the user's own configuration arrive here as well; only texts starting
            // with this instance's prefixes and ending in a number are acted on.
            const QString text = binding.value(QLatin1String("command")).toString();
            bool ok = false;
            if (text.startsWith(downPrefix)) {
                const int index = text.mid(downPrefix.size()).toInt(&ok);
                if (ok)
                    press(index, deliver);
            } else if (text.startsWith(upPrefix)) {
                const int index = text.mid(upPrefix.size()).toInt(&ok);
                if (ok)
                    release(index, deliver);
            }
        }
    }
}

} // namespace Tapwire
