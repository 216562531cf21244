/*
 * Finds out what the running desktop offers and turns it into lines of text for the console. run()
 * fills a Facts value, starting the slow questions (keyring, microphone, global shortcuts) before
 * it waits for their answers, so that they overlap. missing() and desktopNotes() then work from
 * those facts alone, without asking the system anything. A fact that is not gathered keeps its
 * default, so the desktop checks in run() must match the ones under which the two functions read
 * it.
 */
#include "shell/LaunchReport.h"

#include "common/UserSettings.h"
#include "settings/ShortcutsView.h"

#include "VTSTT/SpeechEnvironment.h"
#include "VTSTT/SpeechRecognizer.h"

#include "linux/PortalScreenshot.h"
#include "linux/PulseAudioInputControl.h"
#include "linux/SecretServiceStore.h"
#include "linux/SwayDesktop.h"
#include "linux/WlrPasteboard.h"
#include "platform/AudioInputControl.h"
#include "platform/Console.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"
#include "platform/SecretStore.h"
#include "platform/Workers.h"

#include <Tapwire/Engine.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QtConcurrent>

#include <QFutureWatcher>

#include <optional>

#include <qcoro/qcorosignal.h>

namespace {
// Worded as the end of a sentence: missing() puts it after a colon or after "or".
QString toggleBinding() {
    return QStringLiteral("bind the command 'Vantiro --toggle' to a key in GNOME %1 (one press starts listening, "
                          "the next sends the request)")
        .arg(QLatin1String(LaunchReport::gnomeShortcutPath));
}

// The portal and GNOME's back end, running or started on demand by the session bus: a question to
// the bus itself, which answers at once.
bool screenshotPortalPresent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no portal to reach.
    if (!bus.isConnected())
        return false;
    QStringList names;
    // A portal that has not started yet is only in the activatable list, so both lists are joined.
    // A call that fails adds no names.
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QLatin1String(method)));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            names << reply.arguments().constFirst().toStringList();
    }
    // The portal's front end alone is not enough: GNOME's back end must be there as well.
    return names.contains(QLatin1String("org.freedesktop.portal.Desktop")) &&
           names.contains(QLatin1String("org.freedesktop.impl.portal.desktop.gnome"));
}

} // namespace

