/*
 * Takes system-wide shortcuts from the desktop portal over D-Bus and turns each activation into
 * the key events a keyboard would have sent. open connects and checks that the portal has the
 * interface; run then keeps a Session on the tap thread, which opens a portal session, binds the
 * wanted grabs and waits in an event loop. Other threads change the shared state and post a poke,
 * upon which the Session compares what is wanted with what is bound and binds afresh if they
 * differ. While a key is recorded as held, new grabs wait.
 */
#include "PortalKeySource.h"

#include "Hotkeys.h"
#include "Log.h"
#include "Tapwire/Engine.h"
#include "Tapwire/KeyMap.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

using PortalShortcutList = QList<std::pair<QString, QVariantMap>>;
Q_DECLARE_METATYPE(PortalShortcutList)

namespace Tapwire {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");

// The keysym names of the US layout, which every stored shortcut's key codes are written against.
QString keysymName(std::uint8_t xKeycode) {
    // Compiled once and kept until exit. The context ignores the default names in the environment,
    // so a user's XKB settings cannot change which key a stored shortcut means. Either pointer may
    // be null after a failure, which the unref calls accept.
    struct Keymap {
        xkb_context* context = nullptr;
        xkb_keymap* keymap = nullptr;
        Keymap() {
            context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
            const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
            if (context)
                keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
        ~Keymap() {
            xkb_keymap_unref(keymap);
            xkb_context_unref(context);
        }
    };
    static const Keymap us;
    if (!us.keymap)
        return {};
    const xkb_keysym_t* symbols = nullptr;
    // Layout 0 and level 0 give the symbol without Shift, so X keycode 54 is named "c" and not
    // "C". Shift is written as a modifier of its own.
    const int count = xkb_keymap_key_get_syms_by_level(us.keymap, xKeycode, 0, 0, &symbols);
    if (count < 1)
        return {};
    char name[64];
    if (xkb_keysym_get_name(symbols[0], name, sizeof name) <= 0)
        return {};
    return QString::fromLatin1(name);
}

// The modifiers in the shortcut format's names, in the order the format writes them.
constexpr std::pair<CGEventFlags, const char*> triggerModifiers[] = {{EventFlags::control, "CTRL"},
                                                                     {EventFlags::alternate, "ALT"},
                                                                     {EventFlags::shift, "SHIFT"},
                                                                     {EventFlags::command, "LOGO"}};

// The left-hand key of each modifier, in the order they are pressed.
constexpr std::pair<CGEventFlags, std::int64_t> modifierKeys[] = {{EventFlags::control, KeyCodes::leftControl},
                                                                  {EventFlags::shift, KeyCodes::leftShift},
                                                                  {EventFlags::alternate, KeyCodes::leftOption},
                                                                  {EventFlags::command, KeyCodes::leftCommand}};

// Plays the presses one after another, the flags growing with each modifier: command and shift
// with C gives left shift with the shift flag, left command with both flags, then key down with
// both. What deliver returns is ignored, as there is no original event here to let through.
void deliverPress(const KeyGrab& grab, const KeyEventSource::Deliver& deliver) {
    if (grab.keyCode == -1) {
        deliver(KeyEvent{EventType::flagsChanged, KeyCodes::function, EventFlags::secondaryFn, 0});
        return;
    }
    CGEventFlags flags = 0;
    for (const auto& [flag, key] : modifierKeys) {
        if (!(grab.modifiers & flag))
            continue;
        flags |= flag;
        deliver(KeyEvent{EventType::flagsChanged, key, flags, 0});
    }
    deliver(KeyEvent{EventType::keyDown, grab.keyCode, flags, 0});
}

// Undoes deliverPress in reverse order. The key goes up while all flags are still set, then each
// modifier is taken out of the flags before its own event is sent: for command and shift, left
// command goes with only the shift flag remaining, then left shift with none.
void deliverRelease(const KeyGrab& grab, const KeyEventSource::Deliver& deliver) {
    if (grab.keyCode == -1) {
        deliver(KeyEvent{EventType::flagsChanged, KeyCodes::function, 0, 0});
        return;
    }
    CGEventFlags flags = grab.modifiers & EventFlags::matchingMask;
    deliver(KeyEvent{EventType::keyUp, grab.keyCode, flags, 0});
    for (auto key = std::rbegin(modifierKeys); key != std::rend(modifierKeys); ++key) {
        if (!(flags & key->first))
            continue;
        flags &= ~key->first;
        deliver(KeyEvent{EventType::flagsChanged, key->second, flags, 0});
    }
}

// The trigger is only a preference: the desktop may bind another key or none at all, so
// createSession reads back what it reports.
PortalShortcutList portalList(const std::vector<PortalKeySource::Shortcut>& shortcuts) {
    PortalShortcutList list;
    for (const PortalKeySource::Shortcut& shortcut : shortcuts)
        list.append({shortcut.id, QVariantMap{{QStringLiteral("description"), shortcut.description},
                                              {QStringLiteral("preferred_trigger"), shortcut.trigger}}});
    return list;
}

// The shortcuts a response reports: id -> the desktop's description of its trigger.
std::optional<std::map<QString, QString>> reportedShortcuts(const QVariantMap& results) {
    const auto it = results.constFind(QStringLiteral("shortcuts"));
    // No list at all differs from an empty one: createSession takes it as a sign that the
    // shortcuts have not been dealt with, and goes on to bind them.
    if (it == results.constEnd() || !it->canConvert<QDBusArgument>())
        return std::nullopt;
    PortalShortcutList list;
    it->value<QDBusArgument>() >> list;
    std::map<QString, QString> reported;
    for (const auto& [id, properties] : list)
        reported[id] = properties.value(QStringLiteral("trigger_description")).toString();
    return reported;
}

// `what` as a noun ("Vantiro's shortcuts"), `doing` as a verb phrase ("bind Vantiro's shortcuts").
QString responseFailure(uint code, const QString& what, const QString& doing) {
    if (code == 1)
        return QStringLiteral("the desktop refused %1").arg(what);
    return QStringLiteral("the desktop did not %1 (its dialog was cancelled, or it failed: response %2)")
        .arg(doing)
        .arg(code);
}

} // namespace

// The tap thread's side of a running source: the portal session, its signals and the held keys.
class PortalKeySource::Session : public QObject {
    Q_OBJECT
public:
    // Built on the tap thread, where its slots, timer and queued pokes then run. It keeps
    // references to the source and to deliver, so both must outlive it.
    Session(PortalKeySource& source, QDBusConnection bus, const Deliver& deliver)
        : m_source(source), m_bus(std::move(bus)), m_deliver(deliver) {
        m_lostTimer.setSingleShot(true);
        connect(&m_lostTimer, &QTimer::timeout, this, &Session::releaseLost);
        // The portal gone ends every session it held.
        m_watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { end(QStringLiteral("the desktop portal left the session bus")); });
        // Taken as whole messages: QtDBus 6.4 refuses to connect the typed slot (its timestamp).
        m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(activated(QDBusMessage)));
        m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
                      SLOT(deactivated(QDBusMessage)));
    }

    ~Session() override { closeSession(); }

    // Binds what the engine wants; false with the reason when the desktop would not.
    // Without shortcuts there is no session, so that the desktop keeps none of the keys, unless
    // `ask`: the first bind learns whether the desktop grants a session at all.
    bool bind(QString* failure, bool ask = false) {
        const std::vector<Shortcut> shortcuts = wanted();
        // The old session goes first so that its keys are given up before they are asked for
        // again, and m_bound is emptied so that a failed attempt leaves no stale entry behind.
        closeSession();
        m_bound.clear();
        if (shortcuts.empty() && !ask) {
            std::lock_guard lock(m_source.m_mutex);
            m_source.m_reported.clear();
            return true;
        }
        if (!createSession(shortcuts, failure))
            return false;
        // Records what was asked for, including shortcuts the desktop did not take. poke compares
        // against this, so a shortcut that was not taken does not make it bind again each time.
        for (const Shortcut& shortcut : shortcuts)
            m_bound[shortcut.id] = shortcut;
        return true;
    }

    // Runs until close() or until the session ends; true when closed.
    bool exec(QString* failure) {
        QEventLoop loop;
        m_loop = &loop;
        // The session may have ended, or close may have been called, while bind was still running.
        // There was no loop to stop then, so starting one now would wait for a signal that has
        // passed. A close after this check comes in as a queued poke.
        if (!m_source.m_closing && m_ended.isEmpty())
            loop.exec();
        m_loop = nullptr;
        if (!m_ended.isEmpty())
            *failure = m_ended;
        return m_ended.isEmpty();
    }

    // Another thread changed the grabs, the switch or asked to close.
    void poke() {
        if (m_source.m_closing) {
            quitLoops();
            return;
        }
        bool enabled;
        {
            std::lock_guard lock(m_source.m_mutex);
            enabled = m_source.m_enabled;
        }
        // A disabled source delivers nothing, so held keys are forgotten without a release. That
        // also lets the steps below go on and drop the session at once.
        if (!enabled)
            m_held.clear();
        if (!m_ended.isEmpty())
            return;
        // Binding again ends the session under a held key, whose release would never come: the
        // engine drops a held key's grab, so new grabs wait for the release.
        if (!m_held.empty())
            return;
        // Comparing ids is enough, because an id is the trigger text itself. Grabs that come out
        // the same leave the session alone; a difference, even of one shortcut, replaces the whole
        // session.
        std::vector<Shortcut> shortcuts = wanted();
        std::set<QString> ids, bound;
        for (const Shortcut& shortcut : shortcuts)
            ids.insert(shortcut.id);
        for (const auto& [id, shortcut] : m_bound)
            bound.insert(id);
        if (ids == bound)
            return;
        QString failure;
        if (!bind(&failure))
            end(failure);
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap& results) {
        m_response = std::make_pair(code, results);
        if (m_requestLoop)
            m_requestLoop->quit();
    }

    // Activated and Deactivated: (session o, shortcut id s, timestamp t, options a{sv}).
    void activated(const QDBusMessage& message) {
        QString id;
        if (!ours(message, &id) || !enabled())
            return;
        const auto shortcut = m_bound.find(id);
        if (shortcut == m_bound.end())
            return;
        if (const auto held = m_held.find(id); held != m_held.end()) {
            // The desktop repeats a held shortcut: no new press, but proof that it is still down.
            ++m_source.m_droppedRepeats;
            // Only the time moves, not the timer: when it fires, releaseLost sees that this key is
            // still recent and arms it again for the remaining time.
            held->second = std::chrono::steady_clock::now();
            return;
        }
        m_held[id] = std::chrono::steady_clock::now();
        deliverPress(shortcut->second.grab, m_deliver);
        armLostTimer();
    }

    // A release counts only for a key recorded as held, so one that releaseLost has already let go
    // is not delivered twice. The entry is erased before poke, which binds nothing while a key is
    // held.
    void deactivated(const QDBusMessage& message) {
        QString id;
        if (!ours(message, &id))
            return;
        const auto held = m_held.find(id);
        const auto shortcut = m_bound.find(id);
        if (held == m_held.end() || shortcut == m_bound.end())
            return;
        m_held.erase(held);
        deliverRelease(shortcut->second.grab, m_deliver);
        armLostTimer();
        poke(); // grabs that changed while the key was down
    }

    void closed() { end(QStringLiteral("the desktop closed the shortcuts session")); }

