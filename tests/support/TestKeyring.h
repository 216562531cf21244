#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testsupport {

// True inside scripts/test-env, whose keyring belongs to the run alone. Keyring tests store and
// delete items under the application's real accounts, so they never run against a desktop keyring.
bool inPrivateTestSession();

// Whether the running suite declared the resource ("x11", "keyring", "audio") through its labels;
// scripts/test-env gives a test process only what its suite declared.
bool suiteDeclares(const QString& resource);

// The secret of (service, account) as another process reads it; empty when there is none.
QString secretToolLookup(const QString& service, const QString& account);

// What a search of every file under the home folder found: how many files were read, and which of
// them hold the text.
struct HomeScan {
    int scanned = 0;
    QStringList containing;
};

// Reads every file under the home folder (hidden ones too, none larger than 64 MiB, no symbolic
// links followed), to show that a secret is stored nowhere in the clear.
HomeScan scanHomeFor(const QByteArray& needle);

// Locks the session's default keyring over D-Bus as a screen locker would, and unlocks it again
// with the session's password when it goes (the unlock the Secret Service offers itself would
// wait for a prompt).
class KeyringLock {
public:
    KeyringLock();
    ~KeyringLock();
    KeyringLock(const KeyringLock&) = delete;
    KeyringLock& operator=(const KeyringLock&) = delete;
    bool locked() const { return m_locked; }

private:
    bool call(const char* method, void* arguments);
    void* m_service = nullptr;
    bool m_locked = false;
};

// Stops the session's Secret Service process (SIGSTOP), as a keyring busy or hung on a prompt
// would be: every call to it waits until thaw() or the end of this object lets it go on.
class FrozenKeyring {
public:
    FrozenKeyring();
    ~FrozenKeyring() { thaw(); }
    FrozenKeyring(const FrozenKeyring&) = delete;
    FrozenKeyring& operator=(const FrozenKeyring&) = delete;
    bool frozen() const { return m_pid > 0; }
    void thaw();

private:
    long long m_pid = 0;
};

// Watches the session bus (dbus-monitor) for the calls that would wait on a user: the Secret
// Service's Unlock and every Prompt call. waitCalls() first sees a marker of its own go by, so
// every call made before it has been recorded.
class PromptWatch {
public:
    PromptWatch();
    ~PromptWatch();
    PromptWatch(const PromptWatch&) = delete;
    PromptWatch& operator=(const PromptWatch&) = delete;
    bool watching() const { return m_ready; }
    // The Unlock and Prompt calls seen so far, one line each.
    QStringList waitCalls();

private:
    QString m_output;
    void* m_process = nullptr;
    bool m_ready = false;
};

} // namespace testsupport

// Skips outside the private test session; inside it, a suite without the keyring label and a
// keyring that cannot be used are failures.
#define VANTIRO_REQUIRE_PRIVATE_KEYRING(store)                                                                         \
    do {                                                                                                               \
        if (!testsupport::inPrivateTestSession())                                                                      \
            GTEST_SKIP() << "runs only under scripts/test-env, so that no desktop keyring is touched";                 \
        ASSERT_TRUE(testsupport::suiteDeclares(QStringLiteral("keyring")))                                             \
            << "this suite uses the keyring but does not declare the keyring label (LABELS keyring in its "            \
               "vantiro_add_test)";                                                                                    \
        ASSERT_TRUE((store).isAvailable()) << "the keyring of the test session is not unlocked";                       \
    } while (false)

// Skips without an X server outside the private test session; inside it, a suite that draws on
// the display without the x11 label fails and says so.
#define VANTIRO_REQUIRE_X11()                                                                                          \
    do {                                                                                                               \
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {                                                 \
            ASSERT_FALSE(testsupport::inPrivateTestSession())                                                          \
                << "this suite uses the X display but does not declare the x11 label (LABELS x11 in its "              \
                   "vantiro_add_test)";                                                                                \
            GTEST_SKIP() << "needs an X server";                                                                       \
        }                                                                                                              \
    } while (false)
