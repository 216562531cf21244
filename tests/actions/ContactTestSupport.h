#pragma once

#include "RunTask.h"
#include "TempEnvironment.h"
#include "VTActions/VTActions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace contacttest {

// A stand-in for xdg-open early on PATH, so that revealing a card opens nothing here; it writes
// its arguments to a log the tests read.
class FakeOpener {
public:
    FakeOpener() {
        m_savedPath = qgetenv("PATH");
        const QString script = m_dir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened.log\"\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_savedPath);
    }
    ~FakeOpener() { qputenv("PATH", m_savedPath); }
    QString opened() const {
        QFile file(m_dir.filePath(QStringLiteral("opened.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // What was opened inside this folder: an earlier test's reveal may still end (its file
    // manager's answer, the desktop's opener) while a later test's stand-in is on PATH.
    QString openedUnder(const QString& folder) const {
        QString lines;
        for (const QString& line : opened().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line == folder || line.startsWith(folder + QLatin1Char('/')))
                lines += line + QLatin1Char('\n');
        return lines;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

// The desktop's opener of folders in the environment: an application of these categories
// ("System;FileManager;", "Network;WebBrowser;"), named "vt-opener.desktop".
inline bool setFolderOpener(const testsupport::TempEnvironment& env, const QByteArray& categories) {
    if (!QDir().mkpath(env.dataHome() + QStringLiteral("/applications")) || !QDir().mkpath(env.configHome()))
        return false;
    QFile entry(env.dataHome() + QStringLiteral("/applications/vt-opener.desktop"));
    QFile defaults(env.configHome() + QStringLiteral("/mimeapps.list"));
    if (!entry.open(QIODevice::WriteOnly) || !defaults.open(QIODevice::WriteOnly))
        return false;
    // Exec names a program by its path: xdg-mime passes over an entry whose program it cannot find.
    entry.write("[Desktop Entry]\nType=Application\nName=Opener\nExec=/usr/bin/true %U\nMimeType=inode/directory;\n"
                "Categories=" +
                categories + "\n");
    defaults.write("[Default Applications]\ninode/directory=vt-opener.desktop\n");
    return true;
}

// The file manager's bus name, taken from the suite's holder (AddContactTest.cpp) for this test's
// own connection; unregistering it gives it back to the holder.
inline bool takeFileManagerName(QDBusConnection& bus) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QStringLiteral("org.freedesktop.FileManager1"), QDBusConnectionInterface::ReplaceExistingService,
        QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

inline QString contactsFolder(const testsupport::TempEnvironment& env) {
    return env.dataHome() + QStringLiteral("/contacts");
}

inline QStringList cardFiles(const testsupport::TempEnvironment& env) {
    return QDir(contactsFolder(env)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

inline VTActionResult addContact(const nlohmann::json& arguments) {
    return testsupport::runTask(ContactAddService::run(QString::fromStdString(arguments.dump())));
}

inline QString failureOf(const nlohmann::json& arguments) {
    try {
        addContact(arguments);
    } catch (const VTActionError& e) {
        return e.errorDescription();
    }
    return QStringLiteral("<no error>");
}

// A card file written as another program would.
inline void writeCard(const testsupport::TempEnvironment& env, const QString& name, const QByteArray& text) {
    testsupport::writeFile(contactsFolder(env) + QLatin1Char('/') + name, text);
}

} // namespace contacttest