private:
    // The signals are subscribed for the portal as a whole, so the session path in the first
    // argument decides whether one is meant for this session. id is written only when the answer
    // is true.
    bool ours(const QDBusMessage& message, QString* id) const {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() < 2 || arguments[0].value<QDBusObjectPath>().path() != m_sessionPath)
            return false;
        *id = arguments[1].toString();
        return true;
    }

    bool enabled() const {
        std::lock_guard lock(m_source.m_mutex);
        return m_source.m_enabled;
    }

    // The shortcuts for the engine's grabs; none while disabled, so the keys reach the windows.
    std::vector<Shortcut> wanted() {
        std::vector<KeyGrab> grabs;
        {
            std::lock_guard lock(m_source.m_mutex);
            if (!m_source.m_closing && m_source.m_enabled)
                grabs = m_source.m_wanted;
        }
        // Sorted because unique removes only neighbouring duplicates; the same grab asked for
        // twice becomes one shortcut.
        std::sort(grabs.begin(), grabs.end());
        grabs.erase(std::unique(grabs.begin(), grabs.end()), grabs.end());
        std::vector<Shortcut> shortcuts;
        for (const KeyGrab& grab : grabs) {
            Shortcut shortcut = shortcutFor(grab, m_source.m_options.fnStandInKey);
            if (shortcut.trigger.isEmpty()) {
                // Later pokes come through here again, so the set keeps the warning to one per
                // grab in the life of this Session.
                if (m_unbindable.insert(grab).second)
                    Log::line(QStringLiteral("⚠️ Tapwire: the desktop's shortcut portal cannot bind %1 (a modifier "
                                             "key alone, or fn with another key)")
                                  .arg(Hotkeys::describe(grab.keyCode, grab.modifiers, grab.modifierOnly)));
                continue;
            }
            shortcuts.push_back(std::move(shortcut));
        }
        return shortcuts;
    }

    // One portal request: the call, then its Response signal. Nothing (with the reason) when the
    // call failed or no answer came in time.
    std::optional<std::pair<uint, QVariantMap>> request(const QString& method, QList<QVariant> arguments,
                                                        QVariantMap options, QString* failure) {
        // A fresh number per request gives each its own reply path. The portal builds that path
        // from the token and the caller's unique bus name, without the colon and with dots made
        // underscores: :1.42 becomes 1_42.
        const QString token = QStringLiteral("vantiro_%1").arg(++m_requests);
        QString sender = m_bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString expected = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        // Subscribed before the call: the answer may come before the call returns.
        const auto subscribe = [this](const QString& path, bool on) {
            if (on)
                m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                              SLOT(response(uint, QVariantMap)));
            else
                m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                                 SLOT(response(uint, QVariantMap)));
        };
        subscribe(expected, true);
        // An answer left from an earlier request must not be taken for this one's.
        m_response.reset();
        options.insert(QStringLiteral("handle_token"), token);
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
        arguments.append(options);
        call.setArguments(arguments);
        // The call returns just the handle of the request. The answer may have to wait for the
        // user in a dialog, so it comes as a signal and has a time limit of its own.
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(callLimit.count()));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            subscribe(expected, false);
            *failure = QStringLiteral("the desktop portal's %1 failed: %2").arg(method, reply.errorMessage());
            return std::nullopt;
        }
        const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        // A portal may choose another path than the expected one; then both are listened to until
        // the wait is over.
        if (handle != expected)
            subscribe(handle, true);
        if (!m_response && !m_source.m_closing) {
            QEventLoop loop;
            m_requestLoop = &loop;
            // The loop is the timer's context, so a timeout left over after an early answer dies
            // with the loop and cannot disturb a later request.
            QTimer::singleShot(m_source.m_options.answerLimit, &loop, &QEventLoop::quit);
            loop.exec();
            m_requestLoop = nullptr;
        }
        subscribe(expected, false);
        if (handle != expected)
            subscribe(handle, false);
        if (!m_response) {
            *failure = m_source.m_closing ? QStringLiteral("closed")
                                          : QStringLiteral("the desktop portal did not answer %1 within %2 s")
                                                .arg(method)
                                                .arg(m_source.m_options.answerLimit.count() / 1000.0);
            return std::nullopt;
        }
        return m_response;
    }

    bool createSession(const std::vector<Shortcut>& shortcuts, QString* failure) {
        const QVariant list = QVariant::fromValue(portalList(shortcuts));
        // KDE's back end of Plasma 5 takes the shortcuts with the session (it ignores those of
        // BindShortcuts, which only opens its settings); the others take them when bound.
        const auto created = request(QStringLiteral("CreateSession"), {},
                                     {{QStringLiteral("session_handle_token"), QLatin1String(sessionToken)},
                                      {QStringLiteral("shortcuts"), list}},
                                     failure);
        if (!created)
            return false;
        if (created->first != 0) {
            *failure = responseFailure(created->first, QStringLiteral("a shortcuts session"),
                                       QStringLiteral("open a shortcuts session"));
            return false;
        }
        const QVariant handle = created->second.value(QStringLiteral("session_handle"));
        // The handle may arrive as an object path or as a plain string, and both are read.
        m_sessionPath =
            handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (m_sessionPath.isEmpty()) {
            *failure = QStringLiteral("the desktop portal named no shortcuts session");
            return false;
        }
        m_bus.connect(portalService, m_sessionPath, sessionInterface, QStringLiteral("Closed"), this, SLOT(closed()));
        std::optional<std::map<QString, QString>> reported = reportedShortcuts(created->second);
        // The bind call is skipped only when the answer lists each wanted shortcut. With no
        // shortcuts an empty list is enough, while an answer without a list still leads to
        // BindShortcuts.
        const bool allTaken = reported && std::all_of(shortcuts.begin(), shortcuts.end(),
                                                      [&](const Shortcut& s) { return reported->contains(s.id); });
        if (!allTaken) {
            const auto bound =
                request(QStringLiteral("BindShortcuts"),
                        {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), list, QString()}, {}, failure);
            if (!bound)
                return false;
            reported = reportedShortcuts(bound->second);
            // GNOME 48 answers "failed" also when it bound them, and then lists what it bound; a
            // cancelled dialog lists nothing.
            const bool boundAnyway = bound->first == 2 && reported && !reported->empty();
            if (bound->first != 0 && !boundAnyway) {
                *failure = responseFailure(bound->first, QStringLiteral("Vantiro's shortcuts"),
                                           QStringLiteral("bind Vantiro's shortcuts"));
                return false;
            }
        }
        std::map<QString, QString> triggers = reported.value_or(std::map<QString, QString>{});
        // Neither case stops the session, since the other shortcuts may work. A missing id was not
        // taken; an id with an empty description was taken without a key.
        for (const Shortcut& shortcut : shortcuts) {
            const auto it = triggers.find(shortcut.id);
            if (it == triggers.end())
                Log::line(
                    QStringLiteral("⚠️ Tapwire: the desktop did not take the shortcut %1").arg(shortcut.trigger));
            else if (it->second.isEmpty())
                Log::line(
                    QStringLiteral("⚠️ Tapwire: the desktop bound no key to the shortcut %1 (another shortcut "
                                   "may hold it)")
                        .arg(shortcut.trigger));
        }
        // Published for boundTriggers, which takes the same lock. Locking only now keeps the
        // requests and the logging out of the mutex.
        std::lock_guard lock(m_source.m_mutex);
        m_source.m_reported = std::move(triggers);
        return true;
    }

    void closeSession() {
        if (m_sessionPath.isEmpty())
            return;
        // Disconnected first, so that closing the session here does not come back as closed() and
        // end the run.
        m_bus.disconnect(portalService, m_sessionPath, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(closed()));
        m_bus.call(
            QDBusMessage::createMethodCall(portalService, m_sessionPath, sessionInterface, QStringLiteral("Close")),
            QDBus::Block, int(callLimit.count()));
        m_sessionPath.clear();
    }

    // Aims at the key that has gone unseen the longest. With a limit of 10 s and a key last seen 4
    // s ago the timer is set to 6001 ms; a deadline already past gives 1 ms. The extra millisecond
    // makes up for the fraction the cast cuts off, which would otherwise set the timer just before
    // the deadline, when there is nothing to release yet.
    void armLostTimer() {
        if (m_held.empty()) {
            m_lostTimer.stop();
            return;
        }
        auto oldest = std::chrono::steady_clock::time_point::max();
        for (const auto& [id, since] : m_held)
            oldest = std::min(oldest, since);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            oldest + m_source.m_options.lostReleaseLimit - std::chrono::steady_clock::now());
        m_lostTimer.start(std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
    }

    // Lets go of each key the desktop has not mentioned for the limit, so a lost Deactivated
    // signal cannot leave it down for good. Keys still within the limit stay, and the timer is
    // armed again for them.
    void releaseLost() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (it->second + m_source.m_options.lostReleaseLimit > now) {
                ++it;
                continue;
            }
            Log::line(
                QStringLiteral("⚠️ Tapwire: the desktop reported no release within %1 s; the key counts as let go")
                    .arg(m_source.m_options.lostReleaseLimit.count() / 1000.0));
            // Copied before the erase, as the iterator names the entry. The id is still in m_bound
            // because poke does not bind again while a key is held.
            const KeyGrab grab = m_bound[it->first].grab;
            it = m_held.erase(it);
            deliverRelease(grab, m_deliver);
        }
        armLostTimer();
        poke();
    }

    // The first reason is kept and later ones are ignored. Once it is set, exec returns false and
    // run reports the source as lost, unless it is closing.
    void end(const QString& reason) {
        if (m_ended.isEmpty())
            m_ended = reason;
        m_sessionPath.clear(); // nothing left to close
        quitLoops();
    }

    // Both loops can be running at once: when poke binds again, the request waits in a loop inside
    // the one exec started. Quitting only the inner one would leave exec running.
    void quitLoops() {
        if (m_requestLoop)
            m_requestLoop->quit();
        if (m_loop)
            m_loop->quit();
    }

    PortalKeySource& m_source;
    QDBusConnection m_bus;
    const Deliver& m_deliver;
    QDBusServiceWatcher* m_watcher = nullptr;
    QString m_sessionPath;
    std::map<QString, Shortcut> m_bound;                             // by id
    std::map<QString, std::chrono::steady_clock::time_point> m_held; // by id: last seen down
    std::set<KeyGrab> m_unbindable;
    QTimer m_lostTimer;
    int m_requests = 0;
    std::optional<std::pair<uint, QVariantMap>> m_response;
    // Points at a loop on the stack of request and is null while none is waiting there; m_loop
    // does the same for exec.
    QEventLoop* m_requestLoop = nullptr;
    QEventLoop* m_loop = nullptr;
    // Empty while the session lives; once set it is not cleared, so a Session cannot be run again.
    QString m_ended;
};

