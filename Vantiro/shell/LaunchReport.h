#pragma once

#include "platform/DesktopSession.h"

#include <QString>
#include <QStringList>

#include <chrono>

#include <qcoro/qcorotask.h>

// What this desktop lacks for Vantiro to work fully (X11, a tray host, the keyring, a provider
// key, a microphone, the speech recogniser's model), found once after launch and printed as one list. The keyring is
// asked on a worker thread: without a session bus that takes seconds.
struct LaunchReport {
    struct Facts {
        QString platformName;
        bool trayAvailable = true;
        bool keyringAvailable = true;
        bool providerKeyStored = true;
        QString provider;
        bool microphoneFound = true;
        bool recognizerModelFound = true;
        DesktopSession::Kind desktop = DesktopSession::Kind::x11;
        bool keyboardDevicesChosen = false; // the settings switch
        int readableKeyboards = 0;          // keyboard devices this user can read
        bool screenshotPortal = true;       // the desktop portal with GNOME's back end (GNOME on Wayland)
        // On GNOME under Wayland from 48 on: the voice key through the desktop portal's global shortcuts.
        struct GnomeShortcuts {
            bool chosen = false; // the keyboard reads the portal (its back end offers them)
            bool bound = false;  // the desktop bound them
            QString failure;     // why not, as the portal client saw it
            // The back end offers them, but Vantiro's desktop entry is not installed (a build run
            // from its folder), so GNOME would bind nothing: the keyboard stays with X11.
            bool entryMissing = false;
        } gnomeShortcuts;
        // On sway: what its own means give here.
        struct Sway {
            bool bindings = false;   // its IPC socket, for the hotkeys and the window in front
            bool selections = false; // both selections through data control
            bool keystrokes = false; // the virtual keyboard
            bool sparkle = false;    // the layer-shell overlay
            bool screenshot = false; // a screenshot portal back end made for sway
        } sway;
        // On Plasma under Wayland: what the compositor's own means give here.
        struct Plasma {
            bool selections = false;     // both selections through data control
            bool keystrokes = false;     // KWin's fake input, granted by the installed desktop entry
            bool screenshot = false;     // a screenshot portal back end made for KDE
            bool sparkle = false;        // the layer-shell overlay
            bool hotkeys = false;        // the desktop portal's global shortcuts are bound
            QString hotkeysFailure;      // why not, as the portal client saw it
            bool kwinScreenshots = true; // KWin offers the screenshots that back end takes (unknown counts)
        } plasma;
    };

    static QStringList missing(const Facts& facts);
    // What works on this desktop when it differs from X11 (GNOME under Wayland); empty elsewhere.
    static QStringList desktopNotes(const Facts& facts);
    // Where GNOME Settings binds a command to a key.
    static constexpr const char* gnomeShortcutPath =
        "Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts";
    static constexpr const char* appIndicatorExtension = "ubuntu-appindicators@ubuntu.com";
    // How long the report waits for the desktop portal's answer on the global shortcuts.
    static constexpr std::chrono::seconds shortcutsAnswerLimit{20};
    // Gathers the facts of this process and prints what is missing; `sparkleMade`: the delegate made
    // the cursor overlay.
    static QCoro::Task<QStringList> run(QString provider, bool trayShown, bool sparkleMade = true);
};
