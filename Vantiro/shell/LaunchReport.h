#pragma once

#include <QString>
#include <QStringList>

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
    };

    static QStringList missing(const Facts& facts);
    // Gathers the facts of this process and prints what is missing.
    static QCoro::Task<QStringList> run(QString provider, bool trayShown);
};
