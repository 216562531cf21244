#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <optional>

// Generic-password items kept by (service, account), in place of the desktop keychain.
// Status codes follow the keychain's numeric codes, so logs read the same everywhere.
class SecretStore {
public:
    enum Status : int {
        success = 0,
        itemNotFound = -25300,
        notAvailable = -25291, // no keyring service, or the keyring is locked
        interactionNotAllowed = -25308,
        ioFailure = -36,
    };

    struct Lookup {
        int status = itemNotFound;
        std::optional<QByteArray> data;
        // False when the keyring did not answer a read in the background within its limit: the
        // status is then notAvailable, and the keyring may be busy or waiting on a prompt rather
        // than locked.
        bool answered = true;
    };

    virtual ~SecretStore() = default;

    // Stores the data under (service, account), replacing any item already there in place.
    virtual int store(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual Lookup load(const QString& service, const QString& account) = 0;
    virtual int remove(const QString& service, const QString& account) = 0;
    // False when no keyring can be reached or it is locked; checked once, not at every read.
    virtual bool isAvailable() = 0;

    // How long a read off the GUI thread may take before it counts as "not available".
    static constexpr std::chrono::milliseconds backgroundReadLimit{3000};
    // load() on a reader thread, for callers on the GUI thread: the keyring's answer never blocks
    // them. The store must outlive the read (the process's stores do).
    QCoro::Task<Lookup> loadInBackground(QString service, QString account);
    // store() and remove() on the same thread, queued in call order behind earlier reads and writes.
    QCoro::Task<int> storeInBackground(QString service, QString account, QByteArray data);
    QCoro::Task<int> removeInBackground(QString service, QString account);
    // Waits until every call queued on the keyring's thread has run: a store that goes away
    // before the process ends (a test's) calls this first.
    static void waitForBackgroundCalls();

    // The process store: the Secret Service, unless a test installed another.
    static SecretStore& shared();
    static void setShared(SecretStore* store); // nullptr restores the Secret Service
};
