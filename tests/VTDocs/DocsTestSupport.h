#pragma once

#include "RunTask.h"
#include "TestPaths.h"

#include "VTDocs/VTDocsError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private temporary folder that the module's temporary files go to while the object lives, so a
// test can see what was left behind.
class ScopedTempDir {
public:
    ScopedTempDir() : m_previous(qgetenv("TMPDIR")), m_hadPrevious(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", m_dir.path().toLocal8Bit());
    }
    ~ScopedTempDir() {
        if (m_hadPrevious)
            qputenv("TMPDIR", m_previous);
        else
            qunsetenv("TMPDIR");
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    QString path() const { return m_dir.path(); }
    QStringList entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString fixturePath(const QString& name) {
    return testsupport::sourcePath(VANTIRO_FIXTURES_DIR) + QStringLiteral("/docs/") + name;
}

// The message of the VTDocsError a conversion throws, or "<no error>" when it succeeds.
inline QString errorOf(QCoro::Task<QString> task) {
    try {
        testsupport::runTask(std::move(task));
    } catch (const VTDocsError& e) {
        return e.localizedDescription();
    }
    return QStringLiteral("<no error>");
}
