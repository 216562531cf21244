#pragma once

#include "KeyEventSource.h"
#include "Tapwire/Export.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class QDBusConnection;
class QObject;

namespace Tapwire {

// The system-wide keyboard through the desktop portal's GlobalShortcuts interface, for a Wayland
// desktop that shows no client the keys held in other windows but binds shortcuts for it (KWin,
// GNOME 48). Each grabbed combination becomes one shortcut of a session named by a fixed token;
// its Activated and Deactivated signals become the key events the engine matches. The desktop
// keeps the bound keys from the window in front and may repeat Activated while a key is held:
// a press of a shortcut already down is dropped. A release that never comes counts as given
// `lostReleaseLimit` after the key was last seen down. Disabled, it holds no session, so the
// desktop keeps none of the keys.
class TAPWIRE_EXPORT PortalKeySource final : public WakingKeySource {
public:
    static constexpr std::chrono::seconds lostReleaseLimit{120};
    // A request may wait on a dialog the user answers.
    static constexpr std::chrono::seconds answerLimit{60};
    static constexpr std::chrono::milliseconds callLimit{5000};
    // The session's token: the desktop files the shortcuts under it (KDE names its component so).
    static constexpr const char* sessionToken = "vantiro";

    struct Options {
        QString fnStandInKey = QStringLiteral("Menu"); // a keysym name
        std::chrono::milliseconds lostReleaseLimit = PortalKeySource::lostReleaseLimit;
        std::chrono::milliseconds answerLimit = PortalKeySource::answerLimit;
        // The desktop entry's name, told to the portal's host registry before anything else on the
        // connection: GNOME's back end binds nothing for an application it cannot name. Empty: not
        // told (KDE files the shortcuts under the session token instead).
        QString applicationId;
        static Options configured();
    };

    // One shortcut as the portal takes it: its id and its trigger in the shortcut format of the
    // XDG specifications ("CTRL+ALT+v": upper-case modifiers, the key's lower-case keysym name).
    struct Shortcut {
        QString id;
        QString trigger;
        QString description;
        KeyGrab grab;
    };
    // Empty trigger when the portal cannot bind it (a modifier key alone, fn with another key).
    static Shortcut shortcutFor(const KeyGrab& grab, const QString& fnStandIn);

    // Whether a portal back end installed under `dirs` binds global shortcuts for a desktop of
    // `currentDesktop` (XDG_CURRENT_DESKTOP's colon-separated names): GNOME's does from 48 on.
    static bool offeredOn(const QString& currentDesktop, const QStringList& dirs = dataDirs());
    // XDG_DATA_DIRS, or its default.
    static QStringList dataDirs();
    // Whether `<applicationId>.desktop` lies in the applications folder of one of `dirs`: GNOME's
    // back end binds shortcuts only for an application the portal finds such an entry of.
    static bool desktopEntryFound(const QString& applicationId, const QStringList& dirs = entryDirs());
    // Where the portal looks for desktop entries: the user's data folder, then XDG_DATA_DIRS.
    static QStringList entryDirs();

    PortalKeySource();
    explicit PortalKeySource(Options options);
    ~PortalKeySource() override;

    bool open(QString* failure) override;
    RunEnd run(const Deliver& deliver, const std::function<void()>& live, QString* failure) override;

    // What the desktop reported for the bound shortcuts: id -> its description of the trigger
    // (empty: it stored no key for it).
    std::map<QString, QString> boundTriggers() const;
    // Presses dropped because their shortcut was already down (the desktop's repeats).
    int droppedRepeats() const { return m_droppedRepeats.load(); }

    class Session; // the tap thread's side, while run() runs

private:
    void wake() override;
    bool registerApplication(QDBusConnection& bus, QString* failure);

    Options m_options;
    QString m_connectionName;
    std::atomic<int> m_droppedRepeats{0};

    QObject* m_waker = nullptr; // lives on the tap thread while run() runs
    std::map<QString, QString> m_reported;

    friend class Session;
};

} // namespace Tapwire
