#pragma once

#include "KeyEventSource.h"
#include "Tapwire/Export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Tapwire {

// The system-wide keyboard under sway, which shows no client the keys held in other windows: each
// grabbed combination becomes a pair of runtime bindings over sway's IPC socket (SWAYSOCK), a
// press without repeat and a release, each running `nop` with our tag, and the `binding` events
// they raise become the key events the engine matches. sway keeps the bound keys from the window
// in front. A release that never comes (a modifier let go before the key) is taken as given after
// `lostReleaseLimit`. sway's `reload` drops runtime bindings: they are made again when it reports
// the reload.
class TAPWIRE_EXPORT SwayKeySource final : public WakingKeySource {
public:
    static constexpr std::chrono::seconds lostReleaseLimit{120};
    static constexpr std::chrono::milliseconds commandLimit{2000};

    struct Options {
        QString fnStandInKey = QStringLiteral("Menu"); // a keysym name
        QString socketPath;                            // empty: SWAYSOCK
        // How long a press waits for its release before it counts as let go.
        std::chrono::milliseconds lostReleaseLimit = SwayKeySource::lostReleaseLimit;
        static Options configured();
    };

    // Whether a sway IPC socket is named and answers.
    static bool available();

    SwayKeySource();
    explicit SwayKeySource(Options options);
    ~SwayKeySource() override;

    bool open(QString* failure) override;
    RunEnd run(const Deliver& deliver, const std::function<void()>& live, QString* failure) override;

    // The sway commands that bind (or unbind) one grab: its press and release bindings, each with
    // the tag `nop <tag> down|up <index>`. Empty when sway cannot bind it (fn with another key).
    static QStringList bindCommands(const KeyGrab& grab, int index, const QString& tag, const QString& fnStandIn,
                                    bool bind);

private:
    std::optional<QByteArray> command(const QString& text);
    void applyGrabs(); // tap thread
    void press(int index, const Deliver& deliver);
    void release(int index, const Deliver& deliver);
    void wake() override;

    Options m_options;
    QString m_tag;
    int m_events = -1; // the subscribed connection
    int m_wakeFd = -1;

    // Tap thread only.
    std::vector<KeyGrab> m_bound;
    struct Held {
        KeyGrab grab;
        std::chrono::steady_clock::time_point since;
    };
    std::map<int, Held> m_held; // by binding index
};

} // namespace Tapwire