PortalKeySource::Options PortalKeySource::Options::configured() {
    Options options;
    const QString standIn = Tapwire::fnStandInKey();
    if (!standIn.isEmpty())
        options.fnStandInKey = standIn;
    options.applicationId = Tapwire::portalApplicationId();
    return options;
}

// Answers from the portal description files alone, without the bus. The names in currentDesktop
// and UseIn are compared in lower case and one match is enough: "ubuntu:GNOME" fits a file with
// UseIn=gnome. The interface name must match exactly, and a file without UseIn does not count.
bool PortalKeySource::offeredOn(const QString& currentDesktop, const QStringList& dirs) {
    QStringList desktops;
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << name.toLower();
    const QString wanted = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
    for (const QString& dir : dirs) {
        const QDir portals(dir + QStringLiteral("/xdg-desktop-portal/portals"));
        for (const QString& name : portals.entryList({QStringLiteral("*.portal")}, QDir::Files)) {
            QFile file(portals.filePath(name));
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            QStringList interfaces, useIn;
            for (const QByteArray& raw : file.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                const auto values = [&line] {
                    return line.section(QLatin1Char('='), 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
                };
                if (line.startsWith(QLatin1String("Interfaces=")))
                    interfaces = values();
                else if (line.startsWith(QLatin1String("UseIn=")))
                    useIn = values();
            }
            if (!interfaces.contains(wanted))
                continue;
            for (const QString& use : useIn)
                if (desktops.contains(use.trimmed().toLower()))
                    return true;
        }
    }
    return false;
}

// An empty variable counts as unset and gives the standard directories. Empty parts are dropped,
// as they would turn into paths from the root.
QStringList PortalKeySource::dataDirs() {
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    return (dirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : dirs)
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

bool PortalKeySource::desktopEntryFound(const QString& applicationId, const QStringList& dirs) {
    if (applicationId.isEmpty())
        return false;
    for (const QString& dir : dirs) {
        const QFileInfo entry(dir + QStringLiteral("/applications/") + applicationId + QStringLiteral(".desktop"));
        if (entry.isFile() && entry.isReadable())
            return true;
    }
    return false;
}

QStringList PortalKeySource::entryDirs() {
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    return QStringList{home} + dataDirs();
}

PortalKeySource::Shortcut PortalKeySource::shortcutFor(const KeyGrab& grab, const QString& fnStandIn) {
    Shortcut shortcut;
    shortcut.grab = grab;
    shortcut.description =
        QStringLiteral("Vantiro %1").arg(Hotkeys::describe(grab.keyCode, grab.modifiers, grab.modifierOnly));
    const bool fnKey = grab.keyCode == -1 && grab.modifierOnly && (grab.modifiers & EventFlags::secondaryFn);
    if (fnKey) {
        shortcut.trigger = fnStandIn;
    } else if (!grab.modifierOnly && !(grab.modifiers & EventFlags::secondaryFn)) {
        const QString key = keysymName(KeyMap::xKeycode(grab.keyCode));
        if (!key.isEmpty()) {
            QStringList parts;
            for (const auto& [flag, name] : triggerModifiers)
                if (grab.modifiers & flag)
                    parts << QLatin1String(name);
            parts << key;
            shortcut.trigger = parts.join(QLatin1Char('+'));
        }
    }
    // The trigger names the shortcut: a changed combination is a new shortcut, not the old one
    // moved, so the desktop keeps no stale key for it.
    shortcut.id = shortcut.trigger;
    return shortcut;
}

PortalKeySource::PortalKeySource() : PortalKeySource(Options::configured()) {}

// The random part of the name gives each source its own connection; run and the destructor find it
// again by that name. The list type and its element type must both be registered before a shortcut
// list is first sent.
PortalKeySource::PortalKeySource(Options options)
    : m_options(std::move(options)),
      m_connectionName(QStringLiteral("tapwire-portal-") + QUuid::createUuid().toString(QUuid::Id128)) {
    qDBusRegisterMetaType<std::pair<QString, QVariantMap>>();
    qDBusRegisterMetaType<PortalShortcutList>();
}

PortalKeySource::~PortalKeySource() {
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool PortalKeySource::open(QString* failure) {
    // A connection of its own: its end ends the desktop's session with it.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected()) {
        *failure = QStringLiteral("no session bus for the desktop portal");
        return false;
    }
    // Registration comes before the other portal calls on this connection, because the portal ties
    // the application's identity to the connection. Without an id the step is left out.
    if (!m_options.applicationId.isEmpty() && !registerApplication(bus, failure))
        return false;
    // Asking starts the portal when the bus has not yet.
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Reading the version shows whether the interface exists; the number itself is not used.
    get.setArguments({shortcutsInterface, QStringLiteral("version")});
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(m_options.answerLimit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *failure = QStringLiteral("the desktop portal offers no global shortcuts (%1)").arg(reply.errorMessage());
        return false;
    }
    return true;
}

bool PortalKeySource::registerApplication(QDBusConnection& bus, QString* failure) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, registryInterface, QStringLiteral("Register"));
    call.setArguments({m_options.applicationId, QVariantMap{}});
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(m_options.answerLimit.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // A portal older than 1.20 has no registry: it names the application by other means or not at all.
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
        error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return true;
    if (reply.errorMessage().contains(QLatin1String("App info not found")))
        *failure = QStringLiteral("the desktop portal finds no desktop entry %1.desktop, so it cannot name Vantiro "
                                  "for the global shortcuts (install Vantiro's package)")
                       .arg(m_options.applicationId);
    else
        *failure = QStringLiteral("the desktop portal would not take Vantiro's application id %1: %2")
                       .arg(m_options.applicationId, reply.errorMessage());
    return false;
}

KeyEventSource::RunEnd PortalKeySource::run(const Deliver& deliver, const std::function<void()>& live,
                                            QString* failure) {
    Session session(*this, QDBusConnection(m_connectionName), deliver);
    {
        // Calls to wake before this point post nothing, yet no change is lost: the callers have
        // already altered the shared state, which bind reads afterwards.
        std::lock_guard lock(m_mutex);
        m_waker = &session;
    }
    // Runs before the Session is destroyed, on both ways out. wake posts under the same mutex, so
    // it finds either a live Session or null.
    const auto detach = [this] {
        std::lock_guard lock(m_mutex);
        m_waker = nullptr;
    };
    // Asking even without grabs shows at once whether the desktop allows a session, so live is not
    // called for a source that was refused one.
    if (!session.bind(failure, true)) {
        detach();
        // A close during bind can make it fail too, and must not be reported as a lost source.
        return m_closing ? RunEnd::closed : RunEnd::lost;
    }
    if (live)
        live();
    const bool closed = session.exec(failure);
    detach();
    return closed || m_closing ? RunEnd::closed : RunEnd::lost;
}

// Posts rather than calls, so poke runs on the tap thread, and not in the middle of deliver when
// the caller is on that thread already. The mutex is not recursive, so callers must have released
// it.
void PortalKeySource::wake() {
    std::lock_guard lock(m_mutex);
    if (auto* session = static_cast<Session*>(m_waker))
        QMetaObject::invokeMethod(
            session, [session] { session->poke(); }, Qt::QueuedConnection);
}

// Gives the desktop's own wording for each trigger by shortcut id, as a copy. The text is empty
// for a shortcut that got no key, and the map is empty when there was nothing to bind.
std::map<QString, QString> PortalKeySource::boundTriggers() const {
    std::lock_guard lock(m_mutex);
    return m_reported;
}

} // namespace Tapwire

#include "PortalKeySource.moc"