// The order of the checks is the order of the printed lines, and an empty list means that nothing
// is missing. A lack that follows from another is often left out, so that the list names the
// cause.
QStringList LaunchReport::missing(const Facts& facts) {
    QStringList lines;
    // A GNOME Wayland session with Vantiro as an X11 client. The GNOME advice on the tray, the
    // voice key and the screenshot portal depends on this.
    const bool onXwayland =
        facts.desktop == DesktopSession::Kind::gnomeWayland && facts.platformName == QLatin1String("xcb");
    // One branch at most describes the display: sway, Plasma on its Wayland platform, or another
    // platform that is not X11. Plasma through "xcb" matches none of them and gets no line here.
    if (facts.desktop == DesktopSession::Kind::sway) {
        // sway's own means stand in for X11's: only what they do not give here is named.
        QStringList absent;
        if (!facts.sway.bindings)
            absent << QStringLiteral("global hotkeys (sway's IPC socket does not answer)");
        // Missing keystrokes are named only when the selections work; otherwise the line on
        // selections already covers copy and paste.
        if (!facts.sway.selections)
            absent << QStringLiteral("selection capture and paste-back (the compositor offers no data control)");
        else if (!facts.sway.keystrokes)
            absent << QStringLiteral("copy and paste keystrokes (the compositor offers no virtual keyboard)");
        if (!facts.sway.sparkle)
            absent << QStringLiteral("the cursor sparkle");
        // The lacks share one line: with neither bindings nor sparkle it ends in "global hotkeys
        // (...); the cursor sparkle".
        if (!absent.isEmpty())
            lines << QStringLiteral("on sway (platform \"%1\") these are not available: %2")
                         .arg(facts.platformName, absent.join(QStringLiteral("; ")));
        // Stands apart from the joined line because it names a package and what happens to
        // requests.
        if (!facts.sway.screenshot)
            lines << QStringLiteral("no screenshot portal for sway (the xdg-desktop-portal-wlr package gives it, "
                                    "with PipeWire running): requests go without the screen");
    } else if (facts.desktop == DesktopSession::Kind::plasma && facts.platformName == QLatin1String("wayland")) {
        // KWin's data control serves both selections, its fake input the keystrokes, its layer
        // shell the sparkle and the desktop portal the hotkeys.
        QStringList absent;
        // The portal client's reason goes into the text when there is one; with an empty reason
        // the first wording avoids a bare colon.
        if (!facts.plasma.hotkeys && facts.plasma.hotkeysFailure.isEmpty())
            absent << QStringLiteral("global hotkeys ('Vantiro --toggle' bound to a key in System Settings > "
                                     "Shortcuts still starts and stops listening)");
        else if (!facts.plasma.hotkeys)
            absent << QStringLiteral("global hotkeys (%1: 'Vantiro --toggle' bound to a key in System Settings > "
                                     "Shortcuts still starts and stops listening)")
                          .arg(facts.plasma.hotkeysFailure);
        if (!facts.plasma.selections)
            absent << QStringLiteral("selection capture and paste-back (the compositor offers no data control)");
        else if (!facts.plasma.keystrokes)
            absent << QStringLiteral("copy and paste keystrokes (KWin allows fake input only to a program whose "
                                     "installed desktop entry names it: install Vantiro's package)");
        if (!facts.plasma.sparkle)
            absent << QStringLiteral("the cursor sparkle");
        if (!absent.isEmpty())
            lines << QStringLiteral("on Plasma (platform \"%1\") these are not available: %2")
                         .arg(facts.platformName, absent.join(QStringLiteral("; ")));
        // KWin's own answer matters only once the portal is there, so at most one of these two
        // lines appears.
        if (!facts.plasma.screenshot)
            lines << QStringLiteral("no screenshot portal for Plasma (the xdg-desktop-portal-kde package gives it): "
                                    "requests go without the screen");
        else if (!facts.plasma.kwinScreenshots)
            lines << QStringLiteral("no screenshots from KWin, which takes them only while it composites with "
                                    "OpenGL: requests go without the screen");
    } else if (facts.platformName != QLatin1String("xcb")) {
        lines << QStringLiteral("no X11 display (platform \"%1\"): global hotkeys, selection capture, paste-back "
                                "and the cursor sparkle are not available")
                     .arg(facts.platformName);
    }
    // Only GNOME gets the advice on the extension; elsewhere the line just tells how to open the
    // window.
    if (!facts.trayAvailable && onXwayland)
        lines << QStringLiteral("no system tray is running: GNOME shows one with the AppIndicator extension (install "
                                "gnome-shell-extension-appindicator, run 'gnome-extensions enable %1', log in again); "
                                "until then start Vantiro again to open its window")
                     .arg(QLatin1String(appIndicatorExtension));
    else if (!facts.trayAvailable)
        lines << QStringLiteral("no system tray is running: start Vantiro again to open its window");
    // When the portal is the key source and has bound the keys, nothing is printed and the advice
    // below is passed over as well.
    if (onXwayland && facts.gnomeShortcuts.chosen) {
        // Both texts go in with one arg() call, so a "%2" inside the failure text would not be
        // taken for a place marker.
        if (!facts.gnomeShortcuts.bound)
            lines << QStringLiteral("holding the voice key (%1): %2")
                         .arg(facts.gnomeShortcuts.failure.isEmpty()
                                  ? QStringLiteral("the desktop portal's global shortcuts did not come up")
                                  : facts.gnomeShortcuts.failure,
                              toggleBinding());
    } else if (onXwayland && !(facts.keyboardDevicesChosen && facts.readableKeyboards > 0)) {
        // Added before the general advice below, not in its place: the toggle command and the
        // keyboard devices remain as other ways.
        if (facts.gnomeShortcuts.entryMissing)
            lines << QStringLiteral("holding the voice key in every window needs Vantiro's package installed: GNOME's "
                                    "global shortcuts are bound only for an application the desktop portal finds a "
                                    "desktop entry of (%1.desktop)")
                         .arg(QLatin1String(ShortcutsView::gnomeApplicationId));
        // Cuts the label at its first " (": a label like "Some switch (a note)" would give "Some
        // switch".
        const QString switchName =
            QString::fromUtf8(ShortcutsView::keyboardDevicesLabel).section(QLatin1String(" ("), 0, 0);
        // With readable keyboards only the switch is left to turn on. With none, the user must
        // join the input group first, even if the switch is already on.
        if (facts.readableKeyboards > 0)
            lines << QStringLiteral("holding the voice key is seen only while an X11 window is in front: turn on "
                                    "\"%1\" in Vantiro's Settings > Shortcuts, or %2")
                         .arg(switchName, toggleBinding());
        else
            lines << QStringLiteral("holding the voice key is seen only while an X11 window is in front: join the "
                                    "input group ('sudo adduser $USER input', log in again) and turn on \"%1\" in "
                                    "Vantiro's Settings > Shortcuts, or %2")
                         .arg(switchName, toggleBinding());
    }
    if (onXwayland && !facts.screenshotPortal)
        lines << QStringLiteral("no screenshot portal (the xdg-desktop-portal-gnome package gives it): requests go "
                                "without the screen");
    // A keyring that cannot be reached says nothing about the key, so the line on the key is left
    // out then.
    if (!facts.keyringAvailable)
        lines << QStringLiteral("the keyring is not available: API keys can be neither read nor stored");
    else if (!facts.providerKeyStored)
        lines << QStringLiteral("no API key is stored for %1: set one in the keyring (see the README)")
                     .arg(facts.provider);
    if (!facts.microphoneFound)
        lines << QStringLiteral("no microphone was found: voice requests cannot be heard");
    if (!facts.recognizerModelFound)
        lines << QStringLiteral("no speech recognition model is installed for this language (the pocketsphinx-en-us "
                                "package gives English): voice requests cannot be understood");
    return lines;
}

