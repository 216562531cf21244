#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A temporary HOME with its own XDG folders for the life of the object; the previous values
// come back afterwards. QStandardPaths reads these afresh, so paths follow at once.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    QString home() const { return m_dir.path(); }
    QString dataHome() const;   // $XDG_DATA_HOME
    QString configHome() const; // $XDG_CONFIG_HOME
    QString path(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Writes a file (creating its folders); returns false on failure.
bool writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace testsupport