// Needs the same desktop and platform as onXwayland in missing(), so these notes and the GNOME
// advice there go together.
QStringList LaunchReport::desktopNotes(const Facts& facts) {
    if (facts.desktop != DesktopSession::Kind::gnomeWayland || facts.platformName != QLatin1String("xcb"))
        return {};
    QStringList lines;
    lines << QStringLiteral("Vantiro runs through Xwayland, which shares the clipboard and the highlighted text "
                            "(PRIMARY) with every window and shows the cursor sparkle over X11 windows");
    // The counterpart of the missing portal line: for given facts one of the two is printed, never
    // both.
    if (facts.screenshotPortal)
        lines << QStringLiteral("the screen comes from the desktop's screenshot portal: GNOME asks once whether "
                                "Vantiro may take screenshots, and a request goes without the screen when it may not");
    // One of three notes is chosen. A portal that was chosen but bound nothing ends at the last
    // one, and missing() then gives the reason.
    if (facts.gnomeShortcuts.chosen && facts.gnomeShortcuts.bound)
        lines << QStringLiteral("the voice key is bound through the desktop's global shortcuts: holding it works in "
                                "every window, and GNOME keeps it from the window in front (it asks once before it "
                                "binds Vantiro's keys)");
    else if (facts.keyboardDevicesChosen && facts.readableKeyboards > 0)
        lines << QStringLiteral("the voice key is read from the keyboard devices: holding it works in every window; "
                                "it still reaches the window in front");
    else
        lines << QStringLiteral("'Vantiro --toggle' starts and stops listening from any key bound to it");
    return lines;
}

// The provider is taken by value because the coroutine still uses it after it has been suspended
// and the caller may have moved on.
QCoro::Task<QStringList> LaunchReport::run(QString provider, bool trayShown, bool sparkleMade) {
    Facts facts;
    facts.platformName = QGuiApplication::platformName();
    facts.desktop = DesktopSession::current();
    if (facts.desktop == DesktopSession::Kind::gnomeWayland) {
        // The source is a single value, so at most one of these two flags is true.
        facts.keyboardDevicesChosen = Tapwire::keyboardSource() == Tapwire::KeyboardSource::keyboardDevices;
        facts.gnomeShortcuts.chosen = Tapwire::keyboardSource() == Tapwire::KeyboardSource::desktopPortal;
        // Set only when the portal offers shortcuts; without that offer, installing the desktop
        // entry would not bring them.
        facts.gnomeShortcuts.entryMissing =
            Tapwire::desktopPortalOffersShortcuts() &&
            !Tapwire::desktopEntryInstalled(QLatin1String(ShortcutsView::gnomeApplicationId));
        facts.readableKeyboards = Tapwire::keyboardDeviceAccess().readableKeyboards;
        facts.screenshotPortal = screenshotPortalPresent();
    }
    if (facts.desktop == DesktopSession::Kind::sway) {
        facts.sway.bindings = SwayDesktop::running();
        // The type of the shared pasteboard tells which means were picked at run time: the cast
        // gives null unless it is the data control one. The keystrokes are checked in the same
        // way.
        facts.sway.selections = dynamic_cast<WlrPasteboard*>(&Pasteboard::general()) != nullptr;
        facts.sway.keystrokes = dynamic_cast<SwayDesktop::KeySynth*>(&KeySynth::shared()) != nullptr;
        // The wlroots back end reads the screen through PipeWire: without its socket it fails.
        const QString pipewire = qEnvironmentVariable("PIPEWIRE_REMOTE", QStringLiteral("pipewire-0"));
        // An absolute path is used as it is, a bare name is looked up in the runtime directory:
        // "pipewire-0" with /run/user/1000 gives /run/user/1000/pipewire-0.
        facts.sway.screenshot =
            PortalScreenshot::availableHere() &&
            QFileInfo::exists(pipewire.startsWith(QLatin1Char('/'))
                                  ? pipewire
                                  : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + pipewire);
        facts.sway.sparkle = sparkleMade;
    }
    if (facts.desktop == DesktopSession::Kind::plasma) {
        facts.plasma.selections = dynamic_cast<WlrPasteboard*>(&Pasteboard::general()) != nullptr;
        facts.plasma.keystrokes = dynamic_cast<SwayDesktop::KeySynth*>(&KeySynth::shared()) != nullptr;
        facts.plasma.screenshot = PortalScreenshot::availableHere();
        if (facts.plasma.screenshot) {
            const auto asking = PortalScreenshot::kwinTakesScreenshots();
            // No answer counts as yes, so the line on KWin appears only after a clear no.
            facts.plasma.kwinScreenshots = (co_await asking).value_or(true);
        }
        facts.plasma.sparkle = sparkleMade;
    }
    // The hotkeys' portal session, asked for when the service started: the desktop may still be
    // answering (starting its portal, or a dialog).
    std::optional<QFutureWatcher<Tapwire::KeyboardSourceOutcome>> shortcuts;
    // Waits only where the portal is the key source. On other setups the optional stays empty and
    // the step near the end is skipped.
    if ((facts.desktop == DesktopSession::Kind::plasma && facts.platformName == QLatin1String("wayland") &&
         Tapwire::keyboardSource() == Tapwire::KeyboardSource::desktopPortal) ||
        facts.gnomeShortcuts.chosen) {
        // Built in place, since a QObject can be neither copied nor moved.
        shortcuts.emplace();
        shortcuts->setFuture(Tapwire::keyboardSourceOutcome());
    }
    // Needs both the caller's word that the icon was shown and a tray that is running now.
    facts.trayAvailable = trayShown && QSystemTrayIcon::isSystemTrayAvailable();
    facts.provider = provider;
    // The sound server's list through its client library, on a worker: asking Qt Multimedia would load its
    // media back end (FFmpeg and the video drivers) into a process that may never record.
    QFutureWatcher<bool> microphone;
    // The worker makes its own control, so no object is shared between the threads.
    microphone.setFuture(QtConcurrent::run(workers(), [] {
        PulseAudioInputControl control;
        return hasInputDevice(control);
    }));
    facts.recognizerModelFound = SpeechRecognizer::configForLocale(QLocale::system()).has_value();
    const std::optional<QString> account = UserSettings::apiKeyAccount(provider);
    // A store of its own on a worker: the process store is the main thread's. A keyring that does
    // not answer within the limit counts as unavailable, so the report is never held up by it.
    QFutureWatcher<std::pair<bool, bool>> watcher;
    // The account is captured by value because this may still run after the wait below has given
    // up and the coroutine has ended.
    watcher.setFuture(QtConcurrent::run(workers(), [account] {
        SecretServiceStore store;
        std::pair<bool, bool> result{store.isAvailable(), false};
        // The key is looked up only in a keyring that answers and for a provider with an account
        // name; otherwise it counts as not stored.
        if (result.first && account) {
            const SecretStore::Lookup lookup = store.load(QStringLiteral("kva.fsbjvxl.zdadasx"), *account);
            // An empty entry counts as no key, even though the lookup itself succeeded.
            result.second = lookup.status == SecretStore::success && lookup.data && !lookup.data->isEmpty();
        }
        return result;
    }));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QFutureWatcher<std::pair<bool, bool>>::finished, SecretStore::backgroundReadLimit);
    // The wait ends with the signal or with the limit, so the state is checked again: result() on
    // an unfinished future would block this thread. After the limit both values are false, and
    // missing() then names only the keyring.
    const std::pair<bool, bool> keyring = watcher.isFinished() ? watcher.result() : std::pair<bool, bool>{false, false};
    // The client library gives up within its own limit.
    if (!microphone.isFinished())
        co_await qCoro(&microphone, &QFutureWatcher<bool>::finished);
    // The wait above has no limit of its own, so the worker has finished by now and result() does
    // not block.
    facts.microphoneFound = microphone.result();
    if (shortcuts) {
        // The limit counts from here, not from when the desktop was asked, so time spent on the
        // waits above comes on top.
        if (!shortcuts->isFinished())
            co_await qCoro(&*shortcuts, &QFutureWatcher<Tapwire::KeyboardSourceOutcome>::finished,
                           shortcutsAnswerLimit);
        // Stays in use when the limit passes or when the future finishes without a result, which
        // is why resultCount() is checked before result().
        Tapwire::KeyboardSourceOutcome outcome{false, QStringLiteral("the desktop has not answered Vantiro's "
                                                                     "request for its global shortcuts")};
        if (shortcuts->isFinished() && shortcuts->future().resultCount() > 0)
            outcome = shortcuts->result();
        // The same outcome serves two desktops. The wait is set up only for GNOME's portal or for
        // Plasma, so the else branch is always Plasma.
        if (facts.gnomeShortcuts.chosen) {
            facts.gnomeShortcuts.bound = outcome.live;
            facts.gnomeShortcuts.failure = outcome.failure;
        } else {
            facts.plasma.hotkeys = outcome.live;
            facts.plasma.hotkeysFailure = outcome.failure;
        }
    }
    facts.keyringAvailable = keyring.first;
    facts.providerKeyStored = keyring.second;
    // The notes come before the list of lacks and are only printed; the caller does not get them.
    const QStringList notes = desktopNotes(facts);
    if (!notes.isEmpty()) {
        Console::line(QStringLiteral("ℹ️ GNOME on Wayland:"));
        for (const QString& line : notes)
            Console::line(QStringLiteral("   - ") + line);
    }
    // These lines are printed and also returned, without the indent and dash. When nothing is
    // missing the heading is left out and the returned list is empty.
    const QStringList lines = missing(facts);
    if (!lines.isEmpty()) {
        Console::line(QStringLiteral("⚠️ Vantiro is running without:"));
        for (const QString& line : lines)
            Console::line(QStringLiteral("   - ") + line);
    }
    co_return lines;
}
